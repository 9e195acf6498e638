// Looking a program up on the executable search path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace olvara::platform {

// The first file on the search path (PATH) that runs as `name`, or nothing.
// The current folder is never searched, and empty PATH entries are skipped,
// so a file lying in whatever folder we were started from cannot stand in
// for the program. On Windows a name without extension is tried with each
// extension of PATHEXT (".COM;.EXE;.BAT;.CMD" when unset); elsewhere the
// file must be executable for us.
//   "ffmpeg" -> "/usr/bin/ffmpeg"            "ffmpeg" -> "C:\Tools\bin\ffmpeg.EXE"
std::optional<std::filesystem::path> find_program_on_search_path(const std::string& name);

}  // namespace olvara::platform
