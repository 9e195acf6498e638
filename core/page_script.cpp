/*
 * Serialises a value and builds the call text around it; the replace handler keeps dump from
 * throwing, and null leaves the parentheses empty.
 */
#include "core/page_script.hpp"

namespace olvara::core {

std::string js_literal(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string script_call(std::string_view function_source, const Json& argument) {
  const std::string arguments = argument.is_null() ? std::string() : js_literal(argument);
  return "(\n" + std::string(function_source) + "\n)(" + arguments + ")";
}

}  // namespace olvara::core
