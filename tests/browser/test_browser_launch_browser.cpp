// Starting a real Chromium with the controlled browser's command line, and
// opening the login page in it when it already runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "core/browser_launch.hpp"
#include "core/devtools.hpp"
#include "platform/system.hpp"
#include "tests/support/chromium.hpp"

namespace fs = std::filesystem;
using namespace olvara::core;
using olvara::Json;

namespace {

using olvara::test::eventually;

// Addresses of the page tabs, in list order.
std::vector<std::string> page_urls(int port) {
  std::vector<std::string> urls;
  for (const Json& tab : chrome_debug_tabs(port)) {
    if (tab.value("type", "") == "page") urls.push_back(tab.value("url", ""));
  }
  return urls;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

TEST(BrowserLaunchReal, StartsTheBrowserOnceThenOpensTabsInIt) {
  if (olvara::test::chromium_headless()) {
    olvara::platform::set_env("OLVARA_CHROMIUM_HEADLESS", "1");
  }
  httplib::Server portal;
  portal.Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>OLVARA Login</title><p>Benutzername oder Kundennummer</p>",
                    "text/html");
  });
  const int portal_port = portal.bind_to_any_port("127.0.0.1");
  std::thread server([&] { portal.listen_after_bind(); });

  const fs::path dir = olvara::test::make_temp_dir("olvara-launch");
  const fs::path profile = dir / "Profil mit Leer";
  const fs::path downloads = dir / "downloads";
  const int port = olvara::test::free_loopback_port();
  const std::string login = "http://127.0.0.1:" + std::to_string(portal_port) + "/login";

  auto process = launch_controlled_chrome(olvara::test::chromium_wrapper_path(), profile, port,
                                          login, downloads);
  ASSERT_TRUE(process.has_value());
  EXPECT_TRUE(eventually([&] { return contains(page_urls(port), login); }, 30.0))
      << "login page not shown";
  // The browser took the profile folder with blanks as one argument.
  EXPECT_TRUE(fs::exists(profile / "Local State"));

  // Second call: the running browser opens the page in a new tab; no process.
  const std::string again = login + "?zweiter=Versuch";
  auto second = launch_controlled_chrome(olvara::test::chromium_wrapper_path(), profile, port,
                                         again, downloads);
  EXPECT_FALSE(second.has_value());
  EXPECT_TRUE(eventually([&] { return contains(page_urls(port), again); }, 30.0))
      << "no new tab with the login page";
  EXPECT_EQ(page_urls(port).size(), 2u);

  process->terminate();
  if (!process->wait_for(olvara::platform::Seconds(10))) {
    process->kill();
    process->wait_for(olvara::platform::Seconds(5));
  }
  portal.stop();
  server.join();
  // The browser's helper processes may still write for a moment after it ended.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (!fs::exists(dir, ec)) break;
  }
}
