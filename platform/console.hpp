// Standard output and error of programs that may have no console.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace olvara::platform {

// A program without a console of its own (the Windows GUI subsystem) that was
// started from a console window without redirection: attaches to that
// console, so that what it writes there is seen. Does nothing when the
// program already has standard handles, and outside Windows.
void attach_parent_console() noexcept;

// Writes UTF-8 text to standard output / standard error: to a Windows
// console as wide characters, elsewhere as the bytes themselves. Errors are
// ignored (there may be no output at all).
void write_standard_output(std::string_view text) noexcept;
void write_standard_error(std::string_view text) noexcept;

// Reads one line from standard input, without its line end (LF or CR LF),
// as UTF-8. With `echo` false the typed characters are not shown: a
// terminal or Windows console stops echoing while the line is read and gets
// its mode back afterwards, then moves to the next line itself (the Enter
// key was not echoed either). Input that is no console or terminal (a pipe,
// a file) is read as it is. Nothing at the end of the input.
//   "geheim\r\n" -> "geheim"; end of input -> nothing
std::optional<std::string> read_standard_input_line(bool echo);

// Text for a command file (.cmd) that cmd.exe reads: UTF-8 turned into the
// console's code page (the OEM code page) when every character has a place
// in it, else left as UTF-8. Elsewhere unchanged.
std::string command_file_text(const std::string& utf8);

}  // namespace olvara::platform
