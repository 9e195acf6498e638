// Error model of the OLVARA log tools.
//
// Every failure that a caller may handle is a typed exception derived from
// olvara::Error. Each error knows its type name and the place where it was
// raised (the throw site, or for a wrapped foreign exception the place where
// it was caught and wrapped). format_error() renders the one shape users see:
//
//   TimeoutError('package list did not load')
#pragma once

#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace olvara {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message,
                 std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}

  // Name of the most derived type, e.g. "TimeoutError".
  virtual const char* type_name() const noexcept { return "Error"; }
  std::string message() const { return what(); }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

#define OLVARA_DECLARE_ERROR(Name, Base)                                        \
  class Name : public Base {                                                    \
   public:                                                                      \
    explicit Name(const std::string& message,                                   \
                  std::source_location where = std::source_location::current()) \
        : Base(message, where) {}                                               \
    const char* type_name() const noexcept override { return #Name; }           \
  };

OLVARA_DECLARE_ERROR(OsError, Error)
OLVARA_DECLARE_ERROR(TimeoutError, OsError)
OLVARA_DECLARE_ERROR(RuntimeError, Error)
OLVARA_DECLARE_ERROR(WebSocketError, RuntimeError)
OLVARA_DECLARE_ERROR(ValueError, Error)
OLVARA_DECLARE_ERROR(JsonError, ValueError)
OLVARA_DECLARE_ERROR(DecodeError, ValueError)

#undef OLVARA_DECLARE_ERROR

// Type name of any exception: the olvara type name, or for foreign exceptions
// the olvara kind they are treated as (see wrap_exception).
std::string error_type_name(const std::exception& error);

// "TypeName('message')".
std::string format_error(const std::exception& error);

// The message of an error, or format_error() when it has no message of its own.
std::string error_text(const std::exception& error);

// Multi-line trace of an error: its type and message on the first line, then
// where it arose. Every line ends with a line feed.
std::string error_trace(const std::exception& error);

// Rethrows the exception held by `current` as an olvara::Error of the fitting
// kind (file system and system errors become OsError, parse errors JsonError,
// argument errors ValueError, anything else RuntimeError), recording `where`
// as the place where it was wrapped. An olvara::Error is rethrown unchanged.
[[noreturn]] void rethrow_as_olvara_error(
    std::exception_ptr current, std::source_location where = std::source_location::current());

// OsError from errno-style code with the system's description appended:
// "message: description".
OsError os_error_from_code(const std::string& message, int code,
                           std::source_location where = std::source_location::current());

}  // namespace olvara
