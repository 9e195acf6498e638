/*
 * Checks how default folders and the browser are found, how path texts are expanded and rewritten,
 * and how command lines are read. The folder and browser tests build small trees under the
 * temporary folder and point environment variables at them, so the results do not depend on the
 * machine. EnvGuard puts those variables back when a test's scope ends. The path tests work on
 * text alone, and the command line tests look at the returned result, with its exit code and
 * message, because parsing does not end the process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/cli.hpp"
#include "core/defaults.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"

namespace fs = std::filesystem;
using namespace olvara::core;
using olvara::platform::get_env;
using olvara::platform::path_to_utf8;
using olvara::platform::set_env;

namespace {

// Sets environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  // The old value must be read before the new one is set. No value for `value` removes the
  // variable.
  void set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, get_env(name));
    set_env(name, value);
  }
  ~EnvGuard() {
    // Backwards, so that a variable set twice ends with its first saved value, the one from before
    // the test.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set_env(it->first, it->second);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The variable that names the user's home folder.
#ifdef _WIN32
constexpr const char* kHome = "USERPROFILE";
#else
constexpr const char* kHome = "HOME";
#endif

// Returns an existing, empty folder. The caller removes it; what an earlier run with the same
// process number left is cleared here.
fs::path fresh_dir(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() /
      ("olvara-test-" + name + "-" + std::to_string(olvara::platform::current_process_id()));
  olvara::platform::remove_tree(dir);
  fs::create_directories(dir);
  return dir;
}

// The parent folders come first because an output stream does not create them.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

}  // namespace

TEST(Defaults, BaseFolderClimbsOneDistFolder) {
  struct Case {
    const char* exe;
    const char* base;
  } cases[] = {
      {"/D/Tools/OlvaraLogs/dist/OlvaraLogBatch.exe", "/D/Tools/OlvaraLogs"},
      {"/D/Tools/OlvaraLogs/DIST/OlvaraLogBatch.exe", "/D/Tools/OlvaraLogs"},
      {"/D/Tools/OlvaraLogs/Dist/OlvaraLogBatch.exe", "/D/Tools/OlvaraLogs"},
      {"/D/Tools/OlvaraLogs/OlvaraLogBatch.exe", "/D/Tools/OlvaraLogs"},
      {"/D/dist/dist/x.exe", "/D/dist"},
      {"/D/distribution/x.exe", "/D/distribution"},
  };
  // The last folder name is compared as a whole and without regard to case, so "distribution"
  // stays. One level is removed at most: "/D/dist/dist/x.exe" gives "/D/dist".
  for (const auto& c : cases) EXPECT_EQ(base_dir_for_executable(c.exe), fs::path(c.base)) << c.exe;
}

TEST(Defaults, DownloadFolderFallsBackToHome) {
  fs::path home = fresh_dir("home");
  EnvGuard env;
  env.set(kHome, path_to_utf8(home));
  // The home folder exists but has no "Downloads" yet, so home itself is the answer. The same call
  // after creating the folder shows that the result is not remembered.
  EXPECT_EQ(default_download_dir(), home);
  fs::create_directories(home / "Downloads");
  EXPECT_EQ(default_download_dir(), home / "Downloads");
  olvara::platform::remove_tree(home);
}

TEST(Defaults, BrowserPreferenceOrder) {
  fs::path root = fresh_dir("browsers");
  EnvGuard env;
  // These variables must lead into the test tree before the first lookup, or a browser installed
  // on the machine could be found.
  env.set(kHome, path_to_utf8(root / "home"));
  env.set("LOCALAPPDATA", path_to_utf8(root / "local"));
  env.set("ProgramFiles", path_to_utf8(root / "pf"));
  env.set("ProgramFiles(x86)", path_to_utf8(root / "pf86"));
  fs::create_directories(root / "home");

  // Nothing installed: the bare name is left to the system's program search.
  EXPECT_EQ(default_chrome_path(), fs::path("chrome.exe"));

  fs::path chrome = root / "pf" / "Google" / "Chrome" / "Application" / "chrome.exe";
  touch(chrome);
  EXPECT_EQ(default_chrome_path(), chrome);

  fs::path pw = root / "local" / "ms-playwright";
  touch(pw / "chromium-1140" / "chrome-win64" / "chrome.exe");
  // The capital C shows that case is ignored in both the match and the order. By character codes
  // "Chromium-1200" would sort below "chromium-1140" and come second.
  touch(pw / "Chromium-1200" / "chrome-win64" / "chrome.exe");
  fs::create_directories(pw / "chromium-1300");  // no executable: passed over
  touch(pw / "firefox-1400" / "chrome-win64" / "chrome.exe");
  auto candidates = playwright_chromium_candidates();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], pw / "Chromium-1200" / "chrome-win64" / "chrome.exe");
  EXPECT_EQ(candidates[1], pw / "chromium-1140" / "chrome-win64" / "chrome.exe");
  // The installed Chrome is still there, so a Playwright browser takes precedence over it.
  EXPECT_EQ(default_chrome_path(), candidates[0]);

  // Plain character order: "chromium-999" sorts after "chromium-1200".
  touch(pw / "chromium-999" / "chrome-win64" / "chrome.exe");
  // The names first differ at '9' against '1', so 999 wins over 1200 although the number is
  // smaller.
  EXPECT_EQ(default_chrome_path(), pw / "chromium-999" / "chrome-win64" / "chrome.exe");
  olvara::platform::remove_tree(root);
}

TEST(Defaults, ExpandAndNativeText) {
  EnvGuard env;
  env.set(kHome, "/home/olva");
  env.set("LOCALAPPDATA", "C:/Users/olva/AppData/Local");
  // Its value begins with a tilde, so the result "/home/olva/sub" requires variables to be
  // replaced before the tilde is.
  env.set("OLVARA_TILDE", "~/sub");
  env.set("NO_SUCH_VARIABLE", std::nullopt);
  struct Case {
    const char* in;
    const char* expanded;
    const char* native;
  } cases[] = {
      {"%LOCALAPPDATA%\\x", "C:/Users/olva/AppData/Local\\x", "C:\\Users\\olva\\AppData\\Local\\x"},
      {"${LOCALAPPDATA}/x", "C:/Users/olva/AppData/Local/x", "C:\\Users\\olva\\AppData\\Local\\x"},
      {"$LOCALAPPDATA/x", "C:/Users/olva/AppData/Local/x", "C:\\Users\\olva\\AppData\\Local\\x"},
      {"%NO_SUCH_VARIABLE%\\x", "%NO_SUCH_VARIABLE%\\x", "%NO_SUCH_VARIABLE%\\x"},
      {"$NO_SUCH_VARIABLE/x", "$NO_SUCH_VARIABLE/x", "$NO_SUCH_VARIABLE\\x"},
      {"~\\Logs", "/home/olva\\Logs", "\\home\\olva\\Logs"},
      {"~", "/home/olva", "\\home\\olva"},
#ifdef _WIN32
      // "~name" is the folder beside the home folder, joined with the system's separator.
      {"~anna/x", "/home\\anna/x", "\\home\\anna\\x"},
#else
      {"~anna/x", "/home/anna/x", "\\home\\anna\\x"},
#endif
      {"$OLVARA_TILDE", "/home/olva/sub", "\\home\\olva\\sub"},
      {"a~/b", "a~/b", "a~\\b"},
      {"C:/Logs//archive/./", "C:/Logs//archive/./", "C:\\Logs\\archive"},
      {"C:/Logs/../x", "C:/Logs/../x", "C:\\Logs\\..\\x"},
      {"//server/share//x", "//server/share//x", "\\\\server\\share\\x"},
      {"./", "./", "."},
  };
  // Expanding leaves separators alone and keeps unknown variables as written. The native text then
  // also turns slashes into backslashes, merges doubled ones and drops "." parts and the trailing
  // separator, but keeps ".." and the double start of a server path.
  for (const auto& c : cases) {
    EXPECT_EQ(path_to_utf8(expand_path(c.in)), c.expanded) << c.in;
    EXPECT_EQ(native_path_text(c.in), c.native) << c.in;
  }
#ifndef _WIN32
  // Window fields keep the system's own separator; a backslash is part of a name here.
  EXPECT_EQ(field_path_text("/tmp//logs/./"), "/tmp/logs");
  EXPECT_EQ(field_path_text("~/a\\b/../c"), "/home/olva/a\\b/../c");
  EXPECT_EQ(field_path_text("//server/x"), "//server/x");
#endif
}

TEST(CommandLineReader, PrefixesValuesAndErrors) {
  CommandLineReader reader("prog", "Beschreibung.");
  reader.add_value("--port", {}, true);
  reader.add_value("--log-file");
  reader.add_value("--login-url");
  reader.add_flag("--diagnose", "Hilfe zu diagnose");

  // "--po" and "--diag" each fit one option. "--log-f=a=b" is split at the first equals sign, so
  // the value is "a=b". Results are looked up by the full name without dashes.
  auto ok = reader.parse({"--po", "9224", "--log-f=a=b", "--diag", "--login-url", "u"});
  ASSERT_FALSE(ok.exit_code);
  EXPECT_EQ(ok.value("port"), "9224");
  EXPECT_EQ(ok.value("log-file"), "a=b");
  EXPECT_EQ(ok.value("login-url"), "u");
  EXPECT_TRUE(ok.flag("diagnose"));
  EXPECT_FALSE(reader.parse({}).flag("diagnose"));
  // A repeated option is no error; the last value counts.
  EXPECT_EQ(reader.parse({"--port=1", "--port", "2"}).value("port"), "2");

  struct Bad {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{"--port", "x"}, "argument --port: invalid int value: 'x'"},
      {{"--port"}, "argument --port: expected one argument"},
      {{"--lo", "x"}, "ambiguous option: --lo"},
      {{"--nope"}, "unrecognized arguments: --nope"},
      {{"positional"}, "unrecognized arguments: positional"},
      {{"--diagnose=1"}, "ignored explicit argument"},
  };
  for (const auto& b : bad) {
    auto r = reader.parse(b.args);
    // ASSERT stops the test here, since the message checks below mean little if the arguments were
    // accepted.
    ASSERT_EQ(r.exit_code, 2) << b.says;
    EXPECT_NE(r.message.find(b.says), std::string::npos) << r.message;
    EXPECT_EQ(r.message.rfind("usage: prog", 0), 0u);
  }

  EXPECT_EQ(reader.resolve("--port"), "--port");
  EXPECT_EQ(reader.resolve("--log-f"), "--log-file");
  // "--lo" fits both --log-file and --login-url, while "--log-f" fits just the first.
  EXPECT_EQ(reader.resolve("--lo"), std::nullopt);  // ambiguous
  EXPECT_EQ(reader.resolve("--nope"), std::nullopt);
  // Help is not among the added options, so it does not resolve, although parse accepts the same
  // short form below.
  EXPECT_EQ(reader.resolve("--he"), std::nullopt);

  for (const char* h : {"-h", "--help", "--he"}) {
    auto help = reader.parse({h});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.message.find("Beschreibung."), std::string::npos);
    EXPECT_NE(help.message.find("Hilfe zu diagnose"), std::string::npos);
  }
}

TEST(CommandLineReader, PlaceholdersInUsageAndHelp) {
  CommandLineReader reader("prog", "Beschreibung.");
  reader.add_value("--scan-seconds", "Intervall", true, "ZAHL");
  reader.add_value("--log-file");
  // Without a placeholder of its own an option shows its name in capitals with underscores:
  // --log-file gives LOG_FILE.
  EXPECT_EQ(reader.usage(), "usage: prog [-h] [--scan-seconds ZAHL] [--log-file LOG_FILE]\n");
  EXPECT_NE(reader.help().find("  --scan-seconds ZAHL   Intervall\n"), std::string::npos);
}

TEST(CommandLineReader, WholeNumbers) {
  EXPECT_EQ(parse_whole_number(" +42 "), 42);
  EXPECT_EQ(parse_whole_number("-3"), -3);
  // The whole text must be a decimal number: a lone sign, a fraction, an exponent, a hex prefix or
  // trailing letters give no value, not the digits read so far.
  for (const char* bad : {"", "x", "4.5", "1e3", "0x10", "+", "12a"}) {
    EXPECT_FALSE(parse_whole_number(bad)) << bad;
  }
}
