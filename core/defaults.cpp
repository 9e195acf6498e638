/*
 * Works out default folders and the browser executable for the current machine, and turns written
 * paths into uniform text. The program's own folders derive from app_base_dir, which goes by where
 * the executable lies. The browser search gathers candidate paths in order of preference and takes
 * the first that exists. Path text passes through expand_variables, expand_home and then
 * clean_path_text. Nothing here creates a folder, and results follow the environment and the disk
 * at the time of the call.
 */
#include "core/defaults.hpp"

#include <algorithm>
#include <optional>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"

namespace olvara::core {
namespace fs = std::filesystem;
namespace {

// Whatever file_info reports as other than None counts, a folder as well as a file.
bool exists_quietly(const fs::path& p) {
  return platform::file_info(p).kind != platform::FileInfo::Kind::None;
}

std::string env_or_empty(const std::string& name) {
  return platform::get_env(name).value_or(std::string());
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces %NAME%, ${NAME} and $NAME on every platform. A reference that is unclosed, empty or
// without a value stays as written: its first character is copied and the scan goes on right
// behind it. Inserted values are not scanned again, so a value containing "%" cannot cause a loop.
std::string expand_variables(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '%') {
      auto close = text.find('%', i + 1);
      // In "%A%B%" with only B set, "%A" is copied and "%B%" is expanded, because the middle "%"
      // may still open a name.
      if (close != std::string_view::npos && close > i + 1) {
        std::string name(text.substr(i + 1, close - i - 1));
        if (auto value = platform::get_env(name)) {
          out += *value;
          i = close + 1;
          continue;
        }
      }
    } else if (c == '$' && i + 1 < text.size()) {
      if (text[i + 1] == '{') {
        auto close = text.find('}', i + 2);
        if (close != std::string_view::npos && close > i + 2) {
          std::string name(text.substr(i + 2, close - i - 2));
          if (auto value = platform::get_env(name)) {
            out += *value;
            i = close + 1;
            continue;
          }
        }
      } else if (is_name_char(text[i + 1])) {
        // The name ends at the first character other than a letter, digit or underscore: "$DATA-x"
        // looks up DATA.
        std::size_t end = i + 1;
        while (end < text.size() && is_name_char(text[end])) ++end;
        std::string name(text.substr(i + 1, end - i - 1));
        if (auto value = platform::get_env(name)) {
          out += *value;
          i = end;
          continue;
        }
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// Only a "~" at the very start counts. The separator stays with the rest, so "~/x" becomes the
// home folder followed by "/x".
std::string expand_home(const std::string& text) {
  if (text.empty() || text[0] != '~') return text;
  std::size_t end = 1;
  while (end < text.size() && !is_separator(text[end])) ++end;
  std::string home = platform::path_to_utf8(platform::home_dir());
  if (end == 1) return home + text.substr(1);
  // "~name": the folder of that name beside the home folder.
  fs::path beside =
      platform::home_dir().parent_path() / platform::path_from_utf8(text.substr(1, end - 1));
  return platform::path_to_utf8(beside) + text.substr(end);
}

}  // namespace

// An executable in a folder named "dist", in any letter case, belongs to the folder above:
// /app/dist/tool gives /app, while /app/bin/tool gives /app/bin.
fs::path base_dir_for_executable(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  if (text::case_fold(platform::path_to_utf8(folder.filename())) == "dist") {
    return folder.parent_path();
  }
  return folder;
}

fs::path app_base_dir() {
  fs::path exe = platform::executable_path();
  try {
    return base_dir_for_executable(platform::resolve_path(exe));
  } catch (const OsError&) {
    // When the path cannot be resolved, the unresolved one still yields a base folder.
    return base_dir_for_executable(exe);
  }
}

fs::path default_archive_dir() { return app_base_dir() / "archive"; }

fs::path default_download_dir() {
  fs::path home = platform::home_dir();
  fs::path downloads = home / "Downloads";
  return exists_quietly(downloads) ? downloads : home;
}

fs::path default_browser_profile_dir() {
  return app_base_dir() / platform::path_from_utf8(std::string(DEFAULT_PROFILE_DIR_NAME));
}

// Both roots can be the same folder, and its builds are then listed twice. That does not matter to
// default_chrome_path, which stops at the first existing file.
std::vector<fs::path> playwright_chromium_candidates() {
  std::vector<fs::path> roots = {
      platform::path_from_utf8(env_or_empty("LOCALAPPDATA")) / "ms-playwright",
      platform::home_dir() / "AppData" / "Local" / "ms-playwright",
  };
  // The whole name must match, hyphen included: "chromium-1234" does,
  // "chromium_headless_shell-1234" does not. Being static, the pattern is compiled only once.
  static const text::Regex chromium_name("chromium-.*",
                                         text::Regex::IgnoreCase | text::Regex::DotAll);
  std::vector<fs::path> candidates;
  for (const auto& root : roots) {
    // The platform's listing reaches folders beyond 260 characters on
    // Windows; a root that is missing or cannot be read has no builds.
    std::vector<fs::path> entries;
    try {
      entries = platform::list_folder(root);
    } catch (const OsError&) {
      continue;
    }
    std::vector<std::pair<std::string, fs::path>> builds;
    for (const fs::path& entry : entries) {
      std::string name = platform::path_to_utf8(entry.filename());
      if (chromium_name.full_match(name)) builds.emplace_back(text::to_lower(name), entry);
    }
    std::sort(builds.begin(), builds.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& build : builds) {
      fs::path exe = build.second / "chrome-win64" / "chrome.exe";
      // A build folder without the executable in it is passed over.
      if (exists_quietly(exe)) candidates.push_back(exe);
    }
  }
  return candidates;
}

fs::path default_chrome_path() {
  // Order is preference: Playwright's builds come before an installed Chrome.
  std::vector<fs::path> candidates = playwright_chromium_candidates();
  for (const char* root : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
    candidates.push_back(platform::path_from_utf8(env_or_empty(root)) / "Google" / "Chrome" /
                         "Application" / "chrome.exe");
  }
  for (const auto& candidate : candidates) {
    if (exists_quietly(candidate)) return candidate;
  }
  // With nothing found, the bare file name is returned, so the result is never empty but may name
  // a file that does not exist.
  return fs::path("chrome.exe");
}

// Variables come first, so a variable whose value starts with "~" still gets its home folder.
fs::path expand_path(std::string_view value) {
  return platform::path_from_utf8(expand_home(expand_variables(value)));
}

namespace {

// expand_path(value) as text with `separator` between its parts (Windows
// notation also reads "/" as one), runs of separators collapsed (a leading
// double separator stays), "." parts and a trailing separator dropped, ".."
// kept. The prefix is kept as written: "C:", "C:\", "\" or a network
// path's "\\".
std::string clean_path_text(std::string_view value, bool windows_notation) {
  const char sep = windows_notation ? '\\' : '/';
  std::string text = platform::path_to_utf8(expand_path(value));
  if (windows_notation) std::replace(text.begin(), text.end(), '/', '\\');
  // pos is where the search for parts begins, prefix_length how much is kept as written. "C:\a"
  // gives 2 and 3: the separator yields an empty part, which is dropped. "C:a" gives 2 and 2, so
  // no separator is added after the colon.
  std::size_t pos = 0;
  std::size_t prefix_length = 0;
  if (text.size() >= 2 && text[1] == ':') pos = prefix_length = 2;  // drive letter
  // Exactly two leading separators make a network path. With three or more the prefix is a single
  // one, so "\\\a" becomes "\a".
  if (pos == 0 && text.size() >= 2 && text[0] == sep && text[1] == sep &&
      (text.size() == 2 || text[2] != sep)) {
    pos = prefix_length = 2;  // network path
  } else if (pos < text.size() && text[pos] == sep) {
    prefix_length = pos + 1;
  }
  const std::string prefix = text.substr(0, prefix_length);
  std::vector<std::string> parts;
  std::size_t i = pos;
  // i may equal the length, which yields a last empty part; next + 1 then ends the loop.
  while (i <= text.size()) {
    std::size_t next = text.find(sep, i);
    if (next == std::string::npos) next = text.size();
    std::string part = text.substr(i, next - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = next + 1;
  }
  // In Windows notation "C:/a//b/./c/" leaves the prefix "C:\" and the parts a, b and c, joined to
  // "C:\a\b\c".
  std::string out = prefix;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  // Empty text and "./" leave nothing over, and "." stands for the current folder.
  return out.empty() ? std::string(".") : out;
}

}  // namespace

// Windows notation on every platform; configure_chrome_profile writes the download folder this
// way.
std::string native_path_text(std::string_view value) { return clean_path_text(value, true); }

// Uses the notation of the platform it runs on. Outside Windows a backslash is an ordinary
// character and stays as it is.
std::string field_path_text(std::string_view value) {
#ifdef _WIN32
  return clean_path_text(value, true);
#else
  return clean_path_text(value, false);
#endif
}

}  // namespace olvara::core
