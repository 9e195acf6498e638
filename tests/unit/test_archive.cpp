// The per-package log archive: candidates, imports of real archives made here
// with libarchive's writer and with Info-ZIP, duplicates, name clashes, the
// manifest, and hostile archives.
#include "core/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "platform/system.hpp"
#include "tests/support/files.hpp"

namespace olvara::core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 2026-05-23 08:15:00 UTC; the test runs with TZ=UTC.
constexpr std::int64_t FIXED_EPOCH = 1779524100;
constexpr const char* STAMP = "20260523-081500";
constexpr const char* DAY = "2026-05-23";

using olvara::test::read_file;
using olvara::test::write_file;

// Sorted paths of everything below `dir`, relative to it, "/"-separated.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(e.path().lexically_relative(dir).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One member of an archive written by the tests.
struct Member {
  Member(std::string name, std::string data = "", unsigned type = AE_IFREG,
         std::string symlink = "", std::string hardlink = "")
      : name(std::move(name)),
        data(std::move(data)),
        type(type),
        symlink(std::move(symlink)),
        hardlink(std::move(hardlink)) {}
  std::string name;
  std::string data;
  unsigned type;
  std::string symlink;   // target of a symbolic link
  std::string hardlink;  // target of a hard link
};

enum class Filter { None, Gzip, Bzip2, Xz };

// Opens libarchive's writer on `file` (wide-character name on Windows).
int open_for_writing(archive* a, const fs::path& file) {
#ifdef _WIN32
  return archive_write_open_filename_w(a, file.c_str());
#else
  return archive_write_open_filename(a, file.c_str());
#endif
}

// A folder of its own below the system's temporary folder, empty.
fs::path fresh_temp_folder(const std::string& name) {
  fs::path dir = fs::temp_directory_path() /
                 ("olvara-test-archive-" + std::to_string(platform::current_process_id())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Writes a real archive with libarchive's writer. The writer stores names
// exactly as given, which is what a hostile archive needs.
void write_archive(const fs::path& file, bool zip, Filter filter,
                   const std::vector<Member>& members) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
  }
  if (filter == Filter::Gzip) archive_write_add_filter_gzip(a);
  if (filter == Filter::Bzip2) archive_write_add_filter_bzip2(a);
  if (filter == Filter::Xz) archive_write_add_filter_xz(a);
  ASSERT_EQ(open_for_writing(a, file), ARCHIVE_OK) << archive_error_string(a);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, m.type == AE_IFDIR ? 0755 : 0644);
    archive_entry_set_mtime(e, 1700000000, 0);
    if (!m.symlink.empty()) archive_entry_set_symlink(e, m.symlink.c_str());
    if (!m.hardlink.empty()) archive_entry_set_hardlink(e, m.hardlink.c_str());
    if (m.type == AE_IFCHR) archive_entry_set_rdev(e, 0x0103);
    archive_entry_set_size(
        e, m.type == AE_IFREG && m.hardlink.empty() ? static_cast<la_int64_t>(m.data.size()) : 0);
    ASSERT_GE(archive_write_header(a, e), ARCHIVE_WARN) << archive_error_string(a);
    if (m.type == AE_IFREG && m.hardlink.empty()) {
      archive_write_data(a, m.data.data(), m.data.size());
    }
    archive_entry_free(e);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
}

// One gzip member holding `data`.
std::string gzip_member(const fs::path& scratch, std::string_view data) {
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  open_for_writing(a, scratch);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "data");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_write_header(a, e);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  std::string bytes = read_file(scratch);
  fs::remove(scratch);
  return bytes;
}

// An archive that Info-ZIP made at build time (make-info-zip-archives),
// copied to `to`.
void copy_info_zip(const std::string& name, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(platform::path_from_utf8(OLVARA_INFO_ZIP_DIR) / name, to);
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fresh_temp_folder(std::string(info->test_suite_name()) + "." + info->name());
    fs::create_directories(dir_ / "downloads");
    set_clock([] { return WallClock::time_point(std::chrono::seconds(FIXED_EPOCH)); });
  }
  void TearDown() override {
    set_clock({});
    if (!HasFailure()) fs::remove_all(dir_);
  }

  fs::path download(const std::string& name, std::string_view bytes) {
    fs::path p = dir_ / "downloads" / name;
    write_file(p, bytes);
    return p;
  }
  fs::path root() const { return dir_ / "archive"; }
  fs::path package() const { return root() / "pakete" / "Shop"; }

  fs::path dir_;
};

