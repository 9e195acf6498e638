// Settings files: reading, the exact writing format, and the package lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/settings.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"
#include "tests/support/files.hpp"

using olvara::Json;
using namespace olvara::core;
namespace fs = std::filesystem;
namespace platform = olvara::platform;

namespace {

using olvara::test::read_file;
using olvara::test::write_file;

Json read_json(const fs::path& path) { return Json::parse(read_file(path)); }

// A scratch folder with its own APPDATA (so the user settings file lies in
// it), an archive root beside it, and a fixed clock.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("olvara-settings-" + std::to_string(random()));
    fs::create_directories(dir_);
    saved_appdata_ = platform::get_env("APPDATA");
    platform::set_env("APPDATA", platform::path_to_utf8(dir_ / "appdata"));
    root_ = dir_ / "archive";
    fixed_ = WallClock::from_time_t(1779524100);
    set_clock([this] { return fixed_; });
    stamp_ = iso_local(fixed_);
  }
  void TearDown() override {
    set_clock({});
    platform::set_env("APPDATA", saved_appdata_);
    // The platform's, which also reaches folders beyond 260 characters on
    // Windows, where std::filesystem's remove_all of MinGW never ends.
    platform::remove_tree_best_effort(dir_);
  }

  fs::path user_file() const {
    return dir_ / "appdata" / "OlvaraLogAssistent" / std::string(CONFIG_FILE_NAME);
  }
  fs::path archive_file() const { return root_ / std::string(CONFIG_FILE_NAME); }

  fs::path dir_, root_;
  std::optional<std::string> saved_appdata_;
  WallClock::time_point fixed_;
  std::string stamp_;
};

}  // namespace

TEST_F(SettingsFiles, Locations) {
  EXPECT_EQ(user_config_path(), user_file());
  EXPECT_EQ(config_path(root_), archive_file());

  // Without APPDATA the file lies in a dot folder of the home folder.
#ifdef _WIN32
  const std::string home_variable = "USERPROFILE";
#else
  const std::string home_variable = "HOME";
#endif
  auto saved_home = platform::get_env(home_variable);
  platform::set_env(home_variable, platform::path_to_utf8(dir_ / "home"));
  for (std::optional<std::string> appdata :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    platform::set_env("APPDATA", appdata);
    EXPECT_EQ(user_config_dir(), dir_ / "home" / ".olvara-log-assistent");
  }
  platform::set_env(home_variable, saved_home);
}

TEST_F(SettingsFiles, LoadJsonFile) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"object, members in file order", R"({"z": 1, "a": [], "m": {"ä": "ö"}})",
       R"({"z":1,"a":[],"m":{"ä":"ö"}})"},
      {"byte-order mark accepted", "\xEF\xBB\xBF{\"a\": 1}", R"({"a":1})"},
      {"not JSON", "{\"a\": ", "{}"},
      {"trailing garbage", "{} x", "{}"},
      {"array", "[1, 2]", "{}"},
      {"string", "\"text\"", "{}"},
      {"empty file", "", "{}"},
  };
  fs::path path = dir_ / "f.json";
  for (const auto& c : cases) {
    write_file(path, c.bytes);
    EXPECT_EQ(load_json_file(path).dump(), c.expected) << c.what;
  }
  EXPECT_EQ(load_json_file(dir_ / "missing.json"), Json::object());
  EXPECT_EQ(load_json_file(dir_), Json::object());  // a folder cannot be read as a file

  // Bytes that are not UTF-8 are not "unreadable": the caller learns of them.
  write_file(path, "{\"a\": \"gr\xFC\xDF\"}");
  EXPECT_THROW(load_json_file(path), olvara::DecodeError);
}

