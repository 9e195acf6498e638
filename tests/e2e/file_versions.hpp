// The two versions of the settings file and of the credential file that the
// killed writer alternates between, and how it writes them: with the
// product's own writers (save_json_file, save_login_credentials).
#pragma once

#include <filesystem>
#include <string>

#include "batch/credentials.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/settings.hpp"
#include "tests/support/fake_credentials.hpp"

namespace olvara::test::file_versions {

inline const std::string SETTINGS_FILE = "olvara_log_assistant_config.json";

// About 50 kB of settings, so that a write takes a while.
inline Json settings(int version) {
  Json packages = Json::array();
  for (int i = 0; i < 1000; ++i) {
    packages.push_back("OLVARA Hosting Paket " + std::to_string(i) + " Fassung " +
                       std::to_string(version) + " [4" + std::to_string(1000000 + i) + "]");
  }
  Json value = Json::object();
  value["version"] = version;
  value["packages"] = std::move(packages);
  return value;
}

inline batch::LoginCredentials credentials(int version) {
  return {"kunde-" + std::to_string(version), "passwort der Fassung " + std::to_string(version)};
}

inline batch::CredentialServices credential_services() { return {fake_protector(), nullptr}; }

// The credential file carries its time of writing: a fixed clock makes both
// versions exact byte strings.
inline void fix_clock() {
  const auto fixed = core::WallClock::from_time_t(1781503509);
  core::set_clock([fixed] { return fixed; });
}

// The exact bytes of a version's file.
inline std::string file_text(const std::string& kind, int version) {
  if (kind == "settings") return core::format_json(settings(version), core::NonAscii::Keep);
  return batch::credential_file_text(credentials(version), fake_protector());
}

inline std::filesystem::path target(const std::string& kind, const std::filesystem::path& folder) {
  return kind == "settings" ? folder / SETTINGS_FILE : batch::credential_path(folder);
}

inline void write(const std::string& kind, const std::filesystem::path& folder, int version) {
  if (kind == "settings") {
    core::save_json_file(target(kind, folder), settings(version));
  } else {
    batch::save_login_credentials(folder, credentials(version), credential_services());
  }
}

}  // namespace olvara::test::file_versions
