// Parts of platform/process.hpp that are the same on every system.
#include "platform/process.hpp"

#include "core/error.hpp"

namespace olvara::platform {

std::string quote_windows_argument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself escaped.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // Backslashes before the closing quote are doubled too.
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

namespace {

// The program name, the first word of a command line, is read by simpler
// rules than the arguments: it ends at the first blank or tab, or, when it
// starts with a quote, at the next quote; backslashes are never special. So
// it is enclosed in quotes as it is, without doubling backslashes, and it
// cannot hold a quote (no Windows file name does).
//   C:\Programme\a.exe    -> C:\Programme\a.exe
//   C:\Pfad mit Leer\     -> "C:\Pfad mit Leer\"
std::string quote_windows_program(const std::string& program) {
  if (program.find('"') != std::string::npos) {
    throw ValueError("Programmname mit Anfuehrungszeichen: " + program);
  }
  if (!program.empty() && program.find_first_of(" \t\n\v") == std::string::npos) {
    return program;
  }
  return "\"" + program + "\"";
}

}  // namespace

std::string build_windows_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  std::string line = quote_windows_program(args.front());
  for (std::size_t i = 1; i < args.size(); ++i) {
    line.push_back(' ');
    line += quote_windows_argument(args[i]);
  }
  return line;
}

}  // namespace olvara::platform