TEST_F(SettingsFiles, SaveJsonFileWritesExactFormat) {
  Json value = Json::object();
  value["zeta"] = "Grüße \"x\"\n";
  value["alpha"] = Json::array();
  value["nested"] = Json::object();
  value["nested"]["empty"] = Json::object();
  value["nested"]["list"] = {1, true, nullptr, "😀"};
  fs::path path = dir_ / "new" / "folder" / "settings.json";
  save_json_file(path, value);
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"zeta\": \"Grüße \\\"x\\\"\\n\",\n"
            "  \"alpha\": [],\n"
            "  \"nested\": {\n"
            "    \"empty\": {},\n"
            "    \"list\": [\n"
            "      1,\n"
            "      true,\n"
            "      null,\n"
            "      \"😀\"\n"
            "    ]\n"
            "  }\n"
            "}");
  // No temporary file is left beside the target.
  EXPECT_EQ(platform::list_folder(path.parent_path()).size(), 1u);

  // A second save replaces the file.
  save_json_file(path, Json::object());
  EXPECT_EQ(read_file(path), "{}");
}

TEST_F(SettingsFiles, FailedWriteKeepsOldFile) {
  // The temporary file of "Preferences" is "Preferences.json.tmp"; a folder in
  // its place makes the write fail before the target is touched.
  fs::path path = dir_ / "Preferences";
  write_file(path, "old");
  fs::create_directories(dir_ / "Preferences.json.tmp");
  EXPECT_THROW(save_json_file(path, Json::object()), olvara::OsError);
  EXPECT_FALSE(try_save_json_file(path, Json::object()));
  EXPECT_EQ(read_file(path), "old");

  // A folder that cannot be created (a file is in the way) answers no as well.
  write_file(dir_ / "blocker", "");
  EXPECT_FALSE(try_save_json_file(dir_ / "blocker" / "x.json", Json::object()));
  EXPECT_TRUE(try_save_json_file(dir_ / "ok.json", Json::object()));
}

TEST_F(SettingsFiles, NewUserHistoryAndFirstSave) {
  EXPECT_EQ(load_package_history(root_, ""), std::vector<std::string>{"Paket-1"});
  EXPECT_EQ(load_package_history(root_, " Mein   Shop "), (std::vector<std::string>{"Mein Shop"}));

  save_package_history(root_, {"Zweiter", "mein shop", "  "}, "Mein  Shop");
  EXPECT_EQ(read_file(archive_file()),
            "{\n"
            "  \"app\": \"OLVARA Log Assistent\",\n"
            "  \"version\": \"1.7.0\",\n"
            "  \"current_package\": \"Mein Shop\",\n"
            "  \"packages\": [\n"
            "    \"Mein Shop\",\n"
            "    \"Zweiter\",\n"
            "    \"Paket-1\"\n"
            "  ],\n"
            "  \"olvara_packages\": [],\n"
            "  \"package_statuses\": {},\n"
            "  \"hidden_packages\": [],\n"
            "  \"updated_at\": \"" +
                stamp_ +
                "\"\n"
                "}");
}

TEST_F(SettingsFiles, SavePackageHistoryKeepsStoredListsAndDropsOtherMembers) {
  write_file(archive_file(), R"({"extra": 1, "hidden_packages": ["Weg"],
    "olvara_packages": "kept as it is", "package_statuses": {"a": {"status": "x"}}})");
  save_package_history(root_, {"Weg", "Neu"}, "Neu");
  Json data = read_json(archive_file());
  EXPECT_FALSE(data.contains("extra"));
  EXPECT_EQ(data["olvara_packages"], "kept as it is");
  EXPECT_EQ(data["package_statuses"].dump(), R"({"a":{"status":"x"}})");
  // The given names are not filtered by the hidden list; the picker list is.
  EXPECT_EQ(data["packages"].dump(), R"(["Neu","Weg"])");
}

TEST_F(SettingsFiles, PackageHistoryFromBothFilesAndManifests) {
  write_file(user_file(), R"({
    "packages": ["Mein Shop", "  ", "Paket-1", "shop.de", 7],
    "hidden_packages": ["geheim ", ""]})");
  write_file(archive_file(), R"({
    "packages": ["mein  SHOP", "Geheim", "Zweiter"],
    "olvara_packages": [
      {"name": "OLVARA Basic", "order_number": "12345678", "identifiers": ["Shop.DE"]},
      {"order_number": "1"}, "junk"]})");
  write_file(root_ / "pakete" / "a" / "olvara_log_manifest.json",
             R"({"package_name": " Dritter "})");
  write_file(root_ / "pakete" / "b" / "olvara_log_manifest.json", "{broken");
  write_file(root_ / "pakete" / "c" / "olvara_log_manifest.json", R"({"imports": []})");
  fs::create_directories(root_ / "pakete" / "no-manifest");

  auto names = load_package_history(root_, "Geheim");
  // Once a portal package is stored, "Paket-1" and its domain names are not
  // offered; hidden names are not offered even as the current package.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"Mein Shop", "7", "Zweiter", "OLVARA Basic [12345678]"}));
  // Manifests come in folder-listing order.
  EXPECT_THAT(std::vector<std::string>(names.begin() + 4, names.end()),
              ::testing::UnorderedElementsAre("Dritter", "b"));
}

