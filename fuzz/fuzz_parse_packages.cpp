// Fuzzes the parsing of portal texts: any page text must give packages that
// keep the model's promises (normalised non-empty names, order numbers of 5 to
// 12 digits, identifiers without repeats, no two packages with one key), and
// the folder name made from it must be one that Windows accepts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/package.hpp"
#include "core/text.hpp"

using namespace olvara::core;

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const auto packages = parse_olvara_packages(input);
  for (const auto& package : packages) {
    check(!package.name.empty());
    check(normalize_package_name(package.name) == package.name);
    check(package.order_number.empty() || ORDER_NUMBER_RE.contains(package.order_number));
    std::unordered_set<std::string> identifiers;
    for (const auto& identifier : package.identifiers) {
      check(!identifier.empty());
      check(identifiers.insert(identifier).second);
    }
  }
  check(dedupe_olvara_packages(packages) == packages);

  const std::string name = extract_package_name_from_text(input);
  check(name.empty() || normalize_package_name(name) == name);

  const std::string folder = safe_package_folder(input);
  check(!folder.empty());
  check(text::code_point_count(folder) <= 120);
  for (unsigned char c : folder) {
    check(c >= 0x20 &&
          std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) == std::string_view::npos);
  }
  return 0;
}
