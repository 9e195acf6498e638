// The installer's own pieces that do not need Windows: unpacking the carried
// payload (real and hostile archives), command and text files, the stand-in
// registry, the file-tree services, the payload scripts and manual against
// the batch they describe, and what an uninstall removes and keeps. The installer as a whole is
// tested under Wine (tests/wine/setup).
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <regex>
#include <vector>

#include "batch/credentials.hpp"
#include "batch/login.hpp"
#include "core/defaults.hpp"
#include "core/error.hpp"
#include "platform/file_tree.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/system.hpp"
#include "setup/payload_archive.hpp"
#include "setup/setup.hpp"
#include "tests/support/files.hpp"

namespace fs = std::filesystem;
using olvara::ValueError;

// The credential window module that the self-test looks for in dist\.
#define OLVARA_PROMPT_STEM "OlvaraCredentialPrompt"
using olvara::setup::unpack_payload_archive;
using olvara::setup::unsafe_entry_name;
using olvara::test::read_file;
using olvara::test::write_file;

namespace {

class TempDir {
 public:
  TempDir() : path_(olvara::platform::create_temp_folder("olvara-setup-test-")) {}
  ~TempDir() { olvara::platform::remove_tree_best_effort(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A ZIP archive with stored entries, written byte by byte so that a test can
// put anything into it: any name, Unix or Windows attributes, flags.
class ZipBuilder {
 public:
  struct Entry {
    std::string name;
    std::string data;
    std::uint16_t made_by = 3 << 8;  // Unix
    std::uint32_t attributes = 0100644u << 16;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
  };
  ZipBuilder& add(Entry entry) {
    entries_.push_back(std::move(entry));
    return *this;
  }
  ZipBuilder& file(const std::string& name, const std::string& data) { return add({name, data}); }
  std::string bytes() const {
    std::string out, directory;
    for (const auto& e : entries_) {
      auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                  static_cast<uInt>(e.data.size())));
      auto size = static_cast<std::uint32_t>(e.data.size());
      auto offset = static_cast<std::uint32_t>(out.size());
      put32(out, 0x04034b50);
      put16(out, 20);
      put16(out, e.flags);
      put16(out, e.method);
      put32(out, 0);  // time, date
      put32(out, crc);
      put32(out, size);
      put32(out, size);
      put16(out, static_cast<std::uint16_t>(e.name.size()));
      put16(out, 0);
      out += e.name + e.data;
      put32(directory, 0x02014b50);
      put16(directory, e.made_by);
      put16(directory, 20);
      put16(directory, e.flags);
      put16(directory, e.method);
      put32(directory, 0);
      put32(directory, crc);
      put32(directory, size);
      put32(directory, size);
      put16(directory, static_cast<std::uint16_t>(e.name.size()));
      put32(directory, 0);  // extra and comment lengths
      put32(directory, 0);  // disk, internal attributes
      put32(directory, e.attributes);
      put32(directory, offset);
      directory += e.name;
    }
    auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
  }

 private:
  static void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
  }
  static void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
  }
  std::vector<Entry> entries_;
};

// The message of the ValueError that unpacking `archive` fails with.
std::string unpack_error(const std::string& archive, const fs::path& folder) {
  try {
    unpack_payload_archive(archive, folder);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(PayloadArchive, UnpacksADeflatedArchiveAsTheBuildWritesIt) {
  // libarchive's ZIP writer, as the build's file(ARCHIVE_CREATE) uses it:
  // deflated entries with data descriptors, folders, the UT time field.
  std::string big;
  for (long i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919) % 251);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"dist/OlvaraLogBatch.exe", big},
      {"quellcode/batch/main.cpp", "int main() {}\n"},
      {"leer.txt", ""},
  };
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  ASSERT_EQ(archive_write_open_memory(writer, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "dist/");
  archive_entry_set_filetype(entry, AE_IFDIR);
  archive_entry_set_perm(entry, 0755);
  archive_write_header(writer, entry);
  const time_t mtime = 1747900800;  // 2025-05-22 08:00:00 UTC
  for (const auto& [name, data] : files) {
    archive_entry_clear(entry);
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(entry, mtime, 0);
    archive_write_header(writer, entry);
    archive_write_data(writer, data.data(), data.size());
  }
  archive_entry_free(entry);
  archive_write_close(writer);
  archive_write_free(writer);
  ASSERT_LT(used, big.size()) << "entries were not compressed";

  TempDir dir;
  unpack_payload_archive(std::string_view(buffer.data(), used), dir.path());
  for (const auto& [name, data] : files) {
    EXPECT_EQ(read_file(dir.path() / name), data) << name;
    auto written = std::chrono::file_clock::to_sys(fs::last_write_time(dir.path() / name));
    EXPECT_EQ(std::chrono::system_clock::to_time_t(written), mtime) << name;
  }
}

TEST(PayloadArchive, EntryNamesThatCouldLeaveTheFolderAreRefused) {
  for (const char* name : {"dist/OlvaraLogBatch.exe", "quellcode/batch/scripts/", "a b/c-d_e.f",
                           "x..y/z", ".gitattributes", "CONSOLE.txt"}) {
    EXPECT_EQ(unsafe_entry_name(name), "") << name;
  }
  const std::vector<std::pair<const char*, const char*>> refused = {
      {"", "leerer Name"},
      {"/etc/passwd", "absoluter Pfad"},
      {"\\\\server\\share\\x", "umgekehrter Schraegstrich im Namen"},
      {"..\\x", "umgekehrter Schraegstrich im Namen"},
      {"C:x", "Laufwerk oder Datenstrom im Namen"},
      {"C:/Windows/x", "Laufwerk oder Datenstrom im Namen"},
      {"datei.txt:strom", "Laufwerk oder Datenstrom im Namen"},
      {"../x", "Verweis auf diesen oder den uebergeordneten Ordner"},
      {"a/../../x", "Verweis auf diesen oder den uebergeordneten Ordner"},
      {"a/./x", "Verweis auf diesen oder den uebergeordneten Ordner"},
      {"a//x", "leerer Namensteil"},
      {".. /x", "Namensteil endet mit Punkt oder Leerzeichen"},
      {"a/.../x", "Namensteil endet mit Punkt oder Leerzeichen"},
      {"a\x01z", "unzulaessiges Zeichen im Namen"},
      {"wer?.txt", "unzulaessiges Zeichen im Namen"},
      {"dist/NUL", "Geraetename"},
      {"com1.log", "Geraetename"},
      {"Lpt9", "Geraetename"},
  };
  for (const auto& [name, reason] : refused) EXPECT_EQ(unsafe_entry_name(name), reason) << name;
}

