/*
 * Turns a list of arguments into named flags and values, checked against a table of options
 * registered beforehand. add_flag and add_value fill that table; parse then walks the arguments
 * once, passes each option name through lookup, and stops at the first error or help request with
 * an exit code and message. resolve uses the same lookup but reads no values. Parsing leaves the
 * table unchanged, so one reader can parse several lists.
 */
#include "core/cli.hpp"

#include <cctype>

#include "core/text.hpp"

namespace olvara::core {
namespace {

// The name must begin with "--", which substr(2) cuts off. The cast to unsigned char is needed
// because toupper is undefined for negative char values.
std::string default_placeholder(const std::string& name) {
  std::string m;
  for (char c : name.substr(2))
    m.push_back(c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return m;
}

}  // namespace

std::optional<long long> parse_whole_number(const std::string& text) {
  std::string t = text::trim(text);
  std::size_t i = 0;
  bool negative = false;
  // i++ steps over either sign. A second one, as in "+-5", then fails the digit check.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // With at most 18 digits, leading zeros included, the value stays below 10^18, so neither the
  // multiplication nor the negation can overflow. Blank text and a lone sign end here too.
  if (i >= t.size() || t.size() - i > 18) return std::nullopt;
  long long value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    value = value * 10 + (t[i] - '0');
  }
  return negative ? -value : value;
}

CommandLineReader::CommandLineReader(std::string program, std::string description)
    : program_(std::move(program)), description_(std::move(description)) {}

void CommandLineReader::add_flag(const std::string& name, const std::string& help) {
  options_.push_back({name, help, false, false, {}});
}

void CommandLineReader::add_value(const std::string& name, const std::string& help, bool integer,
                                  const std::string& placeholder) {
  options_.push_back(
      {name, help, true, integer, placeholder.empty() ? default_placeholder(name) : placeholder});
}

bool CommandLineReader::Result::flag(const std::string& name) const {
  auto it = flags.find(name);
  return it != flags.end() && it->second;
}

std::optional<std::string> CommandLineReader::Result::value(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::string CommandLineReader::usage() const {
  std::string u = "usage: " + program_ + " [-h]";
  for (const auto& o : options_) {
    u += " [" + o.name + (o.takes_value ? " " + o.placeholder : "") + "]";
  }
  return u + "\n";
}

std::string CommandLineReader::help() const {
  std::string h = usage() + "\n" + description_ + "\n\noptions:\n";
  auto line = [&](const std::string& left, const std::string& text) {
    std::string l = "  " + left;
    if (text.empty()) return l + "\n";
    // Help texts line up after 24 characters: "  -h, --help" has 12, so 12 blanks follow. A longer
    // left part pushes its text to the next line.
    if (l.size() < 24) return l + std::string(24 - l.size(), ' ') + text + "\n";
    return l + "\n" + std::string(24, ' ') + text + "\n";
  };
  h += line("-h, --help", "show this help message and exit");
  for (const auto& o : options_) {
    h += line(o.name + (o.takes_value ? " " + o.placeholder : ""), o.help);
  }
  return h;
}

// Starts from an empty Result, so options read before the error are not handed back.
CommandLineReader::Result CommandLineReader::fail(const std::string& message) const {
  Result r;
  r.exit_code = 2;
  r.message = usage() + program_ + ": error: " + message + "\n";
  return r;
}

// The match points into options_, so it is valid only until another option is added.
CommandLineReader::Lookup CommandLineReader::lookup(const std::string& name) const {
  Lookup found;
  for (const auto& o : options_) {
    if (o.name == name) {
      found.match = &o;
      // With "--log" and "--log-file" registered, "--log" means the first: dropping the candidates
      // keeps ambiguous() false.
      found.candidates.clear();
      break;
    }
    if (o.name.compare(0, name.size(), name) == 0) {
      found.candidates.push_back(o.name);
      found.match = &o;
    }
  }
  found.help_prefix = std::string("--help").compare(0, name.size(), name) == 0;
  return found;
}

CommandLineReader::Result CommandLineReader::parse(const std::vector<std::string>& args) const {
  Result result;
  for (const auto& o : options_) {
    // Flags get an entry up front; a value option has one only after it was given.
    if (!o.takes_value) result.flags[o.name.substr(2)] = false;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      Result r;
      r.exit_code = 0;
      r.message = help();
      return r;
    }
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      return fail("unrecognized arguments: " + arg);
    }
    std::string name = arg;
    std::optional<std::string> joined;
    // The first "=" splits, so "--url=a=b" gives "a=b", and "--url=" gives an empty value instead
    // of taking the next argument.
    if (auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      joined = arg.substr(eq + 1);
    }
    const Lookup found = lookup(name);
    if (found.ambiguous()) {
      std::string list;
      for (const auto& c : found.candidates) list += (list.empty() ? "" : ", ") + c;
      if (found.help_prefix) list += ", --help";
      return fail("ambiguous option: " + name + " could match " + list);
    }
    const Option* match = found.match;
    if (!match) {
      // Reached by "--he" or "--help=x", as the exact spelling was handled above.
      if (found.help_prefix) {
        Result r;
        r.exit_code = 0;
        r.message = help();
        return r;
      }
      return fail("unrecognized arguments: " + arg);
    }
    std::string key = match->name.substr(2);
    if (!match->takes_value) {
      if (joined)
        return fail("argument " + match->name + ": ignored explicit argument '" + *joined + "'");
      result.flags[key] = true;
      continue;
    }
    std::string value;
    if (joined) {
      value = *joined;
    } else {
      // A next argument starting with "--" counts as an option, so such a value must be joined by
      // "=". A value like "-5" is accepted.
      if (i + 1 >= args.size() || args[i + 1].compare(0, 2, "--") == 0) {
        return fail("argument " + match->name + ": expected one argument");
      }
      value = args[++i];
    }
    // The number is only checked here; the text is stored as written, blanks included.
    if (match->integer && !parse_whole_number(value)) {
      return fail("argument " + match->name + ": invalid int value: '" + value + "'");
    }
    result.values[key] = value;
  }
  return result;
}

std::optional<std::string> CommandLineReader::resolve(const std::string& name) const {
  const Lookup found = lookup(name);
  if (name.size() < 3 || found.help_prefix || found.ambiguous() || !found.match) {
    return std::nullopt;
  }
  return found.match->name;
}

}  // namespace olvara::core
