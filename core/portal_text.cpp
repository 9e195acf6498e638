// Turning texts read from the portal into packages: the visible text of the
// package list, and free texts (headings, window titles) that name a package.
//
// The package list of a long account is read as several snapshots while the
// page scrolls, so the same rows may come in a dozen times: every step here is
// a single pass over the lines, and duplicates are dropped with a hash set.
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/package.hpp"

namespace olvara::core {

using text::Regex;

const Regex DOMAIN_RE(
    R"(\b(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+)"
    R"((?:de|com|net|org|info|eu|biz|name|online|site|shop|app|cloud|host|hosting)\b)",
    Regex::IgnoreCase);

const Regex PACKAGE_LABEL_RE(
    R"(\b(?:paketname|paket|domain|domainname|hauptdomain|kennung|vertragsname|auftragsnummer))"
    R"(\s*[:\-]\s*([^\r\n|]{2,140}))",
    Regex::IgnoreCase);

const Regex ORDER_NUMBER_RE(R"(^\d{5,12}$)");

const Regex PACKAGE_NAME_RE(R"(^OLVARA\b)", Regex::IgnoreCase);

namespace {

// A trailing "| OLVARA ..." or "/ OLVARA ..." part, with the blanks before it.
const Regex kSlashOrBarOlvaraTail(R"(\s*[|/]\s*OLVARA.*$)", Regex::IgnoreCase);
// A trailing "- OLVARA ..." part; "-olvaraX" cuts as well.
const Regex kHyphenOlvaraTail(R"(\s*-\s*OLVARA.*$)", Regex::IgnoreCase);
// A leading field word with its separator: "Paketname: ", "Domain - ".
const Regex kLeadingFieldWord(
    R"(^(?:paketname|paket|domain|domainname|hauptdomain|kennung|vertragsname|auftragsnummer))"
    R"(\s*[:\-]\s*)",
    Regex::IgnoreCase);
// Words of the portal's frame and login page: a line with one of them names no package.
const Regex kPortalWords(R"(\b(olvara|kunden-login|login|passwort|hilfe|logout|abmelden)\b)",
                         Regex::IgnoreCase);

constexpr std::string_view kNoisePrefixes[] = {"alle pakete",
                                               "suche",
                                               "paketname",
                                               "auftragsnummer",
                                               "kennung",
                                               "alle anzeigen",
                                               "weitere produkte bestellen",
                                               "konto",
                                               "hilfe",
                                               "mein konto",
                                               "aktuelle angebote",
                                               "copyright",
                                               "datenschutzerklärung",
                                               "agb",
                                               "impressum",
                                               "cookie-einstellungen",
                                               "kontakt",
                                               "info:"};

constexpr std::size_t kMaxNameLength = 120;

std::string strip_chars(std::string_view text, std::string_view chars) {
  std::size_t first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(chars);
  return std::string(text.substr(first, last - first + 1));
}

// One line of the package list with what the parser asks about it, worked
// out once.
struct ListLine {
  std::string text;
  bool starts_package = false;
  bool is_order_number = false;
  std::vector<std::string> domains;  // lower case, in order, repeats kept
};

// Calls fn(piece) for every non-empty piece between runs of CR, LF and TAB.
template <typename Fn>
void for_each_text_piece(std::string_view input, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < input.size()) {
    std::size_t end = input.find_first_of("\r\n\t", pos);
    if (end == std::string_view::npos) end = input.size();
    if (end > pos) fn(input.substr(pos, end - pos));
    pos = end + 1;
  }
}

}  // namespace

std::string clean_candidate_text(std::string_view input) {
  std::string value = text::collapse_whitespace(input);
  if (auto m = kSlashOrBarOlvaraTail.search(value)) value.resize(m->begin);
  if (auto m = kHyphenOlvaraTail.search(value)) value.resize(m->begin);
  if (auto m = kLeadingFieldWord.match_prefix(value)) value.erase(0, m->end);
  return strip_chars(value, " .,:;|");
}