TEST_F(SettingsFiles, UndecodableFilesReachTheCaller) {
  write_file(root_ / "pakete" / "a" / "olvara_log_manifest.json", "{\"package_name\": \"\xFF\"}");
  EXPECT_THROW(load_package_history(root_, "x"), olvara::DecodeError);
  platform::remove_tree(root_);
  write_file(user_file(), "\xFE{}");
  EXPECT_THROW(load_package_history(root_, "x"), olvara::DecodeError);
  EXPECT_THROW(save_package_status(root_, "x", "y"), olvara::DecodeError);
}

TEST_F(SettingsFiles, MergePackageEntries) {
  Json existing = Json::parse(R"([
    {"name": "Zeta", "order_number": "11111", "identifiers": ["z.de"]},
    "junk",
    {"label": "OLVARA  web", "identifiers": ["a.de", "a.de"]},
    {"name": "alpha"},
    {"name": "Zeta 2", "order_number": "11111", "identifiers": ["y.de"]},
    {"identifiers": ["no-name.de"]}])");
  std::vector<OlvaraPackage> packages = {
      {"OLVARA Web", "", {"b.de", "a.de"}},  // same key as "OLVARA  web" after folding
      {"Zeta   3", "11111", {"z.de", "y.de"}},
  };
  // One entry per key, in case-folded label order; stored identifiers first;
  // a later stored entry with the same key replaced the earlier one.
  EXPECT_EQ(merge_olvara_package_entries(existing, packages), Json::parse(R"([
    {"name": "alpha", "order_number": "", "identifiers": [], "label": "alpha"},
    {"name": "OLVARA Web", "order_number": "", "identifiers": ["a.de", "b.de"], "label": "OLVARA Web"},
    {"name": "Zeta 3", "order_number": "11111", "identifiers": ["y.de", "z.de"],
     "label": "Zeta 3 [11111]"}])"));

  // Equal folded labels keep their insertion order.
  EXPECT_EQ(merge_olvara_package_entries(Json::array(),
                                         {{"X [11111]", "", {}}, {"x", "11111", {}}, {"a", "", {}}})
                .dump(),
            R"([{"name":"a","order_number":"","identifiers":[],"label":"a"},)"
            R"({"name":"X [11111]","order_number":"","identifiers":[],"label":"X [11111]"},)"
            R"({"name":"x","order_number":"11111","identifiers":[],"label":"x [11111]"}])");
}

