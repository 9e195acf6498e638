// Starting the controlled browser: a Chromium-family browser with a profile
// folder of our own, its remote-debugging endpoint on a loopback port, and a
// profile prepared so that downloads land in a known folder without a question
// and no crash-recovery prompt appears. When a browser already answers on the
// port, only the login page is opened in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace olvara::core {

// Prepares <profile>/Default/Preferences (folders created as needed). Sets
//   download/{default_directory, directory_upgrade: true, prompt_for_download: false}
//   account_values/download/{the same three}
//   savefile/default_directory
//   profile/{exit_type: "Normal", exited_cleanly: true}
//   profile/default_content_setting_values/automatic_downloads: 1
// with the download folder in Windows notation; every other member stays. A
// member on the way that is not an object is replaced by one. A file that is
// not a JSON object (or not UTF-8) is replaced by one holding only these
// members. A file that cannot be written is left as it was.
// Fails with OsError when the folder "Default" cannot be created.
void configure_chrome_profile(const std::filesystem::path& profile_dir,
                              const std::filesystem::path& download_dir);

// The command line of a newly started browser, executable first, 14 entries:
//   chrome.exe --remote-debugging-port=9223 --remote-debugging-address=127.0.0.1
//   --user-data-dir=<profile> --no-first-run --disable-session-crashed-bubble
//   --hide-crash-restore-bubble --disable-popup-blocking
//   --disable-features=DownloadBubble,DownloadBubbleV2 --start-maximized
//   --window-position=0,0 --window-size=1920,1080 --new-window <login url>
std::vector<std::string> chrome_launch_arguments(const std::filesystem::path& chrome_path,
                                                 const std::filesystem::path& profile_dir, int port,
                                                 const std::string& login_url);

// Creates the profile and download folders, prepares the profile (also when a
// browser already runs with it), then:
//   - a debug endpoint answers on the port: opens the login page in a new tab
//     of that browser and returns nothing;
//   - otherwise starts the browser with chrome_launch_arguments() (no handles
//     inherited, not waited for) and returns its process. With `output_file`
//     the browser's standard output and error are appended to that file
//     instead of reaching our console.
// Fails with OsError when a folder cannot be created or the browser cannot be
// started; the prepared profile stays in place.
std::optional<platform::Process> launch_controlled_chrome(
    const std::filesystem::path& chrome_path, const std::filesystem::path& profile_dir, int port,
    const std::string& login_url, const std::filesystem::path& download_dir,
    const std::filesystem::path& output_file = {});

}  // namespace olvara::core
