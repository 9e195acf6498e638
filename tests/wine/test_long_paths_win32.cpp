// The core on Windows paths that matter, under Wine: folders beyond 260
// characters whose names have non-ASCII letters and blanks (below a TEMP in
// "C:\users\Jürgen Müller"), and links that std::filesystem of this build
// does not see. Every folder operation here goes through the platform layer
// or the core, never through std::filesystem's listing or deleting, which
// cannot reach such paths with this C runtime.
#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/archive.hpp"
#include "core/defaults.hpp"
#include "core/error.hpp"
#include "core/settings.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"
#include "tests/support/files.hpp"

namespace olvara::core {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using test::read_file;
using test::write_file;
using ::testing::ElementsAre;

// The folder name that tests/wine/CMakeLists.txt nests for the links.
const std::string kLongName = "Ablage fuer sehr lange Pfade mit Leerzeichen und Umlauten äöü";

// Writes a gzip-compressed TAR archive with one file `name` holding `data`.
void write_tar_gz(const fs::path& file, const std::string& name, const std::string& data) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  ASSERT_EQ(archive_write_open_filename_w(a, file.c_str()), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname_utf8(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  ASSERT_GE(archive_write_header(a, e), ARCHIVE_WARN) << archive_error_string(a);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(e);
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::path& entry : platform::list_folder(folder)) {
    names.push_back(platform::path_to_utf8(entry.filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

class LongPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::temp_directory_path() /
           path_from_utf8("olvara lange Pfade " + std::to_string(platform::current_process_id()));
    dir_ = top_ / path_from_utf8(kLongName) / path_from_utf8(kLongName) / path_from_utf8(kLongName);
    platform::remove_tree(top_);
    platform::create_folders(dir_);
    // Why: the point of these tests is the path length; TEMP alone is short.
    ASSERT_GT(dir_.native().size(), 260u) << platform::path_to_utf8(dir_);
    ASSERT_TRUE(platform::path_to_utf8(dir_).starts_with("C:\\users\\Jürgen Müller\\"))
        << platform::path_to_utf8(dir_);
  }
  void TearDown() override {
    platform::remove_tree(top_);
    EXPECT_FALSE(platform::entry_exists(top_));
  }

  fs::path top_, dir_;
};

TEST_F(LongPaths, FolderListingCopyAndDelete) {
  fs::path inner = dir_ / path_from_utf8("Unterordner mit ß");
  platform::create_folders(inner / "tiefer");
  write_file(inner / path_from_utf8("zugriff ä.log"), "zeile\n");
  platform::copy_file_with_attributes(inner / path_from_utf8("zugriff ä.log"), inner / "kopie.log");
  EXPECT_THAT(names_in(inner), ElementsAre("kopie.log", "tiefer", "zugriff ä.log"));
  EXPECT_EQ(read_file(inner / "kopie.log"), "zeile\n");
  EXPECT_TRUE(platform::list_folder(inner / "fehlt").empty());
  EXPECT_FALSE(platform::is_link(inner));
  // The copy routine of the installer, on the same kind of path.
  platform::copy_tree(inner, dir_ / "kopie");
  EXPECT_THAT(names_in(dir_ / "kopie"), ElementsAre("kopie.log", "tiefer", "zugriff ä.log"));
  platform::remove_tree(inner);
  EXPECT_FALSE(platform::entry_exists(inner));
}

TEST_F(LongPaths, SettingsFilesAndPackageNamesFromManifests) {
  fs::path root = dir_ / "archiv";
  Json settings = Json::object();
  settings["packages"] = Json::array({"Shop Müller [123456]"});
  save_json_file(config_path(root), settings);
  EXPECT_EQ(load_json_file(config_path(root)), settings);

  // The picker's names come from a listing of the package folders and their
  // manifests; "ohne Manifest" has none and adds nothing.
  LogArchive archive(root, "Blog Jürgen");
  archive.save_manifest();
  platform::create_folders(root / "pakete" / "ohne Manifest");
  std::vector<std::string> names = load_package_history(root, "Paket-1");
  EXPECT_THAT(names, ElementsAre("Shop Müller [123456]", "Blog Jürgen", "Paket-1"));
}

TEST_F(LongPaths, BrowserFoundInAProgramFolderBeyond260Characters) {
  fs::path local = dir_ / "AppData Local";
  fs::path chrome = local / "ms-playwright" / "chromium-1200" / "chrome-win64" / "chrome.exe";
  write_file(chrome, "x");
  std::optional<std::string> old = platform::get_env("LOCALAPPDATA");
  platform::set_env("LOCALAPPDATA", platform::path_to_utf8(local));
  std::vector<fs::path> candidates = playwright_chromium_candidates();
  platform::set_env("LOCALAPPDATA", old);
  EXPECT_THAT(candidates, ElementsAre(chrome));
}

TEST_F(LongPaths, ArchiveImportsAndUnpacks) {
  fs::path downloads = dir_ / "Downloads";
  platform::create_folders(downloads);
  fs::path file = downloads / path_from_utf8("zugriff mär.tar.gz");
  write_tar_gz(file, "logs/access ü.log", "GET / 200\n");

  LogArchive archive(dir_ / "archiv", "Shop Müller");
  ImportResult result = archive.import_file(file);
  ASSERT_EQ(result.status, STATUS_IMPORTED) << result.detail;
  ASSERT_TRUE(result.extracted_to);
  EXPECT_EQ(read_file(*result.extracted_to / "logs" / path_from_utf8("access ü.log")),
            "GET / 200\n");
  EXPECT_THAT(names_in(*result.extracted_to / "logs"), ElementsAre("access ü.log"));
  EXPECT_TRUE(platform::entry_exists(archive.manifest_path));

  // Why: the manifest written beyond 260 characters is read back, so the
  // same content is known.
  LogArchive again(dir_ / "archiv", "Shop Müller");
  EXPECT_EQ(again.import_file(file).status, STATUS_SKIPPED);
}

// A Unix link in Wine's drive, made by the fixture (tests/wine/make-links):
// Windows programs see it as a reparse point. Once in a short folder, where
// the system resolves it, once beyond 260 characters, where Wine gives no
// final path and the platform refuses to guess.
class Links : public ::testing::TestWithParam<bool> {
 protected:
  fs::path folder() const {
    fs::path base = fs::temp_directory_path();
    if (GetParam()) {
      base =
          base / path_from_utf8(kLongName) / path_from_utf8(kLongName) / path_from_utf8(kLongName);
    }
    return base / "links";
  }
};

TEST_P(Links, ALinkIsSeenAndNotFollowed) {
  const fs::path folder = this->folder();
  ASSERT_TRUE(platform::entry_exists(folder / "dest" / "sneaky"))
      << "fixture wine_links missing: " << platform::path_to_utf8(folder);
  EXPECT_TRUE(platform::is_link(folder / "dest" / "sneaky"));
  EXPECT_FALSE(platform::is_link(folder / "outside"));
  EXPECT_FALSE(platform::is_link(folder / "dest"));
  EXPECT_FALSE(platform::is_link(folder / "dest" / "fehlt"));
  if (!GetParam()) {
    EXPECT_EQ(platform::resolve_path(folder / "dest" / "sneaky" / "x.log"),
              platform::resolve_path(folder / "outside") / "x.log");
  }

  // Unpacking: an entry below the link would land outside the destination.
  fs::path file = folder / "t.tar.gz";
  write_tar_gz(file, "sneaky/evil.txt", "x");
  EXPECT_THROW(safe_extract_tar(file, folder / "dest"), ValueError);
  EXPECT_TRUE(platform::list_folder(folder / "outside").empty());

  // A free name never is the link's.
  EXPECT_NE(unique_path(folder / "dest" / "sneaky"), folder / "dest" / "sneaky");
}

INSTANTIATE_TEST_SUITE_P(ShortAndLong, Links, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Long" : "Short"; });

}  // namespace
}  // namespace olvara::core
