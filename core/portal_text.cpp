// Turning texts read from the portal into packages: the visible text of the
// package list, and free texts (headings, window titles) that name a package.
//
// The package list of a long account is read as several snapshots while the
// page scrolls, so the same rows may come in a dozen times: every step here is
// a single pass over the lines, and duplicates are dropped with a hash set.
#include <algorithm>
#include <cstdint>
#include <cstring>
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

constexpr std::size_t kLongestNoisePrefix =
    std::max_element(std::begin(kNoisePrefixes), std::end(kNoisePrefixes),
                     [](std::string_view a, std::string_view b) { return a.size() < b.size(); })
        ->size();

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
  const auto is_break = [](char c) { return c == '\r' || c == '\n' || c == '\t'; };
  std::size_t pos = 0;
  const std::size_t size = input.size();
  while (pos < size) {
    std::size_t end = pos;
    // Eight bytes at a time while none of them is below 0x0E (TAB is 0x09,
    // LF 0x0A, CR 0x0D); bytes from 0x80 up never count as low.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (end + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, input.data() + end, 8);
      if (((word - 0x0E * ones) & ~word & highs) != 0) break;
      end += 8;
    }
    while (end < size && !is_break(input[end])) ++end;
    if (end > pos) fn(input.substr(pos, end - pos));
    pos = end + 1;
  }
}

// Quick exact pre-checks before a pattern runs: each says no only where the
// pattern cannot match, so a yes still goes to the pattern.
//
// A text whose first character is an ASCII character that the pattern's
// first literal cannot be (letter case ignored; no character outside ASCII
// folds to these letters except the Kelvin sign, which is not ASCII).
bool may_start_with_one_of(std::string_view text, std::string_view lower_firsts) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text.front());
  if (first >= 0x80) return true;
  const char lower = static_cast<char>(first >= 'A' && first <= 'Z' ? first + 32 : first);
  return lower_firsts.find(lower) != std::string_view::npos;
}

bool has_any_of(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

// PACKAGE_NAME_RE: "^OLVARA\b".
bool starts_with_package_name(std::string_view line) {
  return may_start_with_one_of(line, "o") && PACKAGE_NAME_RE.contains(line);
}

// ORDER_NUMBER_RE: a line of 5 to 12 digits (Unicode digits are not ASCII).
bool is_order_number_line(std::string_view line) {
  return may_start_with_one_of(line, "0123456789") && ORDER_NUMBER_RE.contains(line);
}

// Domain names in a line, lower case, in order; a domain name needs a dot.
std::vector<std::string> domains_in(std::string_view line) {
  std::vector<std::string> domains;
  if (line.find('.') == std::string_view::npos) return domains;
  for (const auto& match : DOMAIN_RE.find_all(line)) domains.push_back(text::to_lower(match.str()));
  return domains;
}

// Hash of a block of list lines: rows that repeat are the same distinct lines.
struct LineBlockHash {
  std::size_t operator()(const std::vector<const ListLine*>& block) const noexcept {
    std::size_t h = block.size();
    for (const ListLine* line : block) {
      h ^= std::hash<const ListLine*>()(line) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
  }
};

}  // namespace

std::string clean_candidate_text(std::string_view input) {
  std::string value = text::collapse_whitespace(input);
  // Each pattern needs a separator character that the text may not have.
  if (has_any_of(value, "|/")) {
    if (auto m = kSlashOrBarOlvaraTail.search(value)) value.resize(m->begin);
  }
  if (has_any_of(value, "-")) {
    if (auto m = kHyphenOlvaraTail.search(value)) value.resize(m->begin);
  }
  if (has_any_of(value, ":-") && may_start_with_one_of(value, "pdhkva")) {
    if (auto m = kLeadingFieldWord.match_prefix(value)) value.erase(0, m->end);
  }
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
  // When the line starts with as many ASCII bytes as the longest prefix has,
  // lower-casing them alone gives the start of the lower-cased line (ASCII
  // letters map one to one, and nothing later changes them).
  const std::string_view head = line.substr(0, kLongestNoisePrefix);
  const std::string lower = text::to_lower(text::is_ascii(head) ? head : line);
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
      line.starts_package = starts_with_package_name(visible);
      line.is_order_number = !line.starts_package && is_order_number_line(visible);
      // Domain names are looked up only where they count: a line that starts
      // a package ends a block before its domains would be read, and a line
      // of digits holds none.
      if (!line.starts_package && !line.is_order_number) line.domains = domains_in(visible);
      line.text = std::move(visible);
      it->second = &line;
    }
    if (it->second) lines.push_back(it->second);
  });

  // A block runs from a line that starts a package up to the next one. The
  // record is a function of the block's lines alone, so a block seen before
  // gives a record equal to an earlier one, which the de-duplication below
  // would drop: it is skipped without being built.
  std::vector<OlvaraPackage> packages;
  std::unordered_set<std::vector<const ListLine*>, LineBlockHash> seen_blocks;
  std::size_t i = 0;
  const std::size_t n = lines.size();
  while (i < n && !lines[i]->starts_package) ++i;
  while (i < n) {
    const std::size_t begin = i;
    for (++i; i < n && !lines[i]->starts_package; ++i) {
    }
    if (!seen_blocks.emplace(lines.begin() + begin, lines.begin() + i).second) continue;

    std::size_t j = begin;
    std::string name = lines[j]->text;
    for (++j; j < i && !lines[j]->is_order_number && lines[j]->domains.empty(); ++j) {
      name += ' ';
      name += lines[j]->text;
    }
    OlvaraPackage package;
    package.name = normalize_package_name(name);
    if (j < i && lines[j]->is_order_number) package.order_number = lines[j++]->text;
    std::unordered_set<std::string_view> seen;
    for (; j < i; ++j) {
      for (const auto& domain : lines[j]->domains) {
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