// --- Names and candidates -------------------------------------------------

TEST(ArchiveNames, SuffixesFollowTheDotRule) {
  EXPECT_THAT(name_suffixes("access.log.gz"), ElementsAre(".log", ".gz"));
  EXPECT_THAT(name_suffixes("access.log.1"), ElementsAre(".log", ".1"));
  EXPECT_THAT(name_suffixes("..hidden.txt"), ElementsAre(".txt"));  // leading dots dropped
  EXPECT_THAT(name_suffixes(".profile"), ElementsAre());
  EXPECT_THAT(name_suffixes("trailing.log."), ElementsAre());  // a final dot: no suffixes
  EXPECT_THAT(name_suffixes("plain"), ElementsAre());
}

TEST(ArchiveNames, TemporaryDownloadsInAnyCaseAndPosition) {
  for (const char* name : {"a.log.crdownload", "a.PART", "a.download", "x.Tmp", "a.tmp.log"}) {
    EXPECT_TRUE(is_temp_download(name)) << name;
  }
  for (const char* name : {"a.log", "crdownload", "a.crdownloadx", "tmp.log"}) {
    EXPECT_FALSE(is_temp_download(name)) << name;
  }
  // The names our own writes use while a file is not finished: a killed or
  // overlapping batch run can leave a download's behind in a folder.
  const fs::path log = "/r/p/access_log_20241007-20241013.gz";
  for (const fs::path& temporary :
       {core::download_temporary_path(log), core::unique_temporary_path(log)}) {
    EXPECT_TRUE(core::is_temporary_name(platform::path_to_utf8(temporary.filename()))) << temporary;
    EXPECT_TRUE(is_temp_download(temporary)) << temporary;
  }
  EXPECT_NE(core::download_temporary_path(log), core::download_temporary_path(log));
  for (const char* name :
       {"a.gz.PART-3F9A01", "a.gz.part-3f9a01c2b7d4", "a.json.4711-9f3a0c1b.tmp"}) {
    EXPECT_TRUE(core::is_temporary_name(name)) << name;
  }
  for (const char* name : {"access_log.gz", "a.gz.part-", "a.gz.part-x1", "a.part-1.gz", "tmp"}) {
    EXPECT_FALSE(core::is_temporary_name(name)) << name;
  }
}

TEST_F(ArchiveTest, CandidatesAreFinishedRegularFilesWithAnAllowedSuffix) {
  for (const char* name : {"access.log.1", "report.CSV", "logs.tar.gz", "a.tgz", "n.txt"}) {
    EXPECT_TRUE(is_candidate_file(download(name, "x"))) << name;
  }
  for (const char* name : {"setup.exe", "access.log.crdownload", "x.LOG.part", "README"}) {
    EXPECT_FALSE(is_candidate_file(download(name, "x"))) << name;
  }
  fs::create_directories(dir_ / "downloads" / "folder.log");
  EXPECT_FALSE(is_candidate_file(dir_ / "downloads" / "folder.log"));
  EXPECT_FALSE(is_candidate_file(dir_ / "downloads" / "missing.log"));
#ifndef _WIN32  // MinGW's std::filesystem makes no symbolic links
  // A link to a log file counts; a dangling one does not.
  fs::create_symlink(dir_ / "downloads" / "report.CSV", dir_ / "downloads" / "link.log");
  EXPECT_TRUE(is_candidate_file(dir_ / "downloads" / "link.log"));
  fs::create_symlink(dir_ / "downloads" / "gone", dir_ / "downloads" / "dangling.log");
  EXPECT_FALSE(is_candidate_file(dir_ / "downloads" / "dangling.log"));
#endif
}