TEST(PayloadArchive, AnUnsafeEntryStopsTheWholeArchiveBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    ZipBuilder::Entry entry;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"climbing name", {"../../boese.txt", "x"}, "Verweis auf diesen oder den uebergeordneten"},
      {"absolute name", {"/tmp/boese.txt", "x"}, "absoluter Pfad"},
      {"drive letter", {"C:/boese.txt", "x"}, "Laufwerk"},
      {"Unix symbolic link", {"link", "/etc/passwd", 3 << 8, 0120777u << 16}, "ist ein Link"},
      {"Unix FIFO", {"pipe", "", 3 << 8, 0010644u << 16}, "ist ein Link"},
      {"Windows reparse point", {"junction", "", 0, 0x410}, "ist ein Link"},
      {"encrypted", {"geheim.txt", "x", 3 << 8, 0100644u << 16, 1}, "ist verschluesselt"},
      {"bzip2", {"b.txt", "x", 3 << 8, 0100644u << 16, 0, 12}, "Kompressionsverfahren 12"},
      {"name not marked as UTF-8",
       {"gr\xc3\xb6\xc3\x9f"
        "e.txt",
        "x"},
       "nicht als UTF-8"},
      {"same name twice", {"Gut.TXT", "x"}, "Name kommt zweimal vor"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string archive = ZipBuilder().file("gut.txt", "gut").add(c.entry).bytes();
    std::string error = unpack_error(archive, dir.path());
    EXPECT_NE(error.find("Setup-Payload ist beschaedigt: Eintrag"), std::string::npos) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.what;
  }
  // A name marked as UTF-8 is fine.
  TempDir dir;
  unpack_payload_archive(ZipBuilder()
                             .add({"gr\xc3\xb6\xc3\x9f"
                                   "e.txt",
                                   "x", 3 << 8, 0100644u << 16, 0x800})
                             .bytes(),
                         dir.path());
  EXPECT_EQ(read_file(dir.path() / "gr\xc3\xb6\xc3\x9f"
                                   "e.txt"),
            "x");
}

TEST(PayloadArchive, DamagedArchivesAreRefused) {
  const std::string good = ZipBuilder().file("a.txt", "Inhalt A").file("b.txt", "Inhalt B").bytes();
  std::string wrong_data = good;
  wrong_data[wrong_data.find("Inhalt B")] = 'X';
  const std::vector<std::tuple<const char*, std::string, const char*>> cases = {
      {"no archive", "just text, no archive at all", "kein ZIP-Archiv"},
      {"empty", "", "kein ZIP-Archiv"},
      {"cut in the directory", good.substr(0, good.size() - 30), "kein ZIP-Archiv"},
      {"cut before the directory", good.substr(40), "ausserhalb"},
      {"changed data", wrong_data, "Pruefsumme stimmt nicht"},
  };
  for (const auto& [what, archive, message] : cases) {
    TempDir dir;
    std::string error = unpack_error(archive, dir.path());
    EXPECT_NE(error.find("Setup-Payload ist beschaedigt: "), std::string::npos) << what;
    EXPECT_NE(error.find(message), std::string::npos) << what << ": " << error;
  }
}

TEST(SetupFiles, CommandFilesAndTextFilesHaveTheirExactBytes) {
  TempDir dir;
  olvara::setup::write_text(dir.path() / "neu" / "README.txt", "Zeile\r\n");
  EXPECT_EQ(read_file(dir.path() / "neu" / "README.txt"), "\xEF\xBB\xBFZeile\r\n");

  // Without shell shortcuts (as here) a shortcut becomes a command file: no
  // byte-order mark, which cmd.exe would take for part of "@echo off".
  olvara::setup::create_shortcut(dir.path() / "Menue" / "Webseite.lnk", "C:\\Windows\\explorer.exe",
                                 "https://example.invalid/", "C:\\Ziel", "C:\\Ziel\\x.exe", "");
  olvara::setup::create_shortcut(dir.path() / "Menue" / "Ohne.lnk", "C:\\Programme\\x.exe", "", "",
                                 "", "");
  EXPECT_FALSE(fs::exists(dir.path() / "Menue" / "Webseite.lnk"));
  EXPECT_EQ(read_file(dir.path() / "Menue" / "Webseite.cmd"),
            "@echo off\r\n\"C:\\Windows\\explorer.exe\" https://example.invalid/\r\npause\r\n");
  EXPECT_EQ(read_file(dir.path() / "Menue" / "Ohne.cmd"),
            "@echo off\r\n\"C:\\Programme\\x.exe\"\r\npause\r\n");
}

