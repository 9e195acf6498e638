// The package record, its label and dictionary form, its folder name, and
// package names from window titles. The parsing of portal texts lives in
// portal_text.cpp.
#include "core/package.hpp"

#include <algorithm>

#include "platform/system.hpp"
#include "platform/windows.hpp"

namespace olvara::core {
namespace {

// True when the member is missing, null or an empty string.
bool json_member_empty(const Json& data, const char* key) {
  // A string of blanks does not count as empty here: package_from_dict then picks "name" over
  // "label", trims it to nothing and returns no package.
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) return true;
  return it->is_string() && it->get_ref<const std::string&>().empty();
}

// Entries are upper case because is_windows_device_name compares an upper-cased copy. None is
// longer than four characters, which its length check relies on; a longer entry would never match.
constexpr std::array<std::string_view, 22> kWindowsDeviceNames = {
    "AUX",  "CON",  "NUL",  "PRN",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_windows_device_name(std::string_view name) {
  if (name.size() > 4) return false;
  std::string upper(name);
  // Only ASCII letters can upper-case into a device name's letters.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return std::find(kWindowsDeviceNames.begin(), kWindowsDeviceNames.end(), upper) !=
         kWindowsDeviceNames.end();
}

// The parameter is unsigned so that the bytes of UTF-8 characters, 0x80 and above, do not turn
// negative and pass for control characters below 0x20.
bool is_reserved_folder_char(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
         c == '|' || c == '?' || c == '*';
}

}  // namespace

// Drops the blank after a hyphen but keeps one before it: "A -  B" collapses to "A - B" and ends
// as "A -B". An empty result becomes DEFAULT_PACKAGE_NAME, so callers never get an empty name.
std::string normalize_package_name(std::string_view name) {
  std::string collapsed = text::collapse_whitespace(name);
  // After collapsing, the white space after a hyphen is exactly one blank.
  std::string out;
  out.reserve(collapsed.size());
  for (std::size_t i = 0; i < collapsed.size(); ++i) {
    out.push_back(collapsed[i]);
    if (collapsed[i] == '-' && i + 1 < collapsed.size() && collapsed[i + 1] == ' ') ++i;
  }
  if (out.empty()) return std::string(DEFAULT_PACKAGE_NAME);
  return out;
}

// Names that differ only in letter case or in the spacing that normalisation removes share one
// key, and an empty name has the key of the default name.
std::string package_name_key(std::string_view name) {
  return text::case_fold(normalize_package_name(name));
}

std::string OlvaraPackage::label() const {
  std::string result = normalize_package_name(name);
  if (!order_number.empty()) result += " [" + order_number + "]";
  return result;
}

// Members appear in the order they are assigned here, because Json keeps insertion order.
// "identifiers" is written even when empty, and "label" is derived from the other members.
Json OlvaraPackage::as_dict() const {
  Json out = Json::object();
  out["name"] = normalize_package_name(name);
  out["order_number"] = order_number;
  out["identifiers"] = Json::array();
  for (const auto& identifier : identifiers) out["identifiers"].push_back(identifier);
  out["label"] = label();
  return out;
}

// The name is only trimmed here; label() and as_dict() normalise it later. A package without a
// name is refused, while a missing order number or identifier list leaves that field at its
// default.
std::optional<OlvaraPackage> package_from_dict(const Json& data) {
  if (!data.is_object()) return std::nullopt;
  const char* name_key = json_member_empty(data, "name") ? "label" : "name";
  OlvaraPackage package;
  if (auto it = data.find(name_key); it != data.end()) package.name = text::trim(json_as_text(*it));
  if (package.name.empty()) return std::nullopt;
  if (auto it = data.find("order_number"); it != data.end()) {
    package.order_number = text::trim(json_as_text(*it));
  }
  if (auto it = data.find("identifiers"); it != data.end() && it->is_array()) {
    for (const auto& item : *it) {
      // Numbers are accepted as text, 42 becoming "42", and null turns into an empty text that the
      // next check drops.
      std::string identifier = text::trim(json_as_text(item));
      if (!identifier.empty()) package.identifiers.push_back(std::move(identifier));
    }
  }
  return package;
}

std::string package_label_from_dict(const Json& data) {
  auto package = package_from_dict(data);
  return package ? package->label() : std::string();
}

std::string strip_browser_title(std::string_view title) {
  std::string result = text::trim(title);
  // Each suffix is tried once, in list order, against the title as shortened so far, so the order
  // of the list decides which stacked endings come off.
  for (std::string_view suffix : BROWSER_TITLE_SUFFIXES) {
    if (result.ends_with(suffix))
      result = text::trim(result.substr(0, result.size() - suffix.size()));
  }
  return result;
}

std::vector<std::string> visible_window_titles() {
  std::vector<std::string> titles;
  for (const auto& raw : platform::visible_top_level_window_titles()) {
    std::string title = text::trim(raw);
    if (!title.empty()) titles.push_back(std::move(title));
  }
  return titles;
}

// Takes the first title, in the given order, that mentions olvara and yields a package name; the
// result is empty when none does.
std::string extract_package_name_from_olvara_windows(const std::vector<std::string>& titles) {
  for (const auto& title : titles) {
    if (text::to_lower(title).find("olvara") == std::string::npos) continue;
    std::string name = extract_package_name_from_text(strip_browser_title(title));
    if (name.empty()) continue;
    std::string folded = text::case_fold(name);
    // These texts are the login page or the bare portal name, not a package, so the search goes on
    // to the next window.
    if (folded == "kunden-login" || folded == "olvara kunden-login" || folded == "olvara") continue;
    return name;
  }
  return {};
}

std::string extract_package_name_from_olvara_windows() {
  return extract_package_name_from_olvara_windows(visible_window_titles());
}

// Traced for "A/B: C*": the reserved characters give "A_B_ C_", and trimming the end leaves "A_B_
// C".
std::string safe_package_folder(std::string_view name) {
  std::string normalized = normalize_package_name(name);
  // Each run of reserved characters becomes one "_". They are all ASCII, so
  // the bytes can be checked one by one.
  std::string folder;
  folder.reserve(normalized.size());
  bool in_run = false;
  for (char c : normalized) {
    if (is_reserved_folder_char(static_cast<unsigned char>(c))) {
      if (!in_run) folder.push_back('_');
      in_run = true;
    } else {
      folder.push_back(c);
      in_run = false;
    }
  }
  // Windows drops trailing dots and blanks from folder names, so they are removed here. A name
  // such as ".." becomes empty and takes the default name instead of meaning the parent folder.
  std::size_t first = folder.find_first_not_of(" ._");
  if (first == std::string::npos) {
    folder.clear();
  } else {
    std::size_t last = folder.find_last_not_of(" ._");
    folder = folder.substr(first, last - first + 1);
  }
  if (folder.empty()) folder = std::string(DEFAULT_PACKAGE_NAME);
  // Must follow the trimming, which would strip the added "_" again: "con" becomes "_con".
  if (is_windows_device_name(folder)) {
    std::string prefixed = "_";
    prefixed += folder;
    folder = std::move(prefixed);
  }
  // Counts code points rather than bytes, so the cut cannot split a UTF-8 character. An added "_"
  // counts towards the 120.
  return text::left_code_points(folder, 120);
}

// Only builds the path and creates no folder. Separators and colons in the name are already
// replaced, so it cannot act as an absolute path, which would make the "/" operator discard
// archive_root.
std::filesystem::path package_archive_dir(const std::filesystem::path& archive_root,
                                          std::string_view name) {
  return archive_root / "pakete" / platform::path_from_utf8(safe_package_folder(name));
}

}  // namespace olvara::core