TEST_F(SettingsFiles, SaveOlvaraPackagesUpdatesBothFilesInPlace) {
  write_file(user_file(), R"({
    "app": "alt",
    "login_url": "https://portal.example/login",
    "packages": ["Alt", "", "OLVARA Web"],
    "hidden_packages": ["OLVARA basic  [12345678]", "Anderes", "olvara  WEB"],
    "olvara_packages": [
      {"name": "OLVARA Basic", "order_number": "12345678", "identifiers": ["alt.de"]}],
    "extra": {"b": 1, "a": 2}})");
  std::vector<OlvaraPackage> packages = {
      {"OLVARA  Basic", "12345678", {"neu.de", "alt.de"}},
      {"OLVARA Web", "", {"web.de"}},
  };
  auto labels = save_olvara_packages(root_, packages, "Mein Shop");
  EXPECT_EQ(labels, (std::vector<std::string>{"OLVARA Basic [12345678]", "OLVARA Web"}));

  const std::string merged =
      "  \"olvara_packages\": [\n"
      "    {\n"
      "      \"name\": \"OLVARA Basic\",\n"
      "      \"order_number\": \"12345678\",\n"
      "      \"identifiers\": [\n"
      "        \"alt.de\",\n"
      "        \"neu.de\"\n"
      "      ],\n"
      "      \"label\": \"OLVARA Basic [12345678]\"\n"
      "    },\n"
      "    {\n"
      "      \"name\": \"OLVARA Web\",\n"
      "      \"order_number\": \"\",\n"
      "      \"identifiers\": [\n"
      "        \"web.de\"\n"
      "      ],\n"
      "      \"label\": \"OLVARA Web\"\n"
      "    }\n"
      "  ],\n";
  // Members that existed keep their place, new ones follow; saved packages
  // are no longer hidden.
  EXPECT_EQ(read_file(user_file()),
            "{\n"
            "  \"app\": \"OLVARA Log Assistent\",\n"
            "  \"login_url\": \"https://portal.example/login\",\n"
            "  \"packages\": [\n"
            "    \"Alt\",\n"
            "    \"OLVARA Web\",\n"
            "    \"OLVARA Basic [12345678]\",\n"
            "    \"Mein Shop\"\n"
            "  ],\n"
            "  \"hidden_packages\": [\n"
            "    \"Anderes\"\n"
            "  ],\n" +
                merged +
                "  \"extra\": {\n"
                "    \"b\": 1,\n"
                "    \"a\": 2\n"
                "  },\n"
                "  \"version\": \"1.7.0\",\n"
                "  \"current_package\": \"Mein Shop\",\n"
                "  \"updated_at\": \"" +
                stamp_ +
                "\"\n"
                "}");
  // The archive file did not exist: it gets the same merged list.
  EXPECT_EQ(read_file(archive_file()),
            "{\n"
            "  \"app\": \"OLVARA Log Assistent\",\n"
            "  \"version\": \"1.7.0\",\n"
            "  \"current_package\": \"Mein Shop\",\n"
            "  \"packages\": [\n"
            "    \"OLVARA Basic [12345678]\",\n"
            "    \"OLVARA Web\",\n"
            "    \"Mein Shop\"\n"
            "  ],\n" +
                merged +
                "  \"hidden_packages\": [],\n"
                "  \"updated_at\": \"" +
                stamp_ +
                "\"\n"
                "}");

  // Saved again under a label that differs only in letter case and with a new
  // domain: still one entry, old identifiers first.
  save_olvara_packages(root_, {{"olvara web", "", {"shop.de"}}}, "olvara web");
  Json stored = read_json(archive_file())["olvara_packages"];
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].dump(),
            R"({"name":"olvara web","order_number":"","identifiers":["web.de","shop.de"],)"
            R"("label":"olvara web"})");

  // The picker no longer offers "Paket-1" or the stored domain names.
  const std::vector<std::string> offered = {"Alt", "OLVARA Web", "OLVARA Basic [12345678]",
                                            "Mein Shop"};
  EXPECT_EQ(load_package_history(root_, "web.de"), offered);
  EXPECT_EQ(load_package_history(root_, ""), offered);
}

TEST_F(SettingsFiles, SaveOlvaraPackagesPassesOverUnwritableFile) {
  // The user settings folder is blocked by a file; the archive file is still written.
  write_file(dir_ / "appdata" / "OlvaraLogAssistent", "");
  EXPECT_EQ(save_olvara_packages(root_, {{"OLVARA A", "11111", {}}}, "OLVARA A [11111]"),
            std::vector<std::string>{"OLVARA A [11111]"});
  EXPECT_EQ(read_json(archive_file())["packages"].dump(), R"(["OLVARA A [11111]"])");
}