TEST(SetupServices, RegistryStandInKeepsValuesPerKeyAndDeletesWholeKeys) {
  TempDir dir;
  olvara::platform::set_env("OLVARA_USER_REGISTRY_FILE", (dir.path() / "registry.json").string());
  using namespace olvara::platform;
  EXPECT_FALSE(user_registry_string("Software\\A", "x"));
  set_user_registry_string("Software\\A", "x", "1");
  set_user_registry_string("Software\\A", "y", "2");
  set_user_registry_string("Software\\A", "x", "3");  // overwritten in place
  set_user_registry_string("Software\\A\\Unter", "z", "4");
  set_user_registry_string("Software\\AB", "w", "5");
  EXPECT_EQ(user_registry_string("Software\\A", "x"), "3");
  EXPECT_EQ(user_registry_string("Software\\A", "y"), "2");
  EXPECT_TRUE(delete_user_registry_key("Software\\A"));
  EXPECT_FALSE(user_registry_key_exists("Software\\A"));
  EXPECT_FALSE(user_registry_key_exists("Software\\A\\Unter"));
  EXPECT_EQ(user_registry_string("Software\\AB", "w"), "5");  // not below A
  EXPECT_FALSE(delete_user_registry_key("Software\\A"));
  olvara::platform::set_env("OLVARA_USER_REGISTRY_FILE", std::nullopt);
}

TEST(SetupServices, TreesAreCopiedWithTimesAndDeletedWithoutFollowingLinks) {
  TempDir dir;
  const fs::path from = dir.path() / "von";
  write_file(from / "a" / "b.txt", "b");
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(from / "a" / "b.txt", old_time);
  const fs::path to = dir.path() / "nach";
  write_file(to / "a" / "b.txt", "alt");
  fs::permissions(to / "a" / "b.txt", fs::perms::owner_read);  // read-only: replaced all the same
  olvara::platform::copy_tree(from, to);
  EXPECT_EQ(read_file(to / "a" / "b.txt"), "b");
  EXPECT_EQ(fs::last_write_time(to / "a" / "b.txt"), old_time);

  // A link inside the tree goes, what it points at stays.
  const fs::path outside = dir.path() / "draussen";
  write_file(outside / "wichtig.txt", "bleibt");
  fs::create_directory_symlink(outside, to / "verweis");
  fs::create_symlink(outside / "wichtig.txt", to / "datei-verweis");
  olvara::platform::remove_tree(to);
  EXPECT_FALSE(fs::exists(to));
  EXPECT_EQ(read_file(outside / "wichtig.txt"), "bleibt");

  EXPECT_TRUE(olvara::platform::same_file(from / "a" / "b.txt", from / "a" / ".." / "a" / "b.txt"));
  EXPECT_FALSE(olvara::platform::same_file(from / "a" / "b.txt", outside / "wichtig.txt"));
  EXPECT_FALSE(olvara::platform::same_file(from / "fehlt", from / "fehlt"));
}

// One PowerShell statement from `token` on: its line and the lines that a
// trailing backtick continues; empty when the token is missing.
std::string powershell_statement(const std::string& script, const std::string& token) {
  std::size_t start = script.find(token);
  if (start == std::string::npos) return {};
  std::size_t end = start;
  for (;;) {
    end = script.find('\n', end);
    if (end == std::string::npos) return script.substr(start);
    std::size_t last = end;
    while (last > start && (script[last - 1] == '\r' || script[last - 1] == ' ')) --last;
    if (script[last - 1] != '`') return script.substr(start, end - start);
    ++end;
  }
}

