// Replacing a file in one step, as reports, settings, credentials and
// downloads are written: the bytes go into a temporary file beside the
// target, are flushed to the disk, and the temporary file is renamed over the
// target. A reader, or the next run after a crash, finds the old file or the
// new one, never a cut one.
#pragma once

#include <filesystem>
#include <string_view>

namespace olvara::core {

// How far write_file_atomically takes the bytes before the rename.
enum class Durability {
  // Flushed to the storage device (fsync / FlushFileBuffers): after a crash
  // the file is the old one or the whole new one.
  Synced,
  // Handed to the system only, for files that are made again from other
  // files whenever needed (and many at a time, where the flushes would cost
  // more than making them). The replace is still one rename, but after a
  // crash or a power cut the new file may be empty or hold zeros where its
  // bytes had not reached the disk: its reader must notice and make it anew.
  Unsynced,
};

// Writes `bytes` as the new content of `path`: into the temporary file
// ("<path>.tmp" unless `temporary` names another one in the same folder),
// flushed to the disk (unless Durability::Unsynced), then renamed over the
// target; creates missing folders. A temporary file left by an earlier,
// interrupted write is simply overwritten. Fails with OsError naming the
// file and the system's reason; the old file then stays as it was and the
// temporary file is removed.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                           const std::filesystem::path& temporary = {},
                           Durability durability = Durability::Synced);

// A temporary name beside `path` that no other process and no other call
// picks: the file name, this process's id and a random part.
//   /r/olvara_batch_history.jsonl -> /r/olvara_batch_history.jsonl.4711-9f3a0c1b.tmp
// Files that several runs may write at the same time use it, so one run's
// create cannot truncate, and its clean-up cannot delete, another one's
// temporary file.
std::filesystem::path unique_temporary_path(const std::filesystem::path& path);

// The temporary name of a download written into a folder that other steps
// list (a log in its package folder): the target's name, ".part-" and 12
// random hex digits. A run that is killed, or one that overlaps another,
// can leave such a file behind.
//   /r/p/access_log_20241007-20241013.gz -> /r/p/access_log_20241007-20241013.gz.part-3f9a01c2b7d4
std::filesystem::path download_temporary_path(const std::filesystem::path& path);

// True when the file name `name` is a temporary name of this module, which
// no reader may take for a finished file: it ends in ".tmp" (the default of
// write_file_atomically, unique_temporary_path) or in ".part-" followed by
// hex digits (download_temporary_path), letters in any case.
//   "access_log.gz.part-3f9a01c2b7d4" -> true; "a.json.4711-9f3a0c1b.tmp" -> true
//   "access_log.gz" -> false; "access_log.gz.part-x1" -> false
bool is_temporary_name(std::string_view name);

}  // namespace olvara::core
