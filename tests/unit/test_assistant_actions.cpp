// The assistant's action rules that need neither window nor browser: the
// port field, the text a package is searched by, the statistics check, the
// merging and removing of list entries and the take-over's log lines. Also
// the outcome lines of the browser actions when no browser answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/browser_actions.hpp"
#include "assistant/package_actions.hpp"
#include "core/page_script.hpp"
#include "tests/support/chromium.hpp"

using namespace olvara::assistant;
using olvara::core::OlvaraPackage;

namespace {

TEST(AssistantActions, DebugPortFromFieldText) {
  struct Case {
    const char* field;
    int port;
  } cases[] = {
      {"9224", 9224},
      {" 9224\t", 9224},
      {"9224.9", 9224},
      {"+9224", 9224},
      {"70000", 65535},
      {"0", 1},
      {"0.9", 1},
      {"-3.5", 1},
      {"65535.99", 65535},
      {"1e3", 1000},
      {"1e999", 65535},
      {"1e-999", 1},
      // Not a number: the default port.
      {"abc", 9223},
      {"", 9223},
      {"92 24", 9223},
      {"9224abc", 9223},
      {"inf", 9223},
      {"nan", 9223},
      {"0x2400", 9223},
      {"9,224", 9223},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_port_from_text(c.field), c.port) << c.field;
}

TEST(AssistantActions, PackageClickTextDropsTheOrderNumber) {
  struct Case {
    const char* label;
    const char* text;
  } cases[] = {
      {"Beispiel GmbH [123456]", "Beispiel GmbH"},
      {"Beispiel GmbH", "Beispiel GmbH"},
      {"  OLVARA\nServer  Linux   [87654321]  ", "OLVARA Server Linux"},
      {"OLVARA Web- hosting [12345678]", "OLVARA Web-hosting"},
      // Only a bracketed number at the end, after white space, is an order number.
      {"Beispiel [123456] GmbH", "Beispiel [123456] GmbH"},
      {"Beispiel[123456]", "Beispiel[123456]"},
      {"Beispiel [12a]", "Beispiel [12a]"},
      {"[123456]", "[123456]"},
      {"", "Paket-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(package_click_text(c.label), c.text) << c.label;
}

TEST(AssistantActions, ClickTargetEntersTheScriptAsJsonLiteral) {
  // Quotes, a closing script tag and line separators stay inside the string.
  const std::string target = "a\"b'c</script>\u2028\\";
  const std::string script = click_text_script(target);
  EXPECT_NE(script.find(olvara::core::js_literal(olvara::Json{{"target", target}})),
            std::string::npos);
  EXPECT_EQ(script.find(target), std::string::npos);
}

TEST(AssistantActions, StatisticsButtonInPageText) {
  struct Case {
    const char* text;
    bool shown;
  } cases[] = {
      {"Paket\nStatistik anzeigen\nLogfiles", true},
      {"Statistik     anzeigen", true},
      {"Statistik\nanzeigen", true},
      {"Statistik\r\n\t anzeigen", true},
      {"Statistik\u00a0anzeigen", true},
      {"Statistik\u0085anzeigen", true},  // NEL is white space too
      {"STATISTIK ANZEIGEN", true},
      {"statistik Anzeigen", true},
      {"(Statistik anzeigen)", true},
      {"Statistikanzeigen", false},
      {"Statistik: anzeigen", false},
      {"Statistik - anzeigen", false},
      {"Statistiken anzeigen", false},
      {"Statistik anzeigenlassen", false},
      {"MeineStatistik anzeigen", false},
      {"anzeigen Statistik", false},
      {"Statistik verwalten", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shows_statistics_button(c.text), c.shown) << c.text;
}

TEST(AssistantActions, StatisticsCheckStatusAndMessage) {
  EXPECT_EQ(check_statistics_text("x Statistik anzeigen", "Shop", SOURCE_CONTROLLED_BROWSER),
            (StatisticsCheck{"Statistik anzeigen gefunden",
                             "Für 'Shop' ist in steuerbarem Browser eine Statistik-Schaltfläche "
                             "sichtbar."}));
  EXPECT_EQ(check_statistics_text("", "Shop", SOURCE_CLIPBOARD),
            (StatisticsCheck{"Keine Statistik anzeigen gefunden",
                             "Für 'Shop' wurde in Zwischenablage keine 'Statistik "
                             "anzeigen'-Schaltfläche gefunden."}));
}

TEST(AssistantActions, MergedHistoryKeepsFirstOccurrenceAndLetterCase) {
  EXPECT_EQ(merge_package_history({"A", "B", "A"}, {"b", "A", "C", "C"}),
            (std::vector<std::string>{"A", "B", "b", "C"}));
  EXPECT_EQ(merge_package_history({}, {"X"}), (std::vector<std::string>{"X"}));
}

TEST(AssistantActions, TakeOverLogLines) {
  const std::vector<OlvaraPackage> packages = {
      {"OLVARA Hosting Basic", "12345678", {"mustermann-shop.de", "www.mustermann-shop.de"}},
      {"OLVARA Mail", "", {}},
  };
  EXPECT_EQ(package_list_log_lines(packages, SOURCE_CONTROLLED_BROWSER),
            (std::vector<std::string>{
                "2 OLVARA-Pakete aus steuerbarem Browser übernommen.",
                "Paket: OLVARA Hosting Basic [12345678] - mustermann-shop.de, "
                "www.mustermann-shop.de",
                "Paket: OLVARA Mail - keine Kennung übernommen",
            }));
  EXPECT_EQ(package_list_status(2), "2 OLVARA-Pakete übernommen.");
}

TEST(AssistantActions, RemovingAnEntryComparesNormalisedAndCaseFolded) {
  const std::vector<std::string> history = {"Straße [1]", "STRASSE  [1]", "Shop", "Straße"};
  EXPECT_EQ(history_without_package(history, "strasse [1]"),
            (std::vector<std::string>{"Shop", "Straße"}));
  EXPECT_EQ(history_without_package({"Paket-1"}, "Paket-1"), std::vector<std::string>{});
}

TEST(AssistantActions, OutcomesWithoutBrowser) {
  // Nothing listens on a port that was free a moment ago.
  const int port = olvara::test::free_loopback_port();
  const std::string p = std::to_string(port);
  EXPECT_EQ(
      connection_check_outcome(port),
      (ActionOutcome{LogLevel::Error, "Keine Verbindung zu steuerbarem Browser auf Port " + p + ".",
                     "Steuerbarer Browser nicht erreichbar."}));
  EXPECT_EQ(close_popups_outcome(port),
            (ActionOutcome{LogLevel::Error,
                           "Popup-Prüfung fehlgeschlagen: Kein steuerbarer Chrome-Tab gefunden.",
                           "Popup-Prüfung fehlgeschlagen."}));
  EXPECT_EQ(open_package_outcome(port, "Shop [123456]"),
            (ActionOutcome{LogLevel::Error,
                           "Paket konnte im Browser nicht geöffnet werden: Kein steuerbarer "
                           "Chrome-Tab gefunden.",
                           "Paket öffnen fehlgeschlagen."}));
}

}  // namespace