// The scripts and the manual rely on names of the batch; they must match it.
TEST(PayloadFiles, ScriptsAndManualUseTheBatchsRealNamesAndOptions) {
  const fs::path payload = fs::path(OLVARA_SOURCE_DIR) / "payload";
  for (const auto& entry : fs::directory_iterator(payload)) {
    const std::string text = read_file(entry.path());
    // PowerShell 5 reads files without a byte-order mark in the ANSI code page.
    for (unsigned char c : text) ASSERT_LT(c, 0x80) << entry.path() << " is not plain ASCII";
  }
  const std::string task = read_file(payload / "olvara_batch_task.ps1");
  const std::string install = read_file(payload / "install_olvara_daily_task.ps1");
  const std::string diagnose = read_file(payload / "diagnose_starten.cmd");
  const std::string manual = read_file(payload / "olvara_log_batch_dokumentation.html");
  EXPECT_NE(task.find("\"dist\\OlvaraLogBatchSilent.exe\""), std::string::npos);
  EXPECT_NE(task.find("-ArgumentList \"--scheduled-task\""), std::string::npos);
  EXPECT_NE(task.find("[switch]$SelfTest"), std::string::npos);
  // A failed start or wait must not end the wrapper with 0: errors stop the
  // script, the start sits in a try whose catch reports and exits with 1.
  const std::size_t stop = task.find("$ErrorActionPreference = \"Stop\"");
  const std::size_t start = task.find("Start-Process -FilePath $Batch");
  ASSERT_NE(start, std::string::npos);
  EXPECT_LT(stop, start) << "errors must stop the wrapper before it starts the batch";
  const std::size_t try_at = task.rfind("try {", start);
  const std::size_t catch_at = task.find("} catch {", start);
  ASSERT_NE(try_at, std::string::npos);
  ASSERT_NE(catch_at, std::string::npos);
  EXPECT_EQ(task.find("} catch {", try_at), catch_at) << "Start-Process and the wait share one try";
  EXPECT_EQ(task.find("\n}", try_at), catch_at - 1) << "the try block is not closed before";
  EXPECT_LT(task.find("WaitForExit()", start), catch_at);
  const std::string catch_body = task.substr(catch_at, task.find("\n}", catch_at) - catch_at);
  EXPECT_NE(catch_body.find("Fail \"OLVARA Log Batch konnte nicht gestartet"), std::string::npos)
      << catch_body;
  const std::size_t fail_at = task.find("function Fail([string]$Reason) {");
  ASSERT_NE(fail_at, std::string::npos);
  const std::string fail_body = task.substr(fail_at, task.find("\n}", fail_at) - fail_at);
  EXPECT_NE(fail_body.find("Write-Host $line"), std::string::npos) << fail_body;
  EXPECT_NE(fail_body.find("exit 1\r"), std::string::npos) << "Fail ends the wrapper with 1";
  // The run log is UTF-8: Add-Content and Out-File of PowerShell 5.1 would
  // write the ANSI code page (or UTF-16) into it, so Fail appends the bytes
  // itself, UTF-8 without a byte-order mark.
  EXPECT_NE(fail_body.find("$utf8 = New-Object System.Text.UTF8Encoding $false\r"),
            std::string::npos)
      << fail_body;
  EXPECT_NE(fail_body.find("[System.IO.File]::AppendAllText($log, $line + \"`r`n\", $utf8)"),
            std::string::npos)
      << fail_body;
  for (const char* cmdlet : {"Add-Content -", "Out-File ", "Set-Content -", ">> "}) {
    EXPECT_EQ(task.find(cmdlet), std::string::npos) << cmdlet;
  }
  EXPECT_EQ(task.find("exit $process.ExitCode"), std::string::npos) << "unguarded exit code";
  EXPECT_NE(task.find("if ($null -eq $code)"), std::string::npos);
  // The self-test looks at what the run needs, not only at files.
  EXPECT_NE(task.find("\"dist\\" OLVARA_PROMPT_STEM ".dll\""), std::string::npos);
  EXPECT_NE(task.find("& (Join-Path $InstallDir \"dist\\OlvaraLogBatch.exe\") --help"),
            std::string::npos);
  EXPECT_NE(task.find("$helpCode = $LASTEXITCODE"), std::string::npos);
  EXPECT_NE(task.find("($task.Actions | ForEach-Object { $_.Arguments })"), std::string::npos);
  EXPECT_NE(task.find("$arguments.IndexOf(\"`\"$Wrapper`\"\""), std::string::npos)
      << "the registered action must name this installation's wrapper";
  EXPECT_NE(task.find("$Wrapper = Join-Path $InstallDir \"olvara_batch_task.ps1\""),
            std::string::npos);

  // The task: hidden and non-interactive, on battery too, start time read
  // the same in every culture.
  const std::string action = powershell_statement(install, "New-ScheduledTaskAction");
  EXPECT_NE(action.find("-NonInteractive"), std::string::npos) << action;
  EXPECT_NE(action.find("-WindowStyle Hidden"), std::string::npos) << action;
  EXPECT_NE(action.find("-File `\"$Wrapper`\""), std::string::npos) << action;
  const std::string settings = powershell_statement(install, "New-ScheduledTaskSettingsSet");
  EXPECT_NE(settings.find("-AllowStartIfOnBatteries"), std::string::npos) << settings;
  EXPECT_NE(settings.find("-DontStopIfGoingOnBatteries"), std::string::npos) << settings;
  const std::string parse = powershell_statement(install, "[datetime]::ParseExact(");
  EXPECT_NE(parse.find("[Globalization.CultureInfo]::InvariantCulture)"), std::string::npos)
      << parse;
  EXPECT_NE(install.find("Join-Path $InstallDir \"olvara_batch_task.ps1\""), std::string::npos);
  EXPECT_NE(install.find("Register-ScheduledTask"), std::string::npos);
  EXPECT_NE(install.find("-Force"), std::string::npos);
  EXPECT_NE(install.find("[timespan]\"05:30\""), std::string::npos);
  EXPECT_NE(install.find("[timespan]\"08:30\""), std::string::npos);
  // On request Monday to Friday only, to match "task_weekdays" of the batch.
  EXPECT_NE(install.find("[switch]$MondayToFriday"), std::string::npos);
  const std::string weekly = powershell_statement(install, "New-ScheduledTaskTrigger -Weekly");
  EXPECT_NE(weekly.find("-DaysOfWeek Monday, Tuesday, Wednesday, Thursday, Friday"),
            std::string::npos)
      << weekly;
  EXPECT_NE(install.find("'  \"task_weekdays\": [\"Mo\", \"Di\", \"Mi\", \"Do\", \"Fr\"]'"),
            std::string::npos);
  EXPECT_NE(diagnose.find("\"%~dp0dist\\OlvaraLogBatch.exe\" --diagnose\r\n"), std::string::npos);
  EXPECT_EQ(diagnose.find('\n'), diagnose.find("\r\n") + 1) << "cmd.exe needs CR LF";

  // The batch has the options the scripts pass.
  auto help = olvara::platform::run_and_capture({OLVARA_BATCH_PROGRAM, "--help"},
                                                olvara::platform::Seconds(60));
  ASSERT_EQ(help.exit_code, 0) << help.output;
  EXPECT_NE(help.output.find("--scheduled-task"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("--diagnose"), std::string::npos) << help.output;

  // Every file and folder name the manual tells about is one the programs use.
  std::string sources;
  for (const char* folder : {"batch", "core", "setup"}) {
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::path(OLVARA_SOURCE_DIR) / folder)) {
      if (entry.is_regular_file()) sources += read_file(entry.path());
    }
  }
  const std::regex file_name(R"(<code>((olvara_|browser-profile|installed-)[a-z_.-]+)</code>)");
  int checked = 0;
  for (std::sregex_iterator it(manual.begin(), manual.end(), file_name), end; it != end; ++it) {
    std::string name = (*it)[1];
    if (name.find('.') != std::string::npos) name = name.substr(0, name.rfind('.'));  // stem
    EXPECT_NE(sources.find("\"" + name), std::string::npos)
        << name << " is not used by the programs";
    ++checked;
  }
  EXPECT_GE(checked, 12);
  EXPECT_NE(sources.find("\"" OLVARA_PROMPT_STEM "\""), std::string::npos)
      << "the self-test names the credential module the batch loads";
}

