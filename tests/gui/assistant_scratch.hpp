// A scratch world for the assistant's tests: a temporary folder that holds
// the user settings file (APPDATA), the home folder, the start-up log, the
// download folder and the archive, and a clock that tests can move forward.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "assistant/entry.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"
#include "tests/support/files.hpp"
#include "tests/support/qt_application.hpp"

namespace olvara::assistant::testing {

namespace fs = std::filesystem;

inline QApplication& app() { return test::qt_application("test_assistant"); }

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    dir_ = platform::create_temp_folder("olvara-assistant-");
    fs::create_directories(dir_ / "home");
    fs::create_directories(downloads());
    for (const char* name : {"APPDATA", "HOME", "LOCALAPPDATA"})
      saved_env_[name] = platform::get_env(name);
    platform::set_env("APPDATA", platform::path_to_utf8(dir_ / "appdata"));
    platform::set_env("HOME", platform::path_to_utf8(dir_ / "home"));
    platform::set_env("LOCALAPPDATA", platform::path_to_utf8(dir_ / "local"));
    set_startup_log_path(startup_log_file());
    core::set_clock([this] { return core::WallClock::now() + offset_; });
  }

  void TearDown() override {
    core::set_clock({});
    set_startup_log_path(std::nullopt);
    for (const auto& [name, value] : saved_env_) platform::set_env(name, value);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Moves the clock of the program (not of the file system) forward.
  void advance(double seconds) {
    offset_ += std::chrono::duration_cast<core::WallClock::duration>(
        std::chrono::duration<double>(seconds));
  }

  fs::path downloads() const { return dir_ / "downloads"; }
  fs::path archive_root() const { return dir_ / "archive"; }
  fs::path startup_log_file() const { return dir_ / "olvara_log_assistant_startup.log"; }
  fs::path user_file() const {
    return dir_ / "appdata" / "OlvaraLogAssistent" / std::string(core::CONFIG_FILE_NAME);
  }
  fs::path archive_file() const { return archive_root() / std::string(core::CONFIG_FILE_NAME); }
  Json user_settings() const { return Json::parse(test::read_file(user_file())); }
  std::string text(const fs::path& path) const { return platform::path_to_utf8(path); }

  fs::path dir_;
  core::WallClock::duration offset_{};
  std::map<std::string, std::optional<std::string>> saved_env_;
};

}  // namespace olvara::assistant::testing
