/*
 * Checks that errors print as type name plus message, can be caught through their base class, and
 * carry the line where they were thrown or, for exceptions of other libraries, caught and wrapped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/error.hpp"

using namespace olvara;

TEST(Error, FormatShowsTypeAndMessage) {
  EXPECT_EQ(format_error(TimeoutError("package list did not load")),
            "TimeoutError('package list did not load')");
  EXPECT_EQ(format_error(WebSocketError("x")), "WebSocketError('x')");
  EXPECT_EQ(format_error(std::runtime_error("boom")), "RuntimeError('boom')");
  // An empty message would leave nothing to show, so error_text falls back to the form with the
  // type name; any other message comes back bare.
  EXPECT_EQ(error_text(ValueError("")), "ValueError('')");
  EXPECT_EQ(error_text(ValueError("bad")), "bad");
}

TEST(Error, KindsCanBeCaughtByBase) {
  try {
    throw TimeoutError("t");
  } catch (const OsError& e) {
    EXPECT_STREQ(e.type_name(), "TimeoutError");
  }
}

TEST(Error, TraceNamesTheThrowSite) {
  int line = 0;
  try {
    // The throw has to stay on the very next line, because the trace is compared with this number.
    line = __LINE__ + 1;
    throw JsonError("kaputt");
  } catch (const Error& e) {
    std::string trace = error_trace(e);
    EXPECT_NE(trace.find("test_error.cpp\", line " + std::to_string(line)), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("JsonError: kaputt\n"), std::string::npos) << trace;
  }
}

TEST(Error, ForeignExceptionsAreWrappedWhereCaught) {
  int line = 0;
  try {
    try {
      auto parsed = nlohmann::json::parse("{nope");
      (void)parsed;
    } catch (...) {
      // Here the wrapping call on the next line counts, not the place where the parser threw.
      line = __LINE__ + 1;
      rethrow_as_olvara_error(std::current_exception());
    }
  } catch (const Error& e) {
    EXPECT_STREQ(e.type_name(), "JsonError");
    EXPECT_EQ(e.where().line(), static_cast<unsigned>(line));
  }
  try {
    try {
      std::filesystem::create_directory("/proc/olvara-no");
    } catch (...) {
      rethrow_as_olvara_error(std::current_exception());
    }
  } catch (const OsError& e) {
    SUCCEED();
  }
}
