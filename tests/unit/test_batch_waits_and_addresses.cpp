// The labelled polling wait, the address helpers of the batch's browser
// commands and the ending of a launched browser process: no browser needed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "batch/browser_commands.hpp"
#include "batch/run_log.hpp"
#include "batch/url_form.hpp"
#include "core/json.hpp"
#include "platform/process.hpp"

using namespace olvara;
using namespace olvara::batch;

TEST(WaitUntil, ReturnsTheFirstTruthyResult) {
  int calls = 0;
  const std::string text =
      wait_until([&]() -> std::string { return ++calls < 3 ? "" : "bereit"; }, 5.0, "never", 0.01);
  EXPECT_EQ(text, "bereit");
  EXPECT_EQ(calls, 3);

  calls = 0;
  const std::optional<int> number =
      wait_until([&] { return ++calls < 2 ? std::optional<int>() : std::optional<int>(7); }, 5.0,
                 "never", 0.01);
  EXPECT_EQ(number, 7);
}

TEST(WaitUntil, TimesOutWithItsLabel) {
  int calls = 0;
  try {
    wait_until([&] { return ++calls < 0; }, 0.05, "package list did not load", 0.01);
    FAIL() << "no time-out";
  } catch (const TimeoutError& error) {
    EXPECT_EQ(format_error(error), "TimeoutError('package list did not load')");
  }
  EXPECT_GE(calls, 1);

  // A time-out of zero or less fails without asking.
  calls = 0;
  EXPECT_THROW(wait_until([&] { return ++calls > 0; }, 0.0, "zero"), TimeoutError);
  EXPECT_THROW(wait_until([&] { return ++calls > 0; }, -1.0, "negative"), TimeoutError);
  EXPECT_EQ(calls, 0);
}

TEST(WaitUntil, ErrorsOfThePredicateEndTheWait) {
  int calls = 0;
  EXPECT_THROW(wait_until(
                   [&]() -> bool {
                     ++calls;
                     throw RuntimeError("kaputt");
                   },
                   5.0, "label"),
               RuntimeError);
  EXPECT_EQ(calls, 1);
}

TEST(TabQueryValue, ReadsTheQueryAsFormData) {
  struct Case {
    std::string url, name, expected;
  };
  const Case cases[] = {
      {"https://k.example/p?sessionID=a1&cID=48151&node=kds_Statistic", "cID", "48151"},
      {"https://k.example/p?node=Logfile+Download%32&node=second", "node", "Logfile Download2"},
      {"https://k.example/p?cID=&cID=5", "cID", ""},      // first value, empty
      {"https://k.example/p?x=1#/skl?cID=5", "cID", ""},  // the fragment is no query
      {"https://k.example/p#frag?cID=5", "cID", ""},
      {"https://k.example/p?cID=5#frag", "cID", "5"},
      {"https://k.example/p?na%6De=%C3%BC%ZZ", "name", "\u00fc%ZZ"},  // bad escape kept
      {"https://k.example/p", "cID", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_tab_query_value(Json{{"url", c.url}}, c.name), c.expected) << c.url;
  }
  EXPECT_EQ(_tab_query_value(Json{{"id", "A"}}, "cID"), "");
  EXPECT_EQ(_tab_query_value(Json{{"url", 5}}, "cID"), "");
}

TEST(FormEncoding, EncodesLikeABrowserForm) {
  EXPECT_EQ(form_encode({{"a b", "x&y=z"}, {"c", ""}, {"\u00fc", "_.-~*"}}),
            "a+b=x%26y%3Dz&c=&%C3%BC=_.-~%2A");
  EXPECT_EQ(with_query(split_url("http://h/p?old=1#top"), "a=1"), "http://h/p?a=1#top");
  EXPECT_EQ(with_query(split_url("http://h/p?old=1"), ""), "http://h/p");
  const FormPairs pairs = parse_form_query("a=1&&c&b=x+y", true);
  EXPECT_EQ(pairs, (FormPairs{{"a", "1"}, {"c", ""}, {"b", "x y"}}));
  EXPECT_EQ(parse_form_query("a=1&c&b=", false), (FormPairs{{"a", "1"}}));
}

TEST(StopLaunchedBrowserProcess, EndsTheProcessAndLogsWhatItDid) {
  const std::filesystem::path log_file =
      std::filesystem::temp_directory_path() / "olvara_stop_process_test.log";
  std::filesystem::remove(log_file);
  LOG_PATH = log_file;

  stop_launched_browser_process(nullptr, "nichts");  // no process: nothing happens
  platform::Process process = platform::start_process({"sleep", "30"});
  const long pid = process.id();
  stop_launched_browser_process(&process, "frisches Profil");
  EXPECT_FALSE(process.running());
  stop_launched_browser_process(&process, "frisches Profil");

  std::ifstream in(log_file);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  LOG_PATH.clear();
  std::filesystem::remove(log_file);
  EXPECT_EQ(text.find("nichts"), std::string::npos);
  EXPECT_NE(text.find("] Beende nicht steuerbaren Chrome-Prozess fuer frisches Profil (PID " +
                      std::to_string(pid) + ")\n"),
            std::string::npos)
      << text;
  // Ended by SIGTERM: 128 + 15.
  EXPECT_NE(text.find("] Chrome-Prozess fuer frisches Profil ist bereits beendet (Exitcode 143)\n"),
            std::string::npos)
      << text;
}