TEST_F(ArchiveTest, UniquePathAddsTheTimeStampThenACounter) {
  fs::path p = download("access.log.gz", "1");
  fs::path first = unique_path(p);
  EXPECT_EQ(first.filename(), std::string("access.log-") + STAMP + ".gz");
  write_file(first, "2");
  EXPECT_EQ(unique_path(p).filename(), std::string("access.log-") + STAMP + "-2.gz");
  write_file(dir_ / "downloads" / (std::string("access.log-") + STAMP + "-2.gz"), "3");
  EXPECT_EQ(unique_path(p).filename(), std::string("access.log-") + STAMP + "-3.gz");
  // A folder without suffix and a path that is free.
  fs::create_directories(dir_ / "downloads" / "access");
  EXPECT_EQ(unique_path(dir_ / "downloads" / "access").filename(), std::string("access-") + STAMP);
  EXPECT_EQ(unique_path(dir_ / "downloads" / "free.log"), dir_ / "downloads" / "free.log");
}

TEST(ArchiveHash, Sha256OfKnownContents) {
  fs::path dir = fresh_temp_folder("hash");
  write_file(dir / "empty", "");
  write_file(dir / "abc", "abc");
  // Larger than one read block, so the blocks are joined correctly; the
  // larger one is read by a second thread while the first hashes, and its
  // bytes differ from block to block, so a block out of order would show.
  write_file(dir / "big", std::string((1 << 20) + 3, 'a'));
  std::string bigger((9 << 20) + 5, '\0');
  for (std::size_t i = 0; i < bigger.size(); ++i) bigger[i] = static_cast<char>((i * 31) % 251);
  write_file(dir / "bigger", bigger);
  EXPECT_EQ(sha256_file(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_file(dir / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Digests as sha256sum prints them.
  EXPECT_EQ(sha256_file(dir / "big"),
            "f5e25b6b994188fdb721357d459785dc479934edfd40f95658a45ab2ce2d8027");
  EXPECT_EQ(sha256_file(dir / "bigger"),
            "778a83e36e33c8def686d9557636e3131d62c700fb7fce591ca8dd9f3144efe3");
  EXPECT_THROW(sha256_file(dir / "missing"), OsError);
  fs::remove_all(dir);
}

// --- Importing --------------------------------------------------------------

TEST_F(ArchiveTest, PlainLogIsCopiedWithTimesAndRecordedInTheManifest) {
  fs::path src = download("access.log", "line 1\nline 2\n");
  fs::permissions(src, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto modified =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1650000000)));
  fs::last_write_time(src, modified);

  LogArchive archive(root(), "  Shop ");
  EXPECT_EQ(archive.package_name, "Shop");
  ImportResult r = archive.import_file(src);

  EXPECT_EQ(r.status, "Importiert");
  EXPECT_EQ(r.detail, "Datei wurde kopiert.");
  EXPECT_EQ(r.source, fs::canonical(src));
  EXPECT_EQ(r.package_dir, package());
  fs::path copy = package() / "imported" / DAY / "access.log";
  ASSERT_EQ(r.copied_to, copy);
  EXPECT_FALSE(r.extracted_to);
  EXPECT_EQ(read_file(copy), "line 1\nline 2\n");
  EXPECT_EQ(r.sha256, sha256_file(src));

  // The modification time and the permission bits travel with the copy. (The
  // access time is copied too, but reading the copy for the archive check may
  // move it on, depending on the mount options.)
  EXPECT_EQ(fs::last_write_time(copy), modified);
  // On Windows the permissions are only the read-only attribute.
  EXPECT_EQ(fs::status(copy).permissions(), fs::status(src).permissions());

  // The manifest on disk, members in their documented order.
  Json m = Json::parse(read_file(package() / "olvara_log_manifest.json"));
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("app", "version", "package_name", "package_folder", "imports"));
  EXPECT_EQ(m["app"], "OLVARA Log Assistent");
  ASSERT_EQ(m["imports"].size(), 1u);
  const Json& e = m["imports"][0];
  keys.clear();
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("imported_at", "source", "copied_to", "extracted_to",
                                "package_name", "package_folder", "sha256", "size"));
  EXPECT_EQ(e["imported_at"], "2026-05-23T08:15:00");
  // Paths are written in Windows notation.
  std::string copy_text = copy.string();
  std::replace(copy_text.begin(), copy_text.end(), '/', '\\');
  EXPECT_EQ(e["copied_to"], copy_text);
  EXPECT_TRUE(e["extracted_to"].is_null());
  EXPECT_EQ(e["size"], 14);
  EXPECT_EQ(e["sha256"], *r.sha256);
}

