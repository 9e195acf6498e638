// The assistant's start values: built-in defaults, then the values the user
// last used (the user settings file), then the command line, which always
// wins. Nothing else in the program reads the command line.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace olvara::assistant {

inline constexpr const char* PROGRAM_NAME = "OlvaraLogAssistent";
inline constexpr const char* PROGRAM_DESCRIPTION =
    "GUI-Helfer fuer OLVARA-Logfiles: Loginseite oeffnen, Browser-Downloads ueberwachen, "
    "Log-Archive lokal importieren.";
inline constexpr long long DEFAULT_SCAN_SECONDS = 5;

// One field per option; no field is held to a range here.
struct StartValues {
  std::string download_dir;
  std::string archive_dir;
  std::string login_url;
  std::string package;
  long long scan_seconds = DEFAULT_SCAN_SECONDS;
  std::string chrome_path;
  long long debug_port = 0;
  std::string browser_profile;
  bool auto_watch = false;
  bool import_existing = false;
};

// What reading the command line gave: the start values, or the exit status
// with the text for standard output (help, version: 0) or standard error
// (usage error: 2).
struct ParsedArgs {
  std::optional<StartValues> values;
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Reads `arguments` (without the program name), fills options not given with
// their built-in defaults (worked out afresh) and applies the saved defaults.
// Fails with DecodeError when the user settings file is not UTF-8.
ParsedArgs parse_args(const std::vector<std::string>& arguments);

// The option names ("--debug-port") that the arguments give explicitly: the
// text before "=" of every argument that begins with "--", when it is an
// option's full name or a unique abbreviation of one.
std::set<std::string> provided_flags(const std::vector<std::string>& arguments);

// Fills every value option not in `flags` from the user settings file: a text
// option with the saved text (trimmed) when it is not empty, a number option
// with the saved value when it converts to a whole number (saved_whole_number).
// The two flags never come from the file. Returns the record.
StartValues& apply_saved_defaults(StartValues& record, const std::set<std::string>& flags);

// The first value whose text form, trimmed, is not empty, as that trimmed
// text; otherwise `fallback`. Missing values, null, false, zero and empty
// texts count as empty; so do lists and objects, which have no text form.
//   first_text({" ", "x "}, "d") -> "x";  first_text({0, false}, "d") -> "d"
std::string first_text(const std::vector<std::optional<Json>>& values,
                       const std::string& fallback = {});

// A saved number option as a whole number: a whole number unchanged, a
// fraction cut toward zero, a text holding a whole decimal number (blanks
// around it allowed). Nothing for anything else (null, other text, true or
// false, lists, objects, numbers beyond the whole-number range).
//   12 -> 12;  12.9 -> 12;  -2.5 -> -2;  " 12 " -> 12;  "abc" -> none
std::optional<long long> saved_whole_number(const Json& value);

}  // namespace olvara::assistant
