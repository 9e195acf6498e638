/*
 * Maps exceptions to the project's error kind names and builds user-readable texts from kind and
 * message. error_type_name decides the kind; format_error, error_trace and, for foreign
 * exceptions, rethrow_as_olvara_error build on it. A kind name becomes a thrown type of its own
 * only if throw_kind has a branch for it. No state is kept between calls.
 */
#include "core/error.hpp"

#include <filesystem>
#include <new>
#include <system_error>
#include <typeinfo>

namespace olvara {
namespace {

// The returned view points into path, which must outlive it. Both separators count, so
// "src\core/error.cpp" gives "error.cpp".
std::string_view file_name_of(const char* path) {
  std::string_view p(path);
  auto slash = p.find_last_of("/\\");
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

std::string error_type_name(const std::exception& error) {
  if (auto* own = dynamic_cast<const Error*>(&error)) return own->type_name();
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&error)) return "OsError";
  if (dynamic_cast<const std::system_error*>(&error)) return "OsError";
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "MemoryError";
  if (dynamic_cast<const std::invalid_argument*>(&error)) return "ValueError";
  if (dynamic_cast<const std::out_of_range*>(&error)) return "ValueError";
  // nlohmann::json errors derive from std::exception and carry "[json.exception." in what().
  std::string_view what(error.what());
  // Must stay ahead of the wider prefix test, which parse errors match too and which would name
  // them ValueError.
  if (what.starts_with("[json.exception.parse_error")) return "JsonError";
  if (what.starts_with("[json.exception.")) return "ValueError";
  return "RuntimeError";
}

std::string format_error(const std::exception& error) {
  return error_type_name(error) + "('" + error.what() + "')";
}

std::string error_text(const std::exception& error) {
  std::string message = error.what();
  // An exception without text still shows its kind, as in OsError('').
  return message.empty() ? format_error(error) : message;
}

std::string error_trace(const std::exception& error) {
  // The type and message come first: readers that show one line show this one.
  std::string trace = error_type_name(error) + ": " + error.what() + "\n";
  if (auto* own = dynamic_cast<const Error*>(&error)) {
    const auto& w = own->where();
    trace += "  File \"" + std::string(file_name_of(w.file_name())) + "\", line " +
             std::to_string(w.line()) + ", in " + w.function_name() + "\n";
  } else {
    trace += "  (raised outside the OLVARA code; type " + std::string(typeid(error).name()) + ")\n";
  }
  return trace;
}

namespace {

// Kinds without a branch end as RuntimeError: std::bad_alloc is named MemoryError by
// error_type_name, yet leaves here as RuntimeError.
[[noreturn]] void throw_kind(const std::string& kind, const std::string& message,
                             std::source_location where) {
  if (kind == "OsError") throw OsError(message, where);
  if (kind == "ValueError") throw ValueError(message, where);
  if (kind == "JsonError") throw JsonError(message, where);
  throw RuntimeError(message, where);
}

}  // namespace

// current must hold an exception, since rethrowing a null pointer is undefined behaviour.
void rethrow_as_olvara_error(std::exception_ptr current, std::source_location where) {
  try {
    std::rethrow_exception(current);
  } catch (const Error&) {
    // A bare throw keeps the derived type and the place already recorded.
    throw;
  } catch (const std::exception& e) {
    throw_kind(error_type_name(e), e.what(), where);
  } catch (...) {
    throw RuntimeError("unbekannter Fehler", where);
  }
}

OsError os_error_from_code(const std::string& message, int code, std::source_location where) {
  return OsError(message + ": " + std::error_code(code, std::system_category()).message(), where);
}

}  // namespace olvara
