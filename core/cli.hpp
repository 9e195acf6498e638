// A small command-line reader: long options only, a value as the next
// argument or joined by "=", every option abbreviable to a unique prefix,
// "-h"/"--help" printing the description and the help texts.
//
//   --port 9224, --port=9224, --po 9224     -> port = 9224
//   --lo x (ambiguous: --log-file, --login-url) -> usage error, exit code 2
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace olvara::core {

class CommandLineReader {
 public:
  CommandLineReader(std::string program, std::string description);

  // An option without a value ("--diagnose").
  void add_flag(const std::string& name, const std::string& help = {});
  // An option with a value ("--port"); `integer` values must be whole numbers.
  // `placeholder` names the value in the usage and help ("ZAHL"); by default
  // it is the option name in capitals ("--log-file" -> LOG_FILE).
  void add_value(const std::string& name, const std::string& help = {}, bool integer = false,
                 const std::string& placeholder = {});

  struct Result {
    // Set when the program must end now: 0 after the help, 2 after a usage error.
    std::optional<int> exit_code;
    // Help text (for standard output) or usage error (for standard error).
    std::string message;
    std::map<std::string, std::string> values;  // option name without "--" -> last value given
    std::map<std::string, bool> flags;          // option name without "--" -> given

    bool flag(const std::string& name) const;
    std::optional<std::string> value(const std::string& name) const;
  };

  Result parse(const std::vector<std::string>& args) const;

  // The full name ("--port") of the option that `name` gives on a command line:
  // the option of exactly that name, else the one option it is a prefix of.
  // Nothing for an unknown or ambiguous name, and for "--help" and its prefixes.
  std::optional<std::string> resolve(const std::string& name) const;
  std::string usage() const;
  std::string help() const;

 private:
  struct Option {
    std::string name;  // with "--"
    std::string help;
    bool takes_value = false;
    bool integer = false;
    std::string placeholder;
  };
  std::string program_;
  std::string description_;
  std::vector<Option> options_;

  // What a name on the command line matches: an exact name wins; otherwise
  // every option it is a prefix of, and it must be unique ("--help" counts too).
  struct Lookup {
    const Option* match = nullptr;        // the exact match, else the last prefix match
    std::vector<std::string> candidates;  // the prefix matches when no name is exact
    bool help_prefix = false;             // the name is "--help" or a prefix of it
    bool ambiguous() const {
      return candidates.size() + (help_prefix && !candidates.empty() ? 1 : 0) > 1;
    }
  };
  Lookup lookup(const std::string& name) const;
  Result fail(const std::string& message) const;
};

// Parses a whole number the way a user writes it ("9224", " +9224 "); nothing otherwise.
std::optional<long long> parse_whole_number(const std::string& text);

}  // namespace olvara::core
