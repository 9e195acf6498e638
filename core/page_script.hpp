// Page scripts: function expressions kept as real .js files and embedded at
// build time (cmake/embed_scripts.cmake). A script is evaluated as the
// function invoked at once; its argument enters as a JSON literal, never as
// text spliced into the script.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace olvara::core {

// A JSON literal of `value` for a page script: ASCII only (everything else
// escaped as \uXXXX, ill-formed UTF-8 as U+FFFD), so no character can end a
// string or the script early.
//   js_literal("a\"</script>\u2028") -> "\"a\\\"</script>\\u2028\""
std::string js_literal(const Json& value);

// The text that evaluates `function_source` called with `argument`, or with
// no argument when it is null. The line breaks keep a trailing line comment
// of the file from swallowing the call.
//   script_call("(x) => x", "T") -> "(\n(x) => x\n)(\"T\")"
std::string script_call(std::string_view function_source, const Json& argument = nullptr);

}  // namespace olvara::core
