// Addresses and form data: the RFC 3986 split of an address into the part
// before the query, the query and the fragment, and the
// application/x-www-form-urlencoded reading and writing of name/value pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olvara::batch {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// An address cut at its query and fragment delimiters (RFC 3986, appendix B).
//   "http://h/p?a=1#f" -> {"http://h/p", "a=1", "f"}
//   "http://h/p#f?x"   -> {"http://h/p", nothing, "f?x"}
struct SplitUrl {
  std::string head;                     // scheme, authority and path
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"
};
SplitUrl split_url(std::string_view url);

// The address put together again with another query; no "?" when `query` is
// empty. The fragment stays.
std::string with_query(const SplitUrl& url, std::string_view query);

// Form decoding of one component: "+" becomes a blank, "%XX" escapes are
// decoded (a malformed escape stays as it is), and the bytes are read as
// UTF-8 with ill-formed sequences replaced by U+FFFD.
std::string form_decode(std::string_view component);

// The pairs of a query in order. Pairs are separated by "&"; empty pieces
// are skipped; a piece without "=" has an empty value. With keep_blank false,
// pairs with an empty value are dropped.
//   "a=1&c&&b=x+y" -> {{"a","1"},{"c",""},{"b","x y"}}
FormPairs parse_form_query(std::string_view query, bool keep_blank);

// The first value of `name` in the address's query, or "" (missing, empty,
// or no query).
std::string query_value(std::string_view url, std::string_view name);

// Form encoding of one component: letters, digits and "_.-~" unchanged, a
// blank as "+", every other byte as "%XX" with upper-case hex digits.
//   "a b&ü" -> "a+b%26%C3%BC"
std::string form_encode_component(std::string_view component);

// "name=value" pairs joined by "&", both sides form-encoded.
std::string form_encode(const FormPairs& pairs);

}  // namespace olvara::batch
