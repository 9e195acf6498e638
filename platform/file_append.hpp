// Appending to a file: synced, so that the new bytes are on the disk when
// the call returns, for journals that grow by one record per run; or plain,
// for logs that grow by a line at a time.
#pragma once

#include <filesystem>
#include <string_view>

namespace olvara::platform {

// Opens `path` for appending (creating it when missing, not its folder),
// writes `bytes` at its end with one write request, has the system flush the
// file to the storage device (fsync / FlushFileBuffers) and closes it. Other
// readers may keep the file open meanwhile. Fails with OsError "Datei <path>
// kann nicht geschrieben werden: <system's reason>"; after a crash the file
// may end in a cut-off part of `bytes`, never in bytes from elsewhere.
void append_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Like append_file_synced, but without waiting for the storage device.
void append_file_unsynced(const std::filesystem::path& path, std::string_view bytes);

}  // namespace olvara::platform
