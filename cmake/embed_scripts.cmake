# Writes a C++ source that holds every page script of a folder as a byte
# array, so the scripts stay real .js files and the program carries them.
#   cmake -DSCRIPT_DIR=<dir> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns>
#         [-DSCRIPT_LABEL=<folder as named in the comment>] -P embed_scripts.cmake
# prelude.js becomes <ns>::PRELUDE_SOURCE, and so on.
file(GLOB scripts RELATIVE "${SCRIPT_DIR}" "${SCRIPT_DIR}/*.js")
list(SORT scripts)
if(NOT SCRIPT_LABEL)
  set(SCRIPT_LABEL "${SCRIPT_DIR}")
endif()

set(content "// Generated from ${SCRIPT_LABEL}/*.js at build time; edit the scripts, not this file.\n")
string(APPEND content "#include <string_view>\n\nnamespace ${NAMESPACE} {\n\n")
foreach(script IN LISTS scripts)
  get_filename_component(stem "${script}" NAME_WE)
  string(TOUPPER "${stem}_SOURCE" name)
  file(READ "${SCRIPT_DIR}/${script}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(APPEND content "// ${script}\nstatic constexpr char ${name}_BYTES[] = {\n")
  # Sixteen bytes per line.
  set(offset 0)
  while(offset LESS hex_length)
    string(SUBSTRING "${hex}" ${offset} 32 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chunk "${chunk}")
    string(APPEND content "    ${chunk}\n")
    math(EXPR offset "${offset} + 32")
  endwhile()
  string(APPEND content "    '\\0'};\n")
  string(APPEND content "extern const std::string_view ${name};\n")
  string(APPEND content "const std::string_view ${name}(${name}_BYTES, ${size});\n\n")
endforeach()
string(APPEND content "}  // namespace ${NAMESPACE}\n")

# Rewrite only on change, so an unchanged script set does not rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