TEST_F(ArchiveTest, KnownContentIsSkippedUnderAnyName) {
  fs::path src = download("access.log", "same bytes");
  ASSERT_EQ(LogArchive(root(), "Shop").import_file(src).status, "Importiert");

  // A fresh archive object reads the digest back from the manifest.
  for (const fs::path& again : {src, download("renamed.txt", "same bytes")}) {
    LogArchive archive(root(), "Shop");
    ImportResult r = archive.import_file(again);
    EXPECT_EQ(r.status, "Übersprungen");
    EXPECT_EQ(r.detail, "Diese Datei wurde für dieses Paket bereits importiert.");
    EXPECT_EQ(r.sha256, sha256_file(src));
    EXPECT_FALSE(r.copied_to);
    EXPECT_EQ(archive.manifest["imports"].size(), 1u);
  }
  EXPECT_THAT(tree(package() / "imported" / DAY), ElementsAre("access.log"));
  // Another package does not know the content.
  EXPECT_EQ(LogArchive(root(), "Other").import_file(src).status, "Importiert");
}

TEST_F(ArchiveTest, SameNameOnTheSameDayGetsStampThenCounter) {
  LogArchive archive(root(), "Shop");
  for (const char* content : {"one", "two", "three"}) {
    ASSERT_EQ(archive.import_file(download("access.log.1", content)).status, "Importiert");
  }
  EXPECT_THAT(tree(package() / "imported" / DAY),
              ElementsAre(std::string("access.log-") + STAMP + "-2.1",
                          std::string("access.log-") + STAMP + ".1", "access.log.1"));
  EXPECT_EQ(read_file(package() / "imported" / DAY / (std::string("access.log-") + STAMP + "-2.1")),
            "three");
}

TEST_F(ArchiveTest, MissingAndUnfinishedFilesWriteNothing) {
  LogArchive archive(root(), "Shop");
  ImportResult missing = archive.import_file(dir_ / "downloads" / "nope.log");
  EXPECT_EQ(missing.status, "Fehler");
  EXPECT_EQ(missing.detail, "Datei existiert nicht.");
  EXPECT_EQ(missing.package_dir, package());
  EXPECT_EQ(missing.package_name, "Shop");

  ImportResult folder = archive.import_file(dir_ / "downloads");
  EXPECT_EQ(folder.status, "Fehler");

  ImportResult waiting = archive.import_file(download("access.log.CRDOWNLOAD", "partial"));
  EXPECT_EQ(waiting.status, "Wartet");
  EXPECT_EQ(waiting.detail, "Download ist noch nicht fertig.");
  EXPECT_FALSE(waiting.sha256);

  EXPECT_THAT(tree(package() / "imported"), ElementsAre());
  EXPECT_FALSE(fs::exists(package() / "olvara_log_manifest.json"));
}