TEST(SetupCommandLine, OptionsAbbreviateAndBadOnesEndWithUsageErrors) {
  TempDir dir;
  using olvara::platform::set_env;
  set_env("OLVARA_USER_REGISTRY_FILE", (dir.path() / "registry.json").string());
  set_env("APPDATA", (dir.path() / "roaming").string());
  set_env("LOCALAPPDATA", std::nullopt);
  // The default folder is worked out first: even the help needs LOCALAPPDATA.
  EXPECT_EQ(olvara::setup::main({"OlvaraLogsSetup", "--help"}), 1);

  set_env("LOCALAPPDATA", (dir.path() / "local").string());
  const std::string other = (dir.path() / "anderswo").string();
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"--help"}, 0},
      {{"--h"}, 0},
      {{"-h", "--bogus"}, 0},
      {{"--bogus"}, 2},
      {{"--install-dir"}, 2},
      {{"--install-dir", "--quiet"}, 2},
      {{"--quiet=ja"}, 2},
      {{"ordner"}, 2},
      // Abbreviated: an uninstall of a folder without the marker leaves it.
      {{"--un", "--inst=" + other, "--qu"}, 0},
      {{"--uninstall", "--install-dir", other, "--quiet"}, 0},
  };
  for (const auto& [args, code] : cases) {
    std::vector<std::string> all = {"OlvaraLogsSetup"};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_EQ(olvara::setup::main(all), code) << args.front();
  }
  EXPECT_FALSE(fs::exists(other));
  for (const char* name : {"OLVARA_USER_REGISTRY_FILE", "APPDATA", "LOCALAPPDATA"}) {
    set_env(name, std::nullopt);
  }
}

// The names the uninstaller removes as secrets and profiles are the programs' own.
TEST(SetupUninstall, SecretsAndProfilesAreTheNamesThePrograms) {
  using olvara::setup::BROWSER_PROFILE_FOLDER_NAMES;
  using olvara::setup::SECRET_FILE_NAMES;
  EXPECT_EQ(SECRET_FILE_NAMES[0], olvara::batch::CREDENTIAL_FILE_NAME);
  EXPECT_EQ(SECRET_FILE_NAMES[1], olvara::batch::SMTP_CREDENTIAL_FILE_NAME);
  EXPECT_EQ(BROWSER_PROFILE_FOLDER_NAMES[0], olvara::batch::BATCH_RUN_PROFILE_DIR_NAME);
  EXPECT_EQ(BROWSER_PROFILE_FOLDER_NAMES[1], olvara::batch::BATCH_FALLBACK_PROFILE_DIR_NAME);
  EXPECT_EQ(BROWSER_PROFILE_FOLDER_NAMES[2], olvara::core::DEFAULT_PROFILE_DIR_NAME);
}

TEST(SetupUninstall, SizesAreShownWithADecimalComma) {
  const std::vector<std::pair<std::uint64_t, const char*>> cases = {
      {0, "0 Bytes"},
      {1, "1 Byte"},
      {1023, "1023 Bytes"},
      {1024, "1,0 KB"},
      {1536, "1,5 KB"},
      {1024 * 1024 - 1, "1,0 MB"},  // 1023,999 KB rounds up to the next unit
      {10 * 1024 * 1024 + 300 * 1024, "10,3 MB"},
      {5ull << 30, "5,0 GB"},
      {3ull << 50, "3072,0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(olvara::setup::size_text(bytes), text) << bytes;
}

namespace {

// An installation in the default folder of a test's own LOCALAPPDATA, made
// by hand as an installation leaves it, with the programs' data beside it.
class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using olvara::platform::set_env;
    set_env("OLVARA_USER_REGISTRY_FILE", (dir_.path() / "registry.json").string());
    set_env("APPDATA", (dir_.path() / "roaming").string());
    set_env("LOCALAPPDATA", (dir_.path() / "local").string());
    olvara::platform::set_user_registry_string(kAppKey, "InstallDir", target().string());
    olvara::platform::set_user_registry_string(kUninstallKey, "DisplayName", "OLVARA Log Batch");
    write_file(menu() / "Deinstallieren.cmd", "x");
  }
  void TearDown() override {
    for (const char* name : {"OLVARA_USER_REGISTRY_FILE", "APPDATA", "LOCALAPPDATA"}) {
      olvara::platform::set_env(name, std::nullopt);
    }
  }

  fs::path target() const {
    return dir_.path() / "local" / "Programs" / "QuinmereSoftware" / "OlvaraLogs";
  }
  fs::path menu() const {
    return dir_.path() / "roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
           "QuinmereSoftware" / "OlvaraLogs";
  }

  // What an installation put there: the payload's entries as the list names
  // them (one of an earlier version among them), the program, the marker.
  // The list also holds names that would leave the folder; with `created`,
  // it says that the setup made the folder.
  void install_by_hand(const fs::path& folder, bool created = false) const {
    write_file(folder / "dist" / "OlvaraLogBatch.exe", "exe");
    write_file(folder / "quellcode" / "batch" / "main.cpp", "int main() {}");
    write_file(folder / "olvara_log_batch_dokumentation.html", "<html>");
    write_file(folder / "alte_version.txt", "alt");
    write_file(folder / "OlvaraLogsSetup.exe", "setup");
    write_file(folder / "installed-version.txt", "2026.05.23\r\n");
    write_file(
        folder / "installed-files.txt",
        std::string(created ? ":ordner-vom-setup-angelegt\r\n" : "") +
            "alte_version.txt\r\ndist\r\nolvara_log_batch_dokumentation.html\r\nquellcode\r\n"
            "../draussen\r\n..\r\n\r\nC:\\x\r\n");
  }

  // What the programs keep there: secrets and profiles go, data stays.
  void add_program_files(const fs::path& folder) const {
    for (const auto& [name, bytes] : kSecrets) write_file(folder / name, bytes);
    write_file(folder / "browser-profile-batch" / "Default" / "Cookies", "sitzung");
    write_file(
        folder / "browser-profile-batch-runs" / "run-20260501-050000-42" / "Default" / "Cookies",
        "sitzung");
    write_file(folder / "browser-profile-playwright" / "Default" / "Preferences", "{}");
    for (const auto& [name, bytes] : kData) write_file(folder / name, bytes);
  }

  std::pair<int, std::string> uninstall(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"OlvaraLogsSetup", "--uninstall"};
    args.insert(args.end(), more.begin(), more.end());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = olvara::setup::main(args);
    std::string out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    return {code, out};
  }

  void expect_installation_and_secrets_gone(const fs::path& folder) const {
    for (const char* name :
         {"dist", "quellcode", "olvara_log_batch_dokumentation.html", "alte_version.txt",
          "OlvaraLogsSetup.exe", "installed-version.txt", "installed-files.txt",
          "browser-profile-batch", "browser-profile-batch-runs", "browser-profile-playwright"}) {
      EXPECT_FALSE(olvara::platform::entry_exists(folder / name)) << name;
    }
    for (const auto& [name, bytes] : kSecrets) EXPECT_FALSE(fs::exists(folder / name)) << name;
    EXPECT_FALSE(fs::exists(menu()));
    EXPECT_FALSE(olvara::platform::user_registry_key_exists(kAppKey));
    EXPECT_FALSE(olvara::platform::user_registry_key_exists(kUninstallKey));
  }

  inline static const std::string kAppKey = "Software\\QuinmereSoftware\\OlvaraLogs";
  inline static const std::string kUninstallKey =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OlvaraLogs";
  inline static const std::vector<std::pair<std::string, std::string>> kSecrets = {
      {"olvara_login_credentials.dpapi.json", "{\"version\": 1}"},
      {"olvara_login_credentials.dpapi.json.tmp", "{\"version\": 1"},
      {"olvara_smtp_zugang.dpapi.json", "{\"version\": 1}"},
  };
  inline static const std::vector<std::pair<std::string, std::string>> kData = {
      {"Paket-1 [123456]/access_2026-05-01.log.gz", "log"},
      {"Paket-1 [123456]/olvara_statistik.json", "{}"},
      {"archive/Paket-2 [654321]/access_2026-04-30.log", "log"},
      {"olvara_batch_history.jsonl", "{}\n"},
      {"olvara_batch_report.json", "{}"},
      {"olvara_benachrichtigung.json", "{}"},
  };
  TempDir dir_;
};

}  // namespace

