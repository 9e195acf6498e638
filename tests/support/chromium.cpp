/*
 * Starts a real browser process for tests and offers the polling, port, folder and login helpers
 * around it. Chromium::start builds each attempt from the helpers here: a temporary profile, a
 * free port, then the wrapper process, which it polls until the DevTools endpoint answers. The
 * browser object owns process and profile from the first step, so a failed attempt is cleaned up
 * by the same destructor as a finished test. The login and address helpers need only a port and
 * talk to the browser over DevTools.
 */
#include "tests/support/chromium.hpp"

#include <stdlib.h>

#include <cerrno>

#include <thread>

#include "core/devtools.hpp"
#include "core/error.hpp"
#include "core/page_script.hpp"
#include "core/portal.hpp"
#include "platform/system.hpp"
#include "platform/tcp.hpp"

namespace olvara::test {

namespace fs = std::filesystem;

fs::path chromium_wrapper_path() {
  return fs::path(OLVARA_TEST_SOURCE_DIR) / "tests" / "browser" / "chromium-wrapper";
}

bool chromium_headless() {
  const auto display = platform::get_env("DISPLAY");
  const auto forced = platform::get_env("OLVARA_CHROMIUM_HEADLESS");
  return !display || display->empty() || (forced && *forced == "1");
}

int free_loopback_port() {
  // Port 0 lets the system choose; the listener closes on return, so the number is not reserved
  // for the caller.
  platform::TcpListener listener = platform::TcpListener::listen_loopback(0);
  return listener.port();
}

bool eventually(const std::function<bool()>& check, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last check after the deadline catches a condition that became true during the final sleep,
  // and means `check` runs at least once even with 0 seconds.
  return check();
}

bool settles(const std::function<bool()>& check, double seconds) {
  return eventually(
      [&] {
        try {
          return check();
        } catch (const Error&) {
          return false;
        }
      },
      seconds);
}

fs::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so `pattern` must be writable and afterwards holds
  // the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw os_error_from_code("Temporärer Ordner nicht anlegbar", errno);
  }
  return fs::path(pattern);
}

std::unique_ptr<Chromium> Chromium::start(const Options& options) {
  // Must happen before start_process so that the wrapper can inherit the variable.
  if (chromium_headless()) platform::set_env("OLVARA_CHROMIUM_HEADLESS", "1");

  std::string last_failure;
  // When 127.0.0.1:port was taken after all, the browser silently listens on
  // [::1] instead and never answers here: try again with another port.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::unique_ptr<Chromium> browser(new Chromium());
    browser->profile_dir_ = make_temp_dir("olvara-chromium");
    browser->port_ = free_loopback_port();
    std::vector<std::string> args = {
        chromium_wrapper_path().string(),
        "--remote-debugging-port=" + std::to_string(browser->port_),
        "--remote-debugging-address=127.0.0.1",
        "--user-data-dir=" + browser->profile_dir_.string(),
        "--no-first-run",
    };
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    args.push_back(options.start_url);
    browser->process_ = platform::start_process(args);

    const auto deadline = std::chrono::steady_clock::now() + options.startup_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (core::chrome_debug_available(browser->port_)) return browser;
      // A browser that has already ended will not answer, so the next attempt begins without
      // waiting out the timeout.
      if (!browser->process_.running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    last_failure =
        browser->process_.running()
            ? "DevTools-Endpunkt auf Port " + std::to_string(browser->port_) + " antwortet nicht"
            : "Chromium hat sich beendet";
    // The destructor ends the process and removes the profile.
  }
  throw RuntimeError("Chromium startet nicht: " + last_failure);
}

Chromium::~Chromium() {
  // Not valid when start() failed before the process existed; then only the profile is left to
  // remove.
  if (process_.valid()) {
    process_.terminate();
    if (!process_.wait_for(platform::Seconds(10))) {
      process_.kill();
      process_.wait_for(platform::Seconds(5));
    }
  }
  // The browser's helpers may still be writing for a moment after it ended.
  for (int attempt = 0; attempt < 20 && !profile_dir_.empty(); ++attempt) {
    // The error_code overloads keep a failed removal from throwing out of the destructor. After 20
    // tries, about 2 seconds of pauses, the folder is left behind.
    std::error_code ec;
    fs::remove_all(profile_dir_, ec);
    if (!ec && !fs::exists(profile_dir_, ec)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string browser_ws_url(int port) {
  const Json version = core::http_json(core::chrome_debug_base(port) +
                                       std::string(core::browser::DEVTOOLS_VERSION_PATH));
  // An answer without this key gives an empty string instead of an error.
  return version.value(std::string(core::browser::TARGET_WS_URL), std::string());
}

bool log_in_by_hand(int port, const std::string& identity, const std::string& password) {
  const auto eval = [port](const std::string& script) { return core::cdp_evaluate(port, script); };
  // settles() rather than eventually(), because evaluating while the page is still loading may
  // throw.
  if (!settles([&] { return eval("String(!!document.getElementById('password'))") == "true"; })) {
    return false;
  }
  eval("(() => { document.getElementById('username').value = " + core::js_literal(identity) +
       "; document.getElementById('password').value = " + core::js_literal(password) +
       "; document.querySelector('button[name=login]').click(); return ''; })()");
  // True means that the button was clicked, not that the portal accepted the login.
  return true;
}

// The test:: qualifier is needed: the bare name would find this member, which takes no port.
std::string Chromium::browser_ws_url() const { return test::browser_ws_url(port_); }

}  // namespace olvara::test