std::string extract_package_name_from_text(std::string_view input) {
  if (input.empty()) return {};
  if (auto domain = DOMAIN_RE.search(input)) {
    return normalize_package_name(text::to_lower(domain->str()));
  }
  if (auto labelled = PACKAGE_LABEL_RE.search(input)) {
    std::string value = clean_candidate_text(labelled->group(1));
    if (!value.empty() && text::code_point_count(value) <= kMaxNameLength) {
      return normalize_package_name(value);
    }
  }
  for (const auto& raw_line : text::split_lines(input)) {
    std::string line = clean_candidate_text(raw_line);
    std::size_t length = text::code_point_count(line);
    if (length < 2 || length > kMaxNameLength) continue;
    if (kPortalWords.contains(line)) continue;
    return normalize_package_name(line);
  }
  return {};
}

std::vector<std::string> split_visible_text(std::string_view input) {
  std::vector<std::string> lines;
  for_each_text_piece(input, [&](std::string_view piece) {
    std::string line = clean_candidate_text(piece);
    if (!line.empty()) lines.push_back(std::move(line));
  });
  return lines;
}

bool is_noise_line(std::string_view line) {
  std::string lower = text::to_lower(line);
  for (std::string_view prefix : kNoisePrefixes) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

bool looks_like_identifier(std::string_view line) { return DOMAIN_RE.contains(line); }

std::vector<OlvaraPackage> parse_olvara_packages(std::string_view input) {
  // Rows repeat once per scroll position, so each distinct piece of text is
  // cleaned and classified once; a null entry marks a piece that is dropped
  // (empty after cleaning, or noise).
  std::unordered_map<std::string_view, const ListLine*> seen_pieces;
  std::deque<ListLine> distinct_lines;
  std::vector<const ListLine*> lines;
  for_each_text_piece(input, [&](std::string_view piece) {
    auto [it, inserted] = seen_pieces.try_emplace(piece, nullptr);
    if (inserted) {
      std::string visible = clean_candidate_text(piece);
      if (visible.empty() || is_noise_line(visible)) return;
      ListLine& line = distinct_lines.emplace_back();
      line.starts_package = PACKAGE_NAME_RE.contains(visible);
      line.is_order_number = !line.starts_package && ORDER_NUMBER_RE.contains(visible);
      // Domain names are looked up only where they count: a line that starts
      // a package ends a block before its domains would be read, and a line
      // of digits holds none.
      if (!line.starts_package && !line.is_order_number) {
        for (const auto& match : DOMAIN_RE.find_all(visible)) {
          line.domains.push_back(text::to_lower(match.str()));
        }
      }
      line.text = std::move(visible);
      it->second = &line;
    }
    if (it->second) lines.push_back(it->second);
  });

  std::vector<OlvaraPackage> packages;
  std::size_t i = 0;
  const std::size_t n = lines.size();
  while (i < n) {
    if (!lines[i]->starts_package) {
      ++i;
      continue;
    }
    std::string name = lines[i]->text;
    ++i;
    while (i < n && !lines[i]->is_order_number && !lines[i]->starts_package &&
           lines[i]->domains.empty()) {
      name += ' ';
      name += lines[i]->text;
      ++i;
    }
    OlvaraPackage package;
    package.name = normalize_package_name(name);
    if (i < n && lines[i]->is_order_number) {
      package.order_number = lines[i]->text;
      ++i;
    }
    std::unordered_set<std::string> seen;
    for (; i < n && !lines[i]->starts_package; ++i) {
      for (const auto& domain : lines[i]->domains) {
        if (seen.insert(domain).second) package.identifiers.push_back(domain);
      }
    }
    packages.push_back(std::move(package));
  }
  return dedupe_olvara_packages(packages);
}

std::vector<OlvaraPackage> dedupe_olvara_packages(const std::vector<OlvaraPackage>& packages) {
  std::vector<OlvaraPackage> unique;
  std::unordered_set<std::string> keys;
  for (const auto& package : packages) {
    std::string key =
        package.order_number.empty() ? text::case_fold(package.label()) : package.order_number;
    if (keys.insert(std::move(key)).second) unique.push_back(package);
  }
  return unique;
}

}  // namespace olvara::core