// Each archive kind lands in its own branch and unpacks the same two logs.
TEST_F(ArchiveTest, ArchivesAreRecognisedByContentAndUnpacked) {
  const std::vector<Member> logs = {
      {"logs/", "", AE_IFDIR}, {"logs/a.log", "alpha\n"}, {"logs/b.log", "beta\n"}};
  struct Case {
    std::string name;
    bool zip;
    Filter filter;
    std::string detail_prefix;
    std::string folder;  // below "extracted"
  };
  const std::vector<Case> cases = {
      {"bundle.zip", true, Filter::None, "ZIP wurde", "bundle"},
      {"plain.tar", false, Filter::None, "TAR-Archiv wurde", "plain"},
      {"logs.tar.gz", false, Filter::Gzip, "TAR-Archiv wurde", "logs.tar"},
      {"logs.tgz", false, Filter::Gzip, "TAR-Archiv wurde", "logs"},
      {"xz.tar.xz", false, Filter::Xz, "TAR-Archiv wurde", "xz.tar"},
      {"logs.tar.bz2.log", false, Filter::Bzip2, "TAR-Archiv wurde", "logs.tar.bz2"},
      // The content decides, not the name: a ZIP named .gz is unpacked as a ZIP.
      {"misnamed.gz", true, Filter::None, "ZIP wurde", "misnamed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path src = dir_ / "downloads" / c.name;
    std::vector<Member> members = logs;
    members.emplace_back("logs/" + c.name);  // every case has content of its own
    write_archive(src, c.zip, c.filter, members);
    ImportResult r = LogArchive(root(), "Shop").import_file(src);
    ASSERT_EQ(r.status, "Importiert");
    fs::path out = package() / "extracted" / c.folder;
    EXPECT_EQ(r.extracted_to, out);
    // Messages name paths as this system writes them; the manifest (below)
    // always in Windows notation.
    EXPECT_EQ(r.detail,
              c.detail_prefix + " kopiert und entpackt nach " + platform::path_to_utf8(out) + ".");
    EXPECT_THAT(tree(out), ElementsAre("logs", "logs/a.log", "logs/b.log", "logs/" + c.name));
    EXPECT_EQ(read_file(out / "logs" / "b.log"), "beta\n");
  }
  Json m = Json::parse(read_file(package() / "olvara_log_manifest.json"));
  EXPECT_EQ(m["imports"].size(), cases.size());
  EXPECT_THAT(m["imports"][0]["extracted_to"].get<std::string>(), HasSubstr("\\extracted\\bundle"));
}

TEST_F(ArchiveTest, ZipFromInfoZipIsUnpacked) {
  copy_info_zip("site.zip", dir_ / "downloads" / "site.zip");  // site/access.log
  ImportResult r = LogArchive(root(), "Shop").import_file(dir_ / "downloads" / "site.zip");
  ASSERT_EQ(r.status, "Importiert");
  EXPECT_EQ(read_file(package() / "extracted" / "site" / "site" / "access.log"), "GET /\n");
}

TEST_F(ArchiveTest, GzipFilesAreDecompressedWithAllMembers) {
  fs::path scratch = dir_ / "member.gz";
  write_file(dir_ / "downloads" / "access.log.gz", gzip_member(scratch, "first\n"));
  // Two members one after the other, as `cat a.gz b.gz` makes them.
  write_file(dir_ / "downloads" / "multi.log.GZ",
             gzip_member(scratch, "one\n") + gzip_member(scratch, "two\n"));
  // Large enough to cross several blocks.
  std::string big;
  for (int i = 0; big.size() < 3 * (1 << 20); ++i) big += "line " + std::to_string(i) + "\n";
  write_file(dir_ / "downloads" / "big.log.gz", gzip_member(scratch, big));

  LogArchive archive(root(), "Shop");
  ImportResult r = archive.import_file(dir_ / "downloads" / "access.log.gz");
  ASSERT_EQ(r.status, "Importiert");
  EXPECT_EQ(r.extracted_to, package() / "extracted" / "access.log");
  EXPECT_THAT(r.detail, StartsWith("GZIP wurde kopiert und entpackt nach "));
  EXPECT_EQ(read_file(package() / "extracted" / "access.log"), "first\n");

  ASSERT_EQ(archive.import_file(dir_ / "downloads" / "multi.log.GZ").status, "Importiert");
  EXPECT_EQ(read_file(package() / "extracted" / "multi.log"), "one\ntwo\n");
  // Progress: each step from 0 to the file's size, in order, never backwards.
  std::vector<ImportProgress> steps;
  ASSERT_EQ(archive
                .import_file(dir_ / "downloads" / "big.log.gz",
                             [&steps](const ImportProgress& p) { steps.push_back(p); })
                .status,
            "Importiert");
  EXPECT_EQ(read_file(package() / "extracted" / "big.log"), big);
  const auto size = fs::file_size(dir_ / "downloads" / "big.log.gz");
  ASSERT_FALSE(steps.empty());
  for (auto step : {ImportProgress::Step::Hashing, ImportProgress::Step::Copying,
                    ImportProgress::Step::Unpacking}) {
    std::vector<std::uintmax_t> done;
    for (const auto& p : steps) {
      if (p.step != step) continue;
      EXPECT_EQ(p.total, size);
      done.push_back(p.done);
    }
    ASSERT_GE(done.size(), 2u) << int(step);
    EXPECT_EQ(done.front(), 0u);
    EXPECT_EQ(done.back(), size);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  }
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end(), [](const auto& a, const auto& b) {
    return int(a.step) < int(b.step);
  }));

  // A second day-file of the same name gets a free name below "extracted" too.
  write_file(dir_ / "downloads" / "new" / "access.log.gz", gzip_member(scratch, "second\n"));
  ImportResult again = archive.import_file(dir_ / "downloads" / "new" / "access.log.gz");
  EXPECT_EQ(again.extracted_to, package() / "extracted" / (std::string("access.log-") + STAMP));
}

