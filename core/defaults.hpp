// Where the tools keep their data when the user names nothing else, which
// browser they start by default, and how a typed path is expanded.
// Every function looks at the disk and the environment when it is called and
// creates nothing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace olvara::core {

inline constexpr std::string_view APP_NAME = "OLVARA Log Assistent";
inline constexpr std::string_view APP_VERSION = "1.7.0";
inline constexpr std::string_view DEFAULT_LOGIN_URL = "https://kundencenter.olvara.de/login";
inline constexpr int DEFAULT_DEBUG_PORT = 9223;
inline constexpr std::string_view DEFAULT_PROFILE_DIR_NAME = "browser-profile-playwright";

// The folder of an executable, or its parent when that folder is named "dist"
// in any letter case (one level only):
//   D:\Tools\OlvaraLogs\dist\OlvaraLogBatch.exe -> D:\Tools\OlvaraLogs
//   D:\dist\dist\x.exe                          -> D:\dist
std::filesystem::path base_dir_for_executable(const std::filesystem::path& executable);

// base_dir_for_executable() of the running program, links resolved.
std::filesystem::path app_base_dir();
std::filesystem::path default_archive_dir();
// <home>/Downloads when it exists, else the home folder.
std::filesystem::path default_download_dir();
std::filesystem::path default_browser_profile_dir();

// chrome-win64/chrome.exe of every installed "chromium-*" build below
// %LOCALAPPDATA%\ms-playwright and <home>\AppData\Local\ms-playwright, newest
// build name first; only files that exist.
std::vector<std::filesystem::path> playwright_chromium_candidates();

// First existing browser executable of: the builds above, Google Chrome under
// ProgramFiles, ProgramFiles(x86) and LOCALAPPDATA; else the bare "chrome.exe".
std::filesystem::path default_chrome_path();

// Expands %NAME%, ${NAME} and $NAME (unknown names stay as written), then a
// leading "~" (home) or "~name" (folder beside home).
std::filesystem::path expand_path(std::string_view value);

// expand_path() as Windows text: "\" separators, runs collapsed (a leading
// "\\" stays), "." segments and a trailing separator dropped, ".." kept.
//   "C:/Logs//archive/./" -> "C:\Logs\archive"
std::string native_path_text(std::string_view value);

// The text that a window field shows for a path: native_path_text() on
// Windows. Elsewhere a backslash is no separator, so the same clean-up keeps
// "/" there and the text still names the same file:
//   "/tmp//logs/./" -> "/tmp/logs"
std::string field_path_text(std::string_view value);

}  // namespace olvara::core
