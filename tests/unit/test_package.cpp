// The package record and the parsing of portal texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/package.hpp"

using olvara::Json;
using namespace olvara::core;

namespace {

// Binary mode keeps the line endings of the fixture as stored. A file that cannot be opened gives
// an empty string and no error, so a caller has to check for that itself.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(OLVARA_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

namespace olvara::core {
// Lets gtest print packages in failure messages.
void PrintTo(const OlvaraPackage& p, std::ostream* out) { *out << p.as_dict().dump(); }
}  // namespace olvara::core

// White space runs become one blank, then the blank after a hyphen goes: "a -\n\t b - - c" turns
// into "a - b - - c" and then "a -b --c". If nothing is left, the name is "Paket-1".
TEST(Package, NormalizeName) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"OLVARA\n Hosting  \t Basic ", "OLVARA Hosting Basic"},
      {"Web- hosting", "Web-hosting"},          // white space after a hyphen goes
      {"OLVARA - Hosting", "OLVARA -Hosting"},  // the blank before it stays
      {"a -\n\t b - - c", "a -b --c"},
      {"Grün\u00a0\u2003Paket", "Grün Paket"},  // Unicode white space
      {"", "Paket-1"},
      {" \t\u00a0\n", "Paket-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_package_name(c.in), c.out) << c.in;
}

TEST(Package, LabelAndDictionaryForm) {
  // The record holds the raw name, double blank and line break included; label() and as_dict()
  // normalise it when they are called.
  OlvaraPackage with_order{"OLVARA  Hosting\nBasic", "12345678", {"a.de", "b.de"}};
  EXPECT_EQ(with_order.label(), "OLVARA Hosting Basic [12345678]");
  // Member order is part of the settings file format; the name is stored normalised.
  EXPECT_EQ(with_order.as_dict().dump(),
            R"({"name":"OLVARA Hosting Basic","order_number":"12345678",)"
            R"("identifiers":["a.de","b.de"],"label":"OLVARA Hosting Basic [12345678]"})");

  OlvaraPackage without_order{"Web- hosting", "", {}};
  EXPECT_EQ(without_order.label(), "Web-hosting");
  EXPECT_EQ(without_order.as_dict().dump(),
            R"({"name":"Web-hosting","order_number":"","identifiers":[],"label":"Web-hosting"})");
  EXPECT_EQ(OlvaraPackage{}.label(), "Paket-1");
}

// Identifiers are trimmed but keep their case and duplicates; blank and null entries are dropped
// and the number 5 becomes "5". A value that is no array counts as an empty list.
TEST(Package, FromDictionaryForm) {
  struct Case {
    const char* json;
    // Holds nullopt where the input gives no package.
    std::optional<OlvaraPackage> out;
  } cases[] = {
      {R"({"name":"OLVARA  Basic","order_number":" 12345 ","identifiers":[" A.de ","",5,null,"  "]})",
       OlvaraPackage{"OLVARA  Basic", "12345", {"A.de", "5"}}},  // name kept as stored
      // Without a name the label is taken, order number and all.
      {R"({"label":"OLVARA Basic [12345678]"})", OlvaraPackage{"OLVARA Basic [12345678]", "", {}}},
      {R"({"name":"","label":"X"})", OlvaraPackage{"X", "", {}}},
      {R"({"name":null,"label":" X ","order_number":null})", OlvaraPackage{"X", "", {}}},
      {R"({"name":"A","identifiers":["b.de","b.de"]})", OlvaraPackage{"A", "", {"b.de", "b.de"}}},
      {R"({"name":"A","identifiers":"a.de"})", OlvaraPackage{"A", "", {}}},
      {R"({"name":"   ","label":"X"})", std::nullopt},  // a blank name is not missing
      {R"({"order_number":"12345","identifiers":["a.de"]})", std::nullopt},
      {R"(["name"])", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(package_from_dict(Json::parse(c.json)), c.out) << c.json;
  }
  EXPECT_EQ(package_label_from_dict(Json::parse(R"({"name":"a  b","order_number":"99999"})")),
            "a b [99999]");
  // Without a usable name the label is empty; the "Paket-1" fallback does not apply here.
  EXPECT_EQ(package_label_from_dict(Json::parse(R"({"label":""})")), "");
}

// A leading field word goes only together with its separator, and the tail goes from the separator
// before OLVARA, in any letter case. The hyphen rule of normalize_package_name is not applied, so
// "Web- hosting" keeps its blank, and empty text stays empty.
TEST(PortalText, CleanCandidateText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  Paket:  Mein   Shop | OLVARA Kunden-Login ", "Mein Shop"},
      {"Mein Shop / olvara Paket", "Mein Shop"},
      {"Mein Shop\t-  OLVARA", "Mein Shop"},
      {"Shop-olvarax", "Shop"},     // no word boundary needed after the hyphen
      {"a | b | OLVARA", "a | b"},  // cut at the separator that precedes OLVARA
      {"Domainname - example.de", "example.de"},
      {"KENNUNG:Web- hosting", "Web- hosting"},
      {"Paketnamen", "Paketnamen"},  // no separator: not a field word
      {"..Mein Shop.;:|", "Mein Shop"},
      {"| . |", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_candidate_text(c.in), c.out) << c.in;
}

// The Chrome ending is tried before the Opera one. In "X - Google Chrome - Opera" it is not yet at
// the end when its turn comes, so only Opera is removed. The match is case-sensitive and needs the
// hyphen.
TEST(PortalText, StripBrowserTitle) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  Mein Paket - Google Chrome ", "Mein Paket"},
      {"Mein Paket - Microsoft Edge", "Mein Paket"},
      // Each ending is tried once, in the listed order.
      {"X - Opera - Google Chrome", "X"},
      {"X - Google Chrome - Opera", "X - Google Chrome"},
      {"X - google chrome", "X - google chrome"},
      {"Brave", "Brave"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_browser_title(c.in), c.out) << c.in;
}