TEST_F(ArchiveTest, FilesThatAreNoArchiveAreOnlyCopied) {
  LogArchive archive(root(), "Shop");
  for (const char* name : {"x.zip", "x.tar", "x.tgz", "empty.zip"}) {
    std::string content = name == std::string("empty.zip") ? "" : std::string("text ") + name;
    ImportResult r = archive.import_file(download(name, content));
    EXPECT_EQ(r.status, "Importiert") << name;
    EXPECT_EQ(r.detail, "Datei wurde kopiert.") << name;
    EXPECT_FALSE(r.extracted_to) << name;
  }
  EXPECT_THAT(tree(package() / "extracted"), ElementsAre());
}

TEST_F(ArchiveTest, DamagedDataFailsAndLeavesTheManifestAsItWas) {
  fs::path scratch = dir_ / "member.gz";
  std::string gz = gzip_member(scratch, std::string(100000, 'x'));
  std::string truncated = gz.substr(0, gz.size() / 2);
  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer

  struct Case {
    std::string name, bytes;
  };
  for (const Case& c : std::vector<Case>{{"notgzip.log.gz", "plain text\n"},
                                         {"cut.log.gz", truncated},
                                         {"crc.log.gz", bad_crc}}) {
    SCOPED_TRACE(c.name);
    LogArchive archive(root(), "Shop");
    EXPECT_THROW(archive.import_file(download(c.name, c.bytes)), ValueError);
    // The copy stays; the digest is not recorded, so a later try imports again.
    EXPECT_TRUE(fs::exists(package() / "imported" / DAY / c.name));
    EXPECT_FALSE(fs::exists(package() / "olvara_log_manifest.json"));
    EXPECT_TRUE(archive.known_hashes().empty());
  }
}

// --- Manifest ---------------------------------------------------------------

TEST_F(ArchiveTest, BrokenManifestIsMovedAsideAndImportGoesOn) {
  for (const std::string& broken : {std::string("{ not json"), std::string("[1, 2]"),
                                    std::string(R"({"imports": {"no": "list"}})")}) {
    SCOPED_TRACE(broken);
    fs::remove_all(root());
    write_file(package() / "olvara_log_manifest.json", broken);
    LogArchive archive(root(), "Shop");
    fs::path aside = package() / (std::string("olvara_log_manifest.broken-") + STAMP + ".json");
    EXPECT_EQ(read_file(aside), broken);
    EXPECT_TRUE(archive.manifest["imports"].empty());
    EXPECT_EQ(archive.import_file(download("a.log", "a")).status, "Importiert");
    EXPECT_EQ(Json::parse(read_file(package() / "olvara_log_manifest.json"))["imports"].size(), 1u);
  }
  // A second broken manifest in the same second does not replace the first.
  write_file(package() / "olvara_log_manifest.json", "{");
  LogArchive again(root(), "Shop");
  EXPECT_EQ(read_file(package() / (std::string("olvara_log_manifest.broken-") + STAMP + ".json")),
            R"({"imports": {"no": "list"}})");
  EXPECT_EQ(read_file(package() / (std::string("olvara_log_manifest.broken-") + STAMP + "-2.json")),
            "{");
}