TEST_F(UninstallTest, KeepsTheDataAndRemovesWhatTheInstallationPutThereWithSecretsAndProfiles) {
  install_by_hand(target());
  add_program_files(target());
  write_file(target().parent_path() / "draussen", "bleibt");  // named "../draussen" in the list

  auto [code, out] = uninstall();
  ASSERT_EQ(code, 0) << out;
  expect_installation_and_secrets_gone(target());
  for (const auto& [name, bytes] : kData) EXPECT_EQ(read_file(target() / name), bytes) << name;
  EXPECT_EQ(read_file(target().parent_path() / "draussen"), "bleibt");
  const std::string note = read_file(target() / "OLVARA_DATEN_LIESMICH.txt");
  EXPECT_TRUE(
      note.starts_with("\xEF\xBB\xBF"
                       "Dieser Ordner enthaelt die Daten von OLVARA Log Batch"))
      << note;
  EXPECT_NE(note.find("\r\n  OlvaraLogsSetup.exe --uninstall --remove-data\r\n"), std::string::npos)
      << note;
  // The size is that of the data, with the note (in the folder when it is measured).
  const std::string expected_start =
      "OLVARA Log Batch wurde deinstalliert.\n\nDie Daten (Paketordner mit Logdateien, Archiv, "
      "Laufhistorie, Statistik, Berichte) sind erhalten geblieben im Ordner\n" +
      target().string() + "\n(";
  EXPECT_TRUE(out.starts_with(expected_start)) << out;
  EXPECT_TRUE(
      out.ends_with(").\n\nWer sie nicht mehr braucht, loescht diesen Ordner von Hand "
                    "oder mit dem Setup:\nOlvaraLogsSetup.exe --uninstall --remove-data\n"))
      << out;
  std::uint64_t size = note.size();
  for (const auto& [name, bytes] : kData) size += bytes.size();
  EXPECT_NE(out.find("\n(" + olvara::setup::size_text(size) + ").\n"), std::string::npos) << out;

  // Once more: nothing else goes; the note keeps the folder known as ours.
  std::tie(code, out) = uninstall({"--quiet"});
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(out, "");
  for (const auto& [name, bytes] : kData) EXPECT_EQ(read_file(target() / name), bytes) << name;

  // --remove-data then removes the whole folder.
  std::tie(code, out) = uninstall({"--remove-data"});
  ASSERT_EQ(code, 0) << out;
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(out, "OLVARA Log Batch wurde deinstalliert.\n\nDer Ordner\n" + target().string() +
                     "\nwurde mit allen Daten geloescht.\n");
  EXPECT_EQ(read_file(target().parent_path() / "draussen"), "bleibt");
}

TEST_F(UninstallTest, AnInstallationWithoutDataLeavesNoFolder) {
  install_by_hand(target());
  auto [code, out] = uninstall();
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(out, "OLVARA Log Batch wurde deinstalliert.\n");
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_TRUE(fs::is_directory(target().parent_path()));
  expect_installation_and_secrets_gone(target());
}