TEST_F(SettingsFiles, SavePackageStatus) {
  write_file(user_file(),
             R"({"login_url": "u", "package_statuses": ["not", "an object"], "z": 0})");
  save_package_status(root_, "Shop A", "Statistik anzeigen gefunden");
  fixed_ += std::chrono::seconds(65);
  std::string later = iso_local(fixed_);
  save_package_status(root_, "Shop B", "Keine Statistik anzeigen gefunden");
  save_package_status(root_, "Shop A", "Keine Statistik anzeigen gefunden");

  Json user = read_json(user_file());
  EXPECT_EQ(user.dump(),
            R"({"login_url":"u","package_statuses":{)"
            R"("Shop A":{"status":"Keine Statistik anzeigen gefunden","checked_at":")" +
                later +
                R"("},)"
                R"("Shop B":{"status":"Keine Statistik anzeigen gefunden","checked_at":")" +
                later +
                R"("}},)"
                R"("z":0,"app":"OLVARA Log Assistent","version":"1.7.0","updated_at":")" +
                later + R"("})");
  Json archive = read_json(archive_file());
  EXPECT_EQ(archive["package_statuses"].size(), 2u);
  EXPECT_EQ(archive.begin().key(), "app");
}

TEST_F(SettingsFiles, RemovePackageFromSavedConfigs) {
  write_file(user_file(), R"({
    "current_package": "OLVARA Basic [12345678]",
    "packages": ["OLVARA basic  [12345678]", "  ", "Zweiter", "Web- shop"],
    "olvara_packages": [
      {"name": "OLVARA Basic", "order_number": "12345678"},
      {"name": "OLVARA Basic [12345678]", "order_number": "999999"},
      {"label": "olvara basic [12345678]"},
      {"name": "Zweiter", "order_number": "55555"},
      "junk"],
    "package_statuses": {"OLVARA  Basic [12345678]": {"status": "a"}, "Zweiter": {"status": "b"}},
    "hidden_packages": ["x ", "", "Web- shop", 5],
    "extra": true})");

  remove_package_from_saved_configs(root_, "OLVARA Basic [12345678]");
  Json data = read_json(user_file());
  // A blank entry normalises to "Paket-1", which becomes the current package
  // as the first remaining entry.
  EXPECT_EQ(data["current_package"], "Paket-1");
  EXPECT_EQ(data["packages"].dump(), R"(["Paket-1","Zweiter","Web-shop"])");
  EXPECT_EQ(data["olvara_packages"].dump(), R"([{"name":"Zweiter","order_number":"55555"}])");
  EXPECT_EQ(data["package_statuses"].dump(), R"({"Zweiter":{"status":"b"}})");
  EXPECT_EQ(data["hidden_packages"].dump(), R"(["x","Web-shop","5","OLVARA Basic [12345678]"])");
  EXPECT_EQ(data["extra"], true);
  // The archive settings file did not exist and is not created.
  EXPECT_FALSE(fs::exists(archive_file()));

  // Removing the same label again hides it once only.
  remove_package_from_saved_configs(root_, "OLVARA Basic [12345678]");
  EXPECT_EQ(read_json(user_file())["hidden_packages"].dump(),
            R"(["x","Web-shop","5","OLVARA Basic [12345678]"])");
}

TEST_F(SettingsFiles, RemovingTheLastPackageLeavesDefaultCurrentPackage) {
  write_file(archive_file(), R"({"current_package": "mein  shop", "packages": ["Mein Shop"],
    "package_statuses": "broken"})");
  write_file(user_file(),
             R"({"current_package": "Anderer", "packages": ["Mein Shop", "Anderer"]})");
  remove_package_from_saved_configs(root_, "MEIN SHOP");

  Json archive = read_json(archive_file());
  EXPECT_EQ(archive["current_package"], "Paket-1");
  EXPECT_EQ(archive["packages"], Json::array());
  EXPECT_EQ(archive["package_statuses"], Json::object());
  EXPECT_EQ(archive["hidden_packages"].dump(), R"(["MEIN SHOP"])");

  Json user = read_json(user_file());
  EXPECT_EQ(user["current_package"], "Anderer");
  EXPECT_EQ(user["packages"].dump(), R"(["Anderer"])");

  EXPECT_EQ(load_package_history(root_, "Mein Shop"), std::vector<std::string>{"Anderer"});

  // Saving it from the portal again brings it back.
  save_olvara_packages(root_, {{"Mein Shop", "", {}}}, "Mein Shop");
  EXPECT_EQ(read_json(archive_file())["hidden_packages"], Json::array());
  EXPECT_EQ(load_package_history(root_, "Mein Shop"),
            (std::vector<std::string>{"Anderer", "Mein Shop"}));
}