TEST_F(ArchiveTest, UnknownManifestMembersKeepTheirPlace) {
  write_file(package() / "olvara_log_manifest.json", R"({
  "note": "von Hand",
  "version": "0.1",
  "imports": [{"sha256": "abc"}, 7],
  "extra": {"k": [1]}
})");
  LogArchive archive(root(), "Shop");
  EXPECT_THAT(archive.known_hashes(), ElementsAre("abc"));  // the 7 is passed over
  ASSERT_EQ(archive.import_file(download("a.log", "a")).status, "Importiert");

  std::string text = read_file(package() / "olvara_log_manifest.json");
  Json m = Json::parse(text);
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("note", "version", "imports", "extra", "app", "package_name",
                                "package_folder"));
  EXPECT_EQ(m["note"], "von Hand");
  EXPECT_EQ(m["version"], "1.7.0");
  EXPECT_EQ(m["extra"], Json::parse(R"({"k": [1]})"));
  EXPECT_EQ(m["imports"].size(), 3u);
  // The settings files' writing format: two blanks, umlauts as they are, no final newline.
  EXPECT_THAT(text, StartsWith("{\n  \"note\": \"von Hand\",\n"));
  EXPECT_NE(text.back(), '\n');
  EXPECT_FALSE(fs::exists(package() / "olvara_log_manifest.json.tmp"));
}

TEST_F(ArchiveTest, ManifestThatIsNotUtf8FailsConstruction) {
  write_file(package() / "olvara_log_manifest.json", "{\"note\": \"\xff\"}");
  EXPECT_THROW(LogArchive(root(), "Shop"), DecodeError);
  EXPECT_TRUE(fs::exists(package() / "olvara_log_manifest.json"));  // not moved aside
}

// --- Hostile archives -------------------------------------------------------