TEST_F(UninstallTest, RemoveDataDeletesTheWholeMarkedFolderOnlyAndNeedsUninstall) {
  // A folder of its own choice, with the data: all of it goes.
  const fs::path other = dir_.path() / "anderswo";
  install_by_hand(other, true);
  add_program_files(other);
  auto [code, out] = uninstall({"--install-dir", other.string(), "--remove-data", "--quiet"});
  ASSERT_EQ(code, 0) << out;
  EXPECT_FALSE(fs::exists(other));
  expect_installation_and_secrets_gone(other);

  // Kept data names the folder in the command that removes it.
  install_by_hand(other, true);
  add_program_files(other);
  std::tie(code, out) = uninstall({"--install-dir", other.string(), "--quiet"});
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(read_file(other / "OLVARA_DATEN_LIESMICH.txt")
                .find("OlvaraLogsSetup.exe --uninstall --remove-data --install-dir \"" +
                      other.string() + "\"\r\n"),
            std::string::npos);

  // A folder that no installation marked is never deleted: with --remove-data
  // that is an error, before anything is done.
  const fs::path foreign = dir_.path() / "fremd";
  write_file(foreign / "dist" / "OlvaraLogBatch.exe", "exe");
  write_file(foreign / "eigenes.txt", "bleibt");
  write_file(menu() / "Deinstallieren.cmd", "x");
  olvara::platform::set_user_registry_string(kAppKey, "InstallDir", foreign.string());
  std::tie(code, out) = uninstall({"--install-dir", foreign.string(), "--remove-data", "--quiet"});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "Der Ordner " + foreign.string() +
                     " wurde nicht geloescht: er enthaelt weder installed-version.txt noch "
                     "OLVARA_DATEN_LIESMICH.txt und ist daher keine Installation von OLVARA Log "
                     "Batch.\n");
  EXPECT_EQ(read_file(foreign / "eigenes.txt"), "bleibt");
  EXPECT_EQ(read_file(foreign / "dist" / "OlvaraLogBatch.exe"), "exe");
  EXPECT_TRUE(fs::exists(menu() / "Deinstallieren.cmd"));
  EXPECT_TRUE(olvara::platform::user_registry_key_exists(kAppKey));
  // Without --remove-data it is left alone without an error.
  std::tie(code, out) = uninstall({"--install-dir", foreign.string(), "--quiet"});
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(read_file(foreign / "dist" / "OlvaraLogBatch.exe"), "exe");

  // --remove-data alone would install: a usage error.
  testing::internal::CaptureStderr();
  EXPECT_EQ(olvara::setup::main({"OlvaraLogsSetup", "--remove-data"}), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "argument --remove-data: only allowed with --uninstall"),
            std::string::npos);
}

