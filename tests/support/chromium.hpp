// A real Chromium for tests: started through tests/browser/chromium-wrapper
// with its DevTools endpoint on a free loopback port and a throw-away
// profile, ended and cleaned up when the object goes away.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace olvara::test {

// The wrapper script that tests pass as browser executable.
std::filesystem::path chromium_wrapper_path();

// True when tests run the browser without a window: always, unless DISPLAY
// is set and OLVARA_CHROMIUM_HEADLESS is not "1".
bool chromium_headless();

// A loopback port that was free a moment ago (bound to port 0, then closed).
int free_loopback_port();

// Polls `check` every 100 ms until it returns true; false when `seconds`
// pass first. Exceptions from `check` reach the caller.
bool eventually(const std::function<bool()>& check, double seconds = 20.0);

// eventually(), where an error of `check` (a page between two documents)
// counts as not yet.
bool settles(const std::function<bool()>& check, double seconds = 20.0);

// The browser-level debugger address that "/json/version" gives for the
// browser on `port`. Fails like core::http_json when nothing answers.
std::string browser_ws_url(int port);

// Logs in on the demo portal's login page in the tab of the browser on `port`
// as a user would by hand: waits for the form, fills in `identity` and
// `password` and clicks the login button. False when the form did not show.
bool log_in_by_hand(int port, const std::string& identity, const std::string& password);

// A fresh, empty folder under the system's temporary folder.
std::filesystem::path make_temp_dir(const std::string& prefix);

class Chromium {
 public:
  struct Options {
    std::string start_url = "about:blank";
    std::vector<std::string> extra_args;
    std::chrono::seconds startup_timeout{30};
  };

  // Starts the browser and waits until "/json/version" answers. Headless
  // runs set OLVARA_CHROMIUM_HEADLESS=1 in this process, so browsers that
  // the code under test starts through the wrapper are headless too.
  // Fails with RuntimeError (with the reason) when it does not come up.
  static std::unique_ptr<Chromium> start(const Options& options);
  static std::unique_ptr<Chromium> start() { return start(Options{}); }

  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;
  // Ends the browser (terminate, then kill) and removes the profile.
  ~Chromium();

  int port() const { return port_; }
  const std::filesystem::path& profile_dir() const { return profile_dir_; }
  // The browser-level debugger address from "/json/version".
  std::string browser_ws_url() const;

 private:
  Chromium() = default;
  int port_ = 0;
  std::filesystem::path profile_dir_;
  platform::Process process_;
};

}  // namespace olvara::test