// Every hostile archive starts with a harmless file, so "nothing unpacked"
// shows that all checks ran before the first write.
TEST_F(ArchiveTest, HostileArchivesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string label;
    bool zip;
    Member bad;
    std::string message;
    std::string made_by_tar = {};  // an archive of make-info-zip-archives instead
  };
  const std::vector<Case> cases = {
      {"zip climb", true, {"../evil.txt", "x"}, "Unsicherer ZIP-Pfad: ../evil.txt"},
      {"zip deep climb", true, {"a/../../evil.txt", "x"}, "Unsicherer ZIP-Pfad: a/../../evil.txt"},
      {"zip absolute", true, {"/tmp/evil.txt", "x"}, "Unsicherer ZIP-Pfad: /tmp/evil.txt"},
      {"zip drive letter", true, {"C:evil.txt", "x"}, "Unsicherer ZIP-Pfad: C:evil.txt"},
      {"zip symlink", true, {"link", "", AE_IFLNK, "/etc"}, "Unsicherer ZIP-Link: link"},
      {"tar climb", false, {"../evil.txt", "x"}, "Unsicherer TAR-Pfad: ../evil.txt"},
      // Made by GNU tar at build time (libarchive's writer on Windows turns the
      // backslash into "/").
      {"tar backslash climb",
       false,
       {"..\\evil.txt", "x"},
       "Unsicherer TAR-Pfad: ..\\evil.txt",
       "backslash.tar"},
      {"tar absolute", false, {"/tmp/evil.txt", "x"}, "Unsicherer TAR-Pfad: /tmp/evil.txt"},
      {"tar symlink", false, {"link", "", AE_IFLNK, "../.."}, "Unsicherer TAR-Link: link"},
      // A link fails as a link even when its own name is harmless and its target is inside.
      {"tar hard link", false, {"hard", "", AE_IFREG, "", "ok.txt"}, "Unsicherer TAR-Link: hard"},
      {"tar device", false, {"dev", "", AE_IFCHR}, "Unsicherer TAR-Eintrag: dev"},
      {"tar fifo", false, {"fifo", "", AE_IFIFO}, "Unsicherer TAR-Eintrag: fifo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path work = dir_ / "hostile";
    fs::remove_all(work);
    fs::path file = work / (c.zip ? "h.zip" : "h.tar");
    fs::create_directories(work);
    if (c.made_by_tar.empty()) {
      write_archive(file, c.zip, Filter::None, {{"ok.txt", "fine"}, c.bad});
    } else {
      fs::copy_file(platform::path_from_utf8(OLVARA_INFO_ZIP_DIR) / c.made_by_tar, file);
    }
    fs::path dest = work / "out" / "dest";
    try {
      if (c.zip) {
        safe_extract_zip(file, dest);
      } else {
        safe_extract_tar(file, dest);
      }
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_THAT(tree(dest), ElementsAre());
    EXPECT_THAT(tree(work), ElementsAre(file.filename().string(), "out", "out/dest"));
    EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
  }
}

TEST_F(ArchiveTest, ZipSymlinkFromInfoZipIsRefused) {
  // a.log and passwd.log, a link to /etc/passwd stored as a link.
  copy_info_zip("links.zip", dir_ / "downloads" / "links.zip");
  LogArchive archive(root(), "Shop");
  try {
    archive.import_file(dir_ / "downloads" / "links.zip");
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Unsicherer ZIP-Link: passwd.log");
  }
  // The copy stays, nothing is unpacked, the manifest is not written.
  EXPECT_THAT(tree(package() / "imported" / DAY), ElementsAre("links.zip"));
  EXPECT_THAT(tree(package() / "extracted"), ElementsAre("links"));
  EXPECT_THAT(tree(package() / "extracted" / "links"), ElementsAre());
  EXPECT_FALSE(fs::exists(package() / "olvara_log_manifest.json"));
}

TEST_F(ArchiveTest, PasswordProtectedZipFailsBeforeUnpacking) {
  copy_info_zip("locked.zip", dir_ / "locked.zip");  // secret.log, password "geheim"
  try {
    safe_extract_zip(dir_ / "locked.zip", dir_ / "out");
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "ZIP-Eintrag ist verschlüsselt: secret.log");
  }
  EXPECT_THAT(tree(dir_ / "out"), ElementsAre());
}

TEST_F(ArchiveTest, EntryNamesAreMadeUsableOnWindows) {
  fs::path file = dir_ / "names.zip";
  write_archive(file, true, Filter::None,
                {{"x/a:b?.txt", "1"},
                 {"CON.txt", "2"},
                 {"dir\\sub\\f.txt", "3"},
                 {"x/./y/../z.txt", "4"},
                 {"dots. ", "5"},
                 {"./", "", AE_IFDIR}});
  safe_extract_zip(file, dir_ / "out");
  EXPECT_THAT(tree(dir_ / "out"), ElementsAre("_CON.txt", "dir", "dir/sub", "dir/sub/f.txt", "dots",
                                              "x", "x/a_b_.txt", "x/z.txt"));
  EXPECT_EQ(read_file(dir_ / "out" / "x" / "z.txt"), "4");
}

#ifndef _WIN32  // MinGW's std::filesystem makes no symbolic links
TEST_F(ArchiveTest, ExistingLinkInTheDestinationIsNotFollowed) {
  // The destination already holds a link to a folder outside it: an entry
  // below that link would land outside and is refused.
  fs::create_directories(dir_ / "outside");
  fs::create_directories(dir_ / "dest");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "dest" / "sneaky");
  fs::path file = dir_ / "t.tar.gz";
  write_archive(file, false, Filter::Gzip, {{"sneaky/evil.txt", "x"}});
  EXPECT_THROW(safe_extract_tar(file, dir_ / "dest"), ValueError);
  EXPECT_THAT(tree(dir_ / "outside"), ElementsAre());
}
#endif

}  // namespace
}  // namespace olvara::core
