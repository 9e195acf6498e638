/*
 * Cuts an address into head, query and fragment, and turns form-encoded text into name/value pairs
 * and back. Reading goes from split_url through parse_form_query, which cuts the raw text before
 * form_decode sees the parts; writing goes through form_encode, whose result with_query can put
 * back into a split address. The functions share no state and can be called in any order.
 */
#include "batch/url_form.hpp"

#include "core/text.hpp"

namespace olvara::batch {
namespace {

// The -1 lies outside the digit values 0 to 15, so form_decode can test for a malformed escape
// with >= 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

SplitUrl split_url(std::string_view url) {
  SplitUrl parts;
  // The query begins at the first "?" before any "#"; the fragment at the first "#".
  const std::size_t hash = url.find('#');
  // Cutting at "#" first keeps a "?" inside the fragment from starting a query; without a "#",
  // npos makes substr take the whole address.
  const std::string_view before_fragment = url.substr(0, hash);
  if (hash != std::string_view::npos) parts.fragment = std::string(url.substr(hash + 1));
  const std::size_t question = before_fragment.find('?');
  parts.head = std::string(before_fragment.substr(0, question));
  if (question != std::string_view::npos) {
    parts.query = std::string(before_fragment.substr(question + 1));
  }
  return parts;
}

std::string with_query(const SplitUrl& url, std::string_view query) {
  std::string out = url.head;
  if (!query.empty()) {
    out += '?';
    out += query;
  }
  // Tests presence, not content: an address ending in a bare "#" keeps it.
  if (url.fragment) {
    out += '#';
    out += *url.fragment;
  }
  return out;
}

std::string form_decode(std::string_view component) {
  std::string bytes;
  bytes.reserve(component.size());
  for (std::size_t i = 0; i < component.size(); ++i) {
    const char c = component[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < component.size() && hex_value(component[i + 1]) >= 0 &&
               hex_value(component[i + 2]) >= 0) {
      // "%C3" gives 12 * 16 + 3 = 195, one byte of a character that may span several escapes, so
      // UTF-8 is read only after the loop.
      bytes.push_back(
          static_cast<char>(hex_value(component[i + 1]) * 16 + hex_value(component[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return core::text::decode_utf8_lossy(bytes);
}

FormPairs parse_form_query(std::string_view query, bool keep_blank) {
  FormPairs pairs;
  std::size_t start = 0;
  // With "a=1&" the last pass starts at size 3 + 1 = 4, finds an empty piece and skips it; start
  // then becomes 5 and the loop ends.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      // Only the first "=" separates, so "a=b=c" gives the value "b=c".
      const std::size_t eq = piece.find('=');
      std::string name = form_decode(piece.substr(0, eq));
      std::string value =
          eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
      if (keep_blank || !value.empty()) pairs.emplace_back(std::move(name), std::move(value));
    }
    start = end + 1;
  }
  return pairs;
}

std::string query_value(std::string_view url, std::string_view name) {
  const SplitUrl parts = split_url(url);
  if (!parts.query) return {};
  // Blank values are kept so that "a=&a=1" yields the empty first value, not "1".
  for (const auto& [key, value] : parse_form_query(*parts.query, true)) {
    if (key == name) return value;
  }
  return {};
}

std::string form_encode_component(std::string_view component) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(component.size());
  for (const char c : component) {
    // Unsigned, because a negative char shifted right would index before HEX.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '_' || c == '.' || c == '-' ||
                            c == '~';
    if (unreserved) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0x0F]);
    }
  }
  return out;
}

std::string form_encode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even a pair with an empty name and value leaves "=" in out, so no separator is lost.
    if (!out.empty()) out += '&';
    out += form_encode_component(name);
    out += '=';
    out += form_encode_component(value);
  }
  return out;
}

}  // namespace olvara::batch
