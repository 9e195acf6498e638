// Standard output and error of programs that may have no console.
#pragma once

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

// Text for a command file (.cmd) that cmd.exe reads: UTF-8 turned into the
// console's code page (the OEM code page) when every character has a place
// in it, else left as UTF-8. Elsewhere unchanged.
std::string command_file_text(const std::string& utf8);

}  // namespace olvara::platform
