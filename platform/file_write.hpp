// Writing a file so that its bytes are on the disk, and putting it in the
// place of another one in one step: the two halves of an atomic file update.
#pragma once

#include <filesystem>
#include <string_view>

namespace olvara::platform {

// Creates (or empties) `path`, writes `bytes` into it and has the system
// flush them to the storage device (fsync / FlushFileBuffers) before it
// returns, so that a crash or a power cut afterwards cannot leave the file
// shorter than written. Fails with OsError "Datei <path> kann nicht
// geschrieben werden: <system's reason>"; a partly written file may remain.
void write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` to `to`, replacing an existing `to` in one step: a reader
// sees the old file or the new one, never neither and never a mix (rename /
// MoveFileExW with MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH).
// Both must lie on the same volume. Fails with OsError "Datei <to> kann
// nicht ersetzt werden: <system's reason>"; `to` then stays as it was.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace olvara::platform
