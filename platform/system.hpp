// Environment, well-known folders, program arguments, random bytes, console.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace olvara::platform {

// UTF-8 text <-> path, independent of the process code page.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

// Value of an environment variable, nothing when it is not set.
std::optional<std::string> get_env(const std::string& name);
// Sets (or with nothing, removes) an environment variable of this process.
void set_env(const std::string& name, const std::optional<std::string>& value);

// The user's home folder (USERPROFILE on Windows, HOME elsewhere).
std::filesystem::path home_dir();

// Absolute path of the running program's executable file, links resolved.
std::filesystem::path executable_path();

// The program's arguments as UTF-8 (on Windows taken from the wide command line).
std::vector<std::string> program_arguments(int argc, char** argv);

// The process id of this program.
long current_process_id();

// Fills the buffer with bytes from the operating system's random source.
void os_random_bytes(void* buffer, std::size_t size);

// Shows a message to the user: a message box on Windows, standard error elsewhere.
void show_message(const std::string& title, const std::string& text, bool is_error);

// Shows `text` in a message box with an information icon and an OK button and
// returns when it is closed: true. False, with nothing shown, where no box can
// be shown: the program runs without a visible window station (a service, a
// task without a logged-on user), the box could not be created, or not on
// Windows. The caller then tells the user another way.
bool show_information_box(const std::string& title, const std::string& text);

// Opens a file, folder or URL with its default handler (ShellExecuteW / xdg-open).
// Fails with OsError when the handler cannot be started.
void open_with_default_handler(const std::string& target);

}  // namespace olvara::platform
