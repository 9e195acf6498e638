// The hosting package record and the rules that turn portal texts into
// packages: the visible text of the package list, a free text naming one
// package, and the titles of open browser windows. Also the package's folder
// name on disk.
//
// Everything here is a pure function of its input except the reading of
// window titles, and safe to call from any thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"

namespace olvara::core {

// Name used when a package name comes out empty; also the assistant's default package.
inline constexpr std::string_view DEFAULT_PACKAGE_NAME = "Paket-1";

// A domain name with one of the top-level names the portal's packages use.
extern const text::Regex DOMAIN_RE;
// "Paket: name", "Domain - example.de", ...: group 1 is the value.
extern const text::Regex PACKAGE_LABEL_RE;
// A line of 5 to 12 digits and nothing else.
extern const text::Regex ORDER_NUMBER_RE;
// A line that begins with the word OLVARA.
extern const text::Regex PACKAGE_NAME_RE;

// Endings that browsers append to their window titles, in the order they are removed.
inline constexpr std::array<std::string_view, 5> BROWSER_TITLE_SUFFIXES = {
    " - Google Chrome", " - Microsoft Edge", " - Mozilla Firefox", " - Opera", " - Brave"};

// One hosting package. A value: equal fields make equal packages.
struct OlvaraPackage {
  std::string name;                      // as read, e.g. "OLVARA Hosting Basic"
  std::string order_number;              // 5 to 12 digits, or empty
  std::vector<std::string> identifiers;  // domain names of the package

  // The normalised name, plus " [order_number]" when there is an order number:
  //   {"OLVARA  Web- hosting", "12345678"} -> "OLVARA Web-hosting [12345678]"
  std::string label() const;

  // {"name": normalised name, "order_number", "identifiers", "label"}, in this order.
  Json as_dict() const;

  friend bool operator==(const OlvaraPackage&, const OlvaraPackage&) = default;
};

// Collapses white space, drops the white space after every hyphen; never empty.
//   " OLVARA\n Web-  hosting " -> "OLVARA Web-hosting";  "" -> "Paket-1"
std::string normalize_package_name(std::string_view name);

// Normalised and case-folded: the form in which package names are compared.
//   "olvara  Web- Hosting" and "OLVARA Web-hosting" -> the same key
std::string package_name_key(std::string_view name);

// The package stored in a dictionary form, or nothing when it has no name
// ("name", else "label"). Fields are trimmed, blank identifiers dropped; the
// name stays as stored. An "identifiers" member that is not an array counts as
// empty; a `data` that is not an object yields nothing.
std::optional<OlvaraPackage> package_from_dict(const Json& data);

// The label of package_from_dict(data), or "" when that yields no package.
std::string package_label_from_dict(const Json& data);

// Collapses white space, cuts a trailing "| OLVARA ..." / "- OLVARA ..." part,
// drops a leading field word ("Paket:", "Domain -", ...) and strips " .,:;|"
// from both ends. May return "".
//   "Paket: Mein Shop | OLVARA Kunden-Login" -> "Mein Shop"
std::string clean_candidate_text(std::string_view text);

// The trimmed window title without one of BROWSER_TITLE_SUFFIXES.
//   "OLVARA Paket - Google Chrome" -> "OLVARA Paket"
std::string strip_browser_title(std::string_view title);

// A package name from free text: the first domain name (lower case), else a
// labelled value ("Paketname: ..."), else the first line of 2 to 120
// characters without a login or portal word; "" when none.
std::string extract_package_name_from_text(std::string_view text);

// The page text split at runs of CR, LF and TAB, each piece cleaned
// (clean_candidate_text), empty pieces dropped.
std::vector<std::string> split_visible_text(std::string_view text);

// True for page furniture such as "Alle Pakete", "Impressum", "Info: ...".
bool is_noise_line(std::string_view line);

// True when the line contains a domain name.
bool looks_like_identifier(std::string_view line);

// The packages of the package list's visible text, in page order, without
// duplicates. Each block is: name line(s) starting with OLVARA, the order
// number, then detail lines whose domain names become the identifiers.
std::vector<OlvaraPackage> parse_olvara_packages(std::string_view text);

// The list with later duplicates removed. A package's key is its order
// number, or without one its case-folded label.
std::vector<OlvaraPackage> dedupe_olvara_packages(const std::vector<OlvaraPackage>& packages);

// Trimmed, non-empty titles of the visible top-level windows, in the order
// the system reports them; empty on systems without that service.
std::vector<std::string> visible_window_titles();

// The package name shown in the first portal window among `titles` (titles
// containing "olvara"), or "" when none names a package.
std::string extract_package_name_from_olvara_windows(const std::vector<std::string>& titles);
// The same over visible_window_titles().
std::string extract_package_name_from_olvara_windows();

// A folder name that Windows accepts: reserved characters replaced, device
// names prefixed with "_", at most 120 characters.
//   "a:b//c" -> "a_b_c";  "con" -> "_con";  " .. " -> "Paket-1"
std::string safe_package_folder(std::string_view name);

// archive_root/"pakete"/safe_package_folder(name).
std::filesystem::path package_archive_dir(const std::filesystem::path& archive_root,
                                          std::string_view name);

}  // namespace olvara::core
