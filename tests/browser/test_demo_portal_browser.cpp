// The demo portal in a real Chromium: the consent overlay, the login with
// fields that fill themselves, a package list whose rows only exist near the
// visible part of its scroll box, and the links down to the log-file form.
// The rendered text must read as the package parser expects.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/devtools.hpp"
#include "core/package.hpp"
#include "portal.hpp"
#include "tests/support/chromium.hpp"

using namespace olvara;
using namespace olvara::demo_portal;

namespace {

using test::eventually;

Scenario long_list_scenario() {
  Json packages = Json::array();
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    Json package = {{"name", "OLVARA Hosting Nr. " + n},
                    {"order_number", std::to_string(70000000 + i)},
                    {"cid", std::to_string(800 + i)},
                    {"domains", Json::array({"kunde-" + n + ".de"})},
                    {"log_generated_lines", 5}};
    if (i % 4 == 0) package["domains"].push_back("Shop.Kunde-" + n + ".net");
    if (i == 29) package["name"] = Json::array({"OLVARA Server", "Linux"});
    packages.push_back(package);
  }
  return parse_scenario(Json{{"name", "Browser"},
                             {"login", {{"identity", "max.mustermann"}, {"password", "Geheim-1"}}},
                             {"login_page", {{"prefill", {{"delay_ms", 300}}}}},
                             {"consent_overlay", "first_page"},
                             {"package_list", {{"lazy_rows", true}}},
                             {"packages", packages}});
}

std::string eval(int port, const std::string& script) { return core::cdp_evaluate(port, script); }

bool page_has(int port, const std::string& text) {
  try {
    return core::chrome_page_text(port).find(text) != std::string::npos;
  } catch (const std::exception&) {
    return false;  // between two pages
  }
}

// Clicks the first link whose text is exactly `text`.
std::string click_link(int port, const std::string& text) {
  return eval(port,
              "(() => { const a = [...document.querySelectorAll('a')].find(e => "
              "e.textContent.trim() === " +
                  Json(text).dump() +
                  "); if (!a) return 'missing'; a.click(); return 'clicked'; })()");
}

TEST(DemoPortalBrowser, LoginListScrollingAndLinksWorkInChromium) {
  DemoPortal portal(long_list_scenario());
  portal.start(0);
  test::Chromium::Options options;
  options.start_url = portal.login_url();
  auto chromium = test::Chromium::start(options);
  const int port = chromium->port();

  // Consent overlay on the first page; answering it hides it and sets the cookie.
  ASSERT_TRUE(eventually([&] { return page_has(port, "Benutzername oder Kundennummer"); }));
  EXPECT_TRUE(page_has(port, "Alle akzeptieren"));
  EXPECT_EQ(eval(port,
                 "(() => { [...document.querySelectorAll('button')].find(b => "
                 "b.textContent === 'Alle akzeptieren').click(); return "
                 "getComputedStyle(document.getElementById('olvara-consent')).display; })()"),
            "none");

  // The fields fill themselves like saved passwords; the button logs in.
  ASSERT_TRUE(eventually([&] {
    return eval(port, "document.getElementById('password').value") == "Geheim-1" &&
           eval(port, "document.getElementById('username').value") == "max.mustermann";
  }));
  eval(port, "document.querySelector('button[name=login]').click()");
  ASSERT_TRUE(eventually([&] {
    return page_has(port, "Alle Pakete") &&
           !core::parse_olvara_packages(core::chrome_page_text(port)).empty();
  }));
  EXPECT_NE(eval(port, "location.href").find("sessionID="), std::string::npos);
  EXPECT_EQ(eval(port, "document.title"), "OLVARA Kundencenter - Alle Pakete");
  // Consent was given once: no overlay on later pages.
  EXPECT_EQ(eval(port, "String(document.getElementById('olvara-consent'))"), "null");

  // The list needs scrolling: at the top only some packages exist.
  const Json box = Json::parse(
      eval(port,
           "(() => { const b = document.getElementById('pkg-scroll'); return JSON.stringify("
           "{scroll: b.scrollHeight, client: b.clientHeight}); })()"));
  EXPECT_GT(box["scroll"].get<int>(), box["client"].get<int>() + 30);
  const auto at_top = core::parse_olvara_packages(core::chrome_page_text(port));
  EXPECT_GE(at_top.size(), 1u);
  EXPECT_LT(at_top.size(), 30u);

  // Scrolling through the box shows every package with order number and domains.
  const std::string collected = eval(port, R"((async () => {
      const box = document.getElementById('pkg-scroll');
      const texts = [];
      for (let top = 0; ; top += Math.max(100, box.clientHeight / 2)) {
        box.scrollTop = top;
        await new Promise(r => setTimeout(r, 120));
        texts.push(document.body.innerText);
        if (top >= box.scrollHeight - box.clientHeight) break;
      }
      return texts.join('\n');
    })())");
  const auto packages = core::parse_olvara_packages(collected);
  ASSERT_EQ(packages.size(), 30u);
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const PackageSpec& spec = portal.scenario().packages[i];
    EXPECT_EQ(packages[i].name, spec.name()) << i;
    EXPECT_EQ(packages[i].order_number, spec.order_number) << i;
    EXPECT_EQ(packages[i].identifiers.size(), spec.domains.size()) << i;
  }
  EXPECT_EQ(packages[0].identifiers, (std::vector<std::string>{"kunde-0.de", "shop.kunde-0.net"}));

  // The last package's link, now rendered, leads down to the log-file form.
  EXPECT_EQ(eval(port,
                 "(() => { const a = [...document.querySelectorAll('#pkg-rows a')].pop(); "
                 "a.click(); return a.innerText; })()"),
            "OLVARA Server\nLinux");
  ASSERT_TRUE(eventually([&] { return page_has(port, "Statistik anzeigen"); }));
  EXPECT_TRUE(page_has(port, "70000029"));
  EXPECT_EQ(click_link(port, "Statistik anzeigen"), "clicked");
  ASSERT_TRUE(eventually([&] { return page_has(port, "Seitenaufrufe"); }));
  EXPECT_EQ(click_link(port, "Logfiles"), "clicked");
  // The address changes before the new page is there: wait for the form.
  ASSERT_TRUE(eventually([&] {
    return eval(port, "String(document.querySelector('input[type=submit]')?.value)") ==
           "Logfile Download";
  }));
  EXPECT_NE(eval(port, "location.href").find("node=LogfileDownload2"), std::string::npos);

  // Every page came with the session cookie and the consent cookie.
  const PortalRecord record = portal.record();
  std::set<std::string> cookie_names;
  for (const auto& request : record.requests) {
    if (request.path != "/olvara/kundencenter") continue;
    for (const auto& cookie : request.cookies) cookie_names.insert(cookie.first);
  }
  EXPECT_EQ(cookie_names, (std::set<std::string>{"olvara_consent", "olvara_sid"}));
}

}  // namespace