// A domain found anywhere beats a labelled value, which beats the first usable line. Noise such as
// "Login" and a line as short as "x" are skipped, and the result is empty if nothing remains.
TEST(PortalText, ExtractPackageNameFromText) {
  std::string long_value = "Paket: " + std::string(150, 'a');
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"Willkommen\nIhr Paket: Mueller-Bau.DE", "mueller-bau.de"},  // a domain wins
      {"Paketname: Mein  Shop | OLVARA", "Mein Shop"},
      {"OLVARA Kunden-Login\r\nMein  Konto\nHallo", "Mein Konto"},
      {"Login\nx\nHilfe", ""},
      {"Abmelden\u2028Neuer Shop", "Neuer Shop"},  // U+2028 breaks lines too
      {"olvara", ""},
      // The labelled value is too long and so is the line.
      {long_value, ""},
      {long_value + "\nZweite Zeile", "Zweite Zeile"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_package_name_from_text(c.in), c.out) << c.in;
}

TEST(PortalText, VisibleLinesNoiseAndIdentifiers) {
  // Lines break at \n, \r\n and a lone \r. Each is cleaned like a candidate text, which turns the
  // last one into "d", and empty lines are dropped.
  EXPECT_EQ(split_visible_text("  a \r\n\r\n\tb  c\t|\rPaket: d | OLVARA x\n"),
            (std::vector<std::string>{"a", "b c", "d"}));
  EXPECT_EQ(split_visible_text(""), std::vector<std::string>{});

  for (const char* noise : {"Alle Pakete", "SUCHE nach Paketen", "Datenschutzerklärung",
                            "DATENSCHUTZERKLÄRUNG", "Info: Wartung", "Kontaktformular", "agb"}) {
    EXPECT_TRUE(is_noise_line(noise)) << noise;
  }
  // These must survive the filter: the list parser drops noise lines, so a false hit would lose a
  // package or its order number.
  for (const char* line : {"OLVARA Hosting", "Info Wartung", "Meine Pakete", "12345678"}) {
    EXPECT_FALSE(is_noise_line(line)) << line;
  }

  for (const char* line : {"shop.de", "Domains: WWW.Shop-1.Hosting, b.org", "x.y.cloud."}) {
    EXPECT_TRUE(looks_like_identifier(line)) << line;
  }
  // The ending must be a known one in full, so ".dex" does not pass as ".de". A label may not end
  // in a hyphen, and "a_b.de" is not accepted for its part "b.de".
  for (const char* line : {"shop.xyz", "shop.dex", "-shop", "shop-.de", "12345678", "a_b.de"}) {
    EXPECT_FALSE(looks_like_identifier(line)) << line;
  }
}

TEST(PortalText, ParsePackageList) {
  std::string snapshot = read_fixture("package_list.txt");
  // Stops here if the fixture could not be read, which would otherwise look like a parser failure.
  ASSERT_FALSE(snapshot.empty());
  const std::vector<OlvaraPackage> expected = {
      {"OLVARA Hosting Basic", "12345678", {"mueller-bau.de", "mail.mueller-bau.de"}},
      {"OLVARA Server Linux", "87654321", {"kanzlei-schmidt.com"}},
  };
  EXPECT_EQ(parse_olvara_packages(snapshot), expected);

  // Snapshots taken while scrolling repeat the rows; each package stays once.
  std::string repeated;
  for (int i = 0; i < 13; ++i) repeated += snapshot;
  EXPECT_EQ(parse_olvara_packages(repeated), expected);
}

