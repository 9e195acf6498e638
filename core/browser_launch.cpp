// Preparing the controlled browser's profile and starting the browser.
#include "core/browser_launch.hpp"

#include "core/defaults.hpp"
#include "core/devtools.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"

namespace olvara::core {
namespace fs = std::filesystem;

namespace {

// The member `key` of `parent` as an object: created when missing, replaced
// when it holds something else (an object is needed to set members in it).
Json& object_member(Json& parent, const char* key) {
  Json& member = parent[key];
  if (!member.is_object()) member = Json::object();
  return member;
}

void set_download_members(Json& owner, const std::string& download_text) {
  Json& download = object_member(owner, "download");
  download["default_directory"] = download_text;
  download["directory_upgrade"] = true;
  download["prompt_for_download"] = false;
}

void create_folder(const fs::path& folder) {
  const std::string reason = platform::try_create_folders(folder);
  if (!reason.empty()) {
    throw OsError("Ordner " + platform::path_to_utf8(folder) +
                  " kann nicht angelegt werden: " + reason);
  }
}

}  // namespace

void configure_chrome_profile(const fs::path& profile_dir, const fs::path& download_dir) {
  const fs::path default_dir = profile_dir / "Default";
  create_folder(default_dir);
  const fs::path preferences_path = default_dir / "Preferences";

  Json preferences;
  try {
    preferences = load_json_file(preferences_path);
  } catch (const DecodeError&) {
    // A file that is not even UTF-8 is as broken as one that is not JSON:
    // it is replaced by one with only our members.
    preferences = Json::object();
  }

  const std::string download_text = native_path_text(platform::path_to_utf8(download_dir));
  object_member(preferences, "account_values");
  set_download_members(preferences, download_text);
  set_download_members(preferences["account_values"], download_text);
  object_member(preferences, "savefile")["default_directory"] = download_text;
  Json& profile = object_member(preferences, "profile");
  profile["exit_type"] = "Normal";
  profile["exited_cleanly"] = true;
  object_member(profile, "default_content_setting_values")["automatic_downloads"] = 1;

  // The browser starts all the same when its preferences cannot be written.
  try_save_json_file(preferences_path, preferences);
}

std::vector<std::string> chrome_launch_arguments(const fs::path& chrome_path,
                                                 const fs::path& profile_dir, int port,
                                                 const std::string& login_url) {
  return {
      platform::path_to_utf8(chrome_path),
      "--remote-debugging-port=" + std::to_string(port),
      "--remote-debugging-address=127.0.0.1",
      "--user-data-dir=" + platform::path_to_utf8(profile_dir),
      "--no-first-run",
      "--disable-session-crashed-bubble",
      "--hide-crash-restore-bubble",
      "--disable-popup-blocking",
      "--disable-features=DownloadBubble,DownloadBubbleV2",
      "--start-maximized",
      "--window-position=0,0",
      "--window-size=1920,1080",
      "--new-window",
      login_url,
  };
}

std::optional<platform::Process> launch_controlled_chrome(const fs::path& chrome_path,
                                                          const fs::path& profile_dir, int port,
                                                          const std::string& login_url,
                                                          const fs::path& download_dir,
                                                          const fs::path& output_file) {
  create_folder(profile_dir);
  create_folder(download_dir);
  // Prepared before the check below, so a browser that already runs with this
  // profile finds the settings in place the next time it starts.
  configure_chrome_profile(profile_dir, download_dir);

  if (chrome_debug_available(port)) {
    open_url_in_debug_chrome(port, login_url);
    return std::nullopt;
  }
  platform::ProcessOptions options;
  options.output_file = output_file;
  return platform::start_process(chrome_launch_arguments(chrome_path, profile_dir, port, login_url),
                                 options);
}

}  // namespace olvara::core