namespace {

// Sets or clears the immutable flag of a file: not even root can delete it
// then, as Windows cannot delete a file that another program holds open.
bool set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// HOME for the time of a test.
class HomeForTest {
 public:
  explicit HomeForTest(const fs::path& home) : saved_(olvara::platform::get_env("HOME")) {
    olvara::platform::set_env("HOME", home.string());
  }
  ~HomeForTest() { olvara::platform::set_env("HOME", saved_); }
  HomeForTest(const HomeForTest&) = delete;
  HomeForTest& operator=(const HomeForTest&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace

// --remove-data deletes a folder whole only where it cannot hold other
// files: one the setup made that is no user or system folder. Elsewhere it
// is refused before anything is done, and the keep-data uninstall names the
// folder for removal by hand instead of offering it.
TEST_F(UninstallTest, RemoveDataIsRefusedForFoldersThatMayHoldOtherFiles) {
  HomeForTest home(dir_.path() / "home");
  const std::string shell_folder = "er ist ein Benutzer- oder Systemordner oder enthaelt einen";
  const std::string not_made =
      "ihn hat nicht das Setup angelegt, er kann also auch fremde Dateien enthalten";
  const struct {
    fs::path folder;
    bool created;  // as the list of the first installation says
    std::string reason;
  } cases[] = {
      {dir_.path() / "eigener Ordner", false, not_made},
      {dir_.path() / "home" / "Documents", true, shell_folder},
      {dir_.path() / "home", true, shell_folder},
      {dir_.path() / "local", true, shell_folder},  // LOCALAPPDATA itself
      {dir_.path() / "local" / "Programs", true, shell_folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    install_by_hand(c.folder, c.created);
    add_program_files(c.folder);
    write_file(c.folder / "eigene Notizen.txt", "bleibt");
    write_file(menu() / "Deinstallieren.cmd", "x");
    olvara::platform::set_user_registry_string(kAppKey, "InstallDir", c.folder.string());
    const std::vector<std::string> remove_data = {"--install-dir", c.folder.string(),
                                                  "--remove-data", "--quiet"};

    auto [code, out] = uninstall(remove_data);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, "Der Ordner " + c.folder.string() + " wurde nicht geloescht: " + c.reason +
                       ". Nichts wurde geaendert. Ohne --remove-data entfernt das Setup die "
                       "Installation und laesst die Daten im Ordner; sie sind dann von Hand zu "
                       "loeschen.\n");
    EXPECT_TRUE(fs::exists(c.folder / "installed-version.txt"));
    EXPECT_TRUE(fs::exists(c.folder / "dist" / "OlvaraLogBatch.exe"));
    EXPECT_TRUE(fs::exists(menu() / "Deinstallieren.cmd"));
    EXPECT_TRUE(olvara::platform::user_registry_key_exists(kAppKey));

    std::tie(code, out) = uninstall({"--install-dir", c.folder.string()});
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out.find("--remove-data"), std::string::npos) << out;
    EXPECT_TRUE(
        out.ends_with("Wer sie nicht mehr braucht, loescht sie von Hand; den ganzen "
                      "Ordner loescht das Setup nicht: " +
                      c.reason + ".\n"))
        << out;
    const std::string note = read_file(c.folder / "OLVARA_DATEN_LIESMICH.txt");
    EXPECT_TRUE(
        note.starts_with("\xEF\xBB\xBF"
                         "Dieser Ordner enthaelt unter anderem die Daten"))
        << note;
    EXPECT_EQ(note.find("--remove-data"), std::string::npos) << note;
    EXPECT_NE(note.find(c.reason), std::string::npos) << note;
    EXPECT_FALSE(fs::exists(c.folder / "dist"));
    EXPECT_EQ(read_file(c.folder / "eigene Notizen.txt"), "bleibt");

    // The note does not make the folder one that may go whole.
    std::tie(code, out) = uninstall(remove_data);
    EXPECT_EQ(code, 1) << out;
    EXPECT_EQ(read_file(c.folder / "eigene Notizen.txt"), "bleibt");
  }

  // A folder the setup made keeps that knowledge in the note; its name ends
  // in a backslash, which the command doubles so that it does not escape the
  // closing quote.
  const fs::path made = dir_.path() / "gemacht\\";
  install_by_hand(made, true);
  add_program_files(made);
  auto [code, out] = uninstall({"--install-dir", made.string(), "--quiet"});
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(read_file(made / "OLVARA_DATEN_LIESMICH.txt")
                .find("OlvaraLogsSetup.exe --uninstall --remove-data --install-dir \"" +
                      made.string() + "\\\"\r\n"),
            std::string::npos);
  std::tie(code, out) = uninstall({"--install-dir", made.string(), "--remove-data", "--quiet"});
  EXPECT_EQ(code, 0) << out;
  EXPECT_FALSE(fs::exists(made));
}

// What cannot be deleted is named, the marker and the list stay so that a
// later uninstall finds the folder, and a login or a browser profile left
// behind makes the uninstall fail; the Start menu and the registry keys go
// all the same.
TEST_F(UninstallTest, WhatCannotBeDeletedIsNamedAndAHeldSecretFailsTheUninstall) {
  const struct {
    fs::path held;      // within the folder
    std::string entry;  // the name the uninstall removes
    bool with_data;
    int exit_code;
    std::string warning;  // empty: none
  } cases[] = {
      {"olvara_login_credentials.dpapi.json", "olvara_login_credentials.dpapi.json", true, 1,
       "\nGespeicherte Zugangsdaten: olvara_login_credentials.dpapi.json"},
      {fs::path("browser-profile-batch") / "Default" / "Cookies", "browser-profile-batch", true, 1,
       "\nBrowserprofil mit Sitzungsdaten des Portals: browser-profile-batch"},
      {fs::path("dist") / "OlvaraLogBatch.exe", "dist", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    install_by_hand(target());
    if (c.with_data) {
      add_program_files(target());
    } else {
      write_file(target() / c.held, "gehalten");
    }
    write_file(menu() / "Deinstallieren.cmd", "x");
    olvara::platform::set_user_registry_string(kAppKey, "InstallDir", target().string());
    if (!set_immutable(target() / c.held, true)) GTEST_SKIP() << "no immutable files here";

    auto [code, out] = uninstall();
    set_immutable(target() / c.held, false);
    EXPECT_EQ(code, c.exit_code) << out;
    EXPECT_NE(out.find("\n\nNicht geloescht werden konnte (in Gebrauch?) im Ordner\n" +
                       target().string() + ":\n  " + c.entry + "\n"),
              std::string::npos)
        << out;
    if (c.warning.empty()) {
      EXPECT_EQ(out.find("ACHTUNG"), std::string::npos) << out;
    } else {
      EXPECT_TRUE(
          out.ends_with("\n\nACHTUNG: Diese vertraulichen Daten sind noch vorhanden und "
                        "muessen von Hand geloescht werden:" +
                        c.warning + "\n"))
          << out;
    }
    EXPECT_TRUE(fs::exists(target() / "installed-version.txt"));
    EXPECT_TRUE(fs::exists(target() / "installed-files.txt"));
    EXPECT_FALSE(fs::exists(target() / "olvara_smtp_zugang.dpapi.json"));
    EXPECT_FALSE(fs::exists(menu()));
    EXPECT_FALSE(olvara::platform::user_registry_key_exists(kAppKey));

    // Once the file is free, the next uninstall finishes the work.
    std::tie(code, out) = uninstall({"--quiet"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_FALSE(olvara::platform::entry_exists(target() / c.entry));
    EXPECT_FALSE(fs::exists(target() / "installed-version.txt"));
    EXPECT_EQ(fs::exists(target()), c.with_data);
    olvara::platform::remove_tree_best_effort(target());
  }
}

// An installation cut off before its marker is still uninstalled by its
// list, and a list that an editor saved with a byte-order mark keeps its
// first name.
TEST_F(UninstallTest, TheListAloneMakesAnInstallationAndItsFirstNameSurvivesAByteOrderMark) {
  const struct {
    const char* name;
    bool marker;
    std::string list_start;
  } cases[] = {
      {"cut off before the marker", false, ""},
      {"list with a byte-order mark", true, "\xEF\xBB\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_by_hand(target());
    add_program_files(target());
    if (!c.marker) fs::remove(target() / "installed-version.txt");
    write_file(target() / "installed-files.txt",
               c.list_start +
                   "alte_version.txt\r\ndist\r\nolvara_log_batch_dokumentation.html\r\n"
                   "quellcode\r\n");

    auto [code, out] = uninstall({"--quiet"});
    EXPECT_EQ(code, 0) << out;
    expect_installation_and_secrets_gone(target());
    for (const auto& [name, bytes] : kData) EXPECT_EQ(read_file(target() / name), bytes) << name;
    EXPECT_TRUE(fs::exists(target() / "OLVARA_DATEN_LIESMICH.txt"));
    olvara::platform::remove_tree_best_effort(target());
  }
}