// After the opening line, further lines join the name until an order number or a domain ends it.
// An order number counts only before the first domain: in the "shop.de Hosting" case the later
// 12345 is ignored. A domain within the opening line stays part of the name and is not recorded.
TEST(PortalText, ParsePackageListBlocks) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<OlvaraPackage> out;
  } cases[] = {
      {"4 and 13 digits are not order numbers but part of the name",
       "OLVARA A\n1234\nx.de\nOLVARA B\n1234567890123\ny.de",
       {{"OLVARA A 1234", "", {"x.de"}}, {"OLVARA B 1234567890123", "", {"y.de"}}}},
      {"5 and 12 digits are order numbers",
       "OLVARA A\n12345\nOLVARA B\n123456789012",
       {{"OLVARA A", "12345", {}}, {"OLVARA B", "123456789012", {}}}},
      {"only a line beginning with the word OLVARA starts a package",
       "Kunde Meier\nx.de\nMein OLVARA Paket\nOLVARAX Neu\nolvara-web\ny.de",
       {{"olvara-web", "", {"y.de"}}}},
      {"a domain name ends the name lines",
       "OLVARA Web shop.de\nOLVARA Basic\nshop.de Hosting\n12345",
       {{"OLVARA Web shop.de", "", {}}, {"OLVARA Basic", "", {"shop.de"}}}},
      {"the same order number keeps the first package",
       "OLVARA A\n11111\na.de\nOLVARA B\n11111\nb.de",
       {{"OLVARA A", "11111", {"a.de"}}}},
      {"labels differing in letter case keep the first package",
       "OLVARA Straße\na.de\nolvara STRASSE\nb.de",
       {{"OLVARA Straße", "", {"a.de"}}}},
      {"domains are lower-cased and recorded once; later order numbers are passed over",
       "OLVARA A\n11111\n22222\na.de\nA.DE b.de\nwww.a.de",
       {{"OLVARA A", "11111", {"a.de", "b.de", "www.a.de"}}}},
      {"noise lines vanish from names",
       "OLVARA\nImpressum\nSpezial\n11111",
       {{"OLVARA Spezial", "11111", {}}}},
      {"no package", "Alle Pakete\nSuche\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_olvara_packages(c.text), c.out) << c.what;
}

// "a" is kept because the first label is "A [11111]". "B" falls to the order number 11111 already
// seen, and the last "A" to the label "a". Identifiers of a dropped package are not merged, so
// "x.de" is lost.
TEST(PortalText, DedupeSharesOneKeySet) {
  std::vector<OlvaraPackage> in = {
      {"A", "11111", {"a.de"}}, {"a", "", {}}, {"B", "11111", {}}, {"A", "", {"x.de"}}};
  EXPECT_EQ(dedupe_olvara_packages(in),
            (std::vector<OlvaraPackage>{{"A", "11111", {"a.de"}}, {"a", "", {}}}));
}

// Titles are tried in order and the first usable name wins, so "OLVARA Zweiter" is never reached.
// "Editor" is skipped for lacking the portal's name.
TEST(PortalText, PackageNameFromWindowTitles) {
  struct Case {
    std::vector<std::string> titles;
    std::string out;
  } cases[] = {
      {{"Editor", "OLVARA Kunden-Login - Google Chrome",
        "Paketname: Mein Shop | OLVARA - Google Chrome", "OLVARA Zweiter"},
       "Mein Shop"},
      // A title that only yields the login page's name is passed over.
      {{"Paket: Kunden-Login | OLVARA - Google Chrome"}, ""},
      {{"olvara-shop.de - Mozilla Firefox"}, "olvara-shop.de"},
      {{"Mein Shop - Google Chrome"}, ""},  // not a portal window
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_package_name_from_olvara_windows(c.titles), c.out) << c.titles.size();
  }
}

// A run of forbidden characters becomes one underscore, then blanks, dots and underscores are
// trimmed from both ends. Reserved device names are tested after trimming, which is why "Nul."
// gives "_Nul". The literal ending in \x1f is split because the "b" would otherwise be read as a
// further hex digit.
TEST(Package, SafeFolderName) {
  // Character 120 is the blank and 121 the dot, so the cut at 120 leaves the blank at the end.
  std::string cut_after_dot = std::string(119, 'a') + " ." + std::string(10, 'b');
  std::string umlauts;
  // Each "ä" takes two bytes in UTF-8, so 120 characters are 240 bytes.
  for (int i = 0; i < 130; ++i) umlauts += "ä";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Kunde: A/B//C", "Kunde_ A_B_C"},
      {"a<>:\"/\\|?*b", "a_b"},
      {"a\x01\x1f"
       "b",
       "a_b"},
      {"a_:_b", "a___b"},  // underscores of the name stay
      {" . . ", "Paket-1"},
      {"__x.__", "x"},
      {"con", "_con"},
      {"LPT9", "_LPT9"},
      {"Nul.", "_Nul"},
      {"COM10", "COM10"},
      {"con.txt", "con.txt"},
      {std::string(130, 'x'), std::string(120, 'x')},
      // The cut is the last step, so the name may end with a blank.
      {cut_after_dot, std::string(119, 'a') + " "},
      {umlauts, umlauts.substr(0, 240)},  // 120 characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(safe_package_folder(c.in), c.out) << c.in;

  EXPECT_EQ(package_archive_dir("/data/archiv", "OLVARA: Basic"),
            std::filesystem::path("/data/archiv/pakete/OLVARA_ Basic"));
}
