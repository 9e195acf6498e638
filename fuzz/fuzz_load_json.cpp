// Fuzzes the reading of settings files: any file content gives an object or,
// for bytes that are not UTF-8, a DecodeError; never a crash. What is read
// survives a write and a second read unchanged, and the stored package
// entries in it can be merged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "core/json_text.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

using namespace olvara;
using namespace olvara::core;

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Json value;
  try {
    value = parse_json_object(bytes);
  } catch (const DecodeError&) {
    check(!text::is_valid_utf8(bytes));
    return 0;
  }
  check(text::is_valid_utf8(bytes));
  check(value.is_object());

  const std::string written = format_json(value, NonAscii::Keep);
  check(parse_json_object(written) == value);

  const Json merged =
      merge_olvara_package_entries(value.value("olvara_packages", Json::array()), {});
  for (const auto& entry : merged) {
    check(entry.size() == 4 && entry["label"].is_string());
    check(package_label_from_dict(entry) == entry["label"].get<std::string>());
  }
  return 0;
}
