#include "core/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/defaults.hpp"
#include "core/error.hpp"
#include "core/package.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/digest.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"

namespace olvara::core {
namespace fs = std::filesystem;

namespace {

// Hashing, copying and decompression move data in blocks of this size.
constexpr std::size_t BLOCK_SIZE = 1 << 20;

// ---------------------------------------------------------------------------
// Small helpers

// Paths in the manifest use backslashes, as Windows writes them, on every
// system: the manifest is read on Windows.
std::string windows_text(const fs::path& path) {
  std::string text = platform::path_to_utf8(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Paths in messages are written as this system writes them: backslashes on
// Windows, slashes elsewhere.
std::string message_text(const fs::path& path) {
  fs::path native = path;
  native.make_preferred();
  return platform::path_to_utf8(native);
}

// Creates the folder with its parents. Fails with OsError "Ordner kann nicht
// angelegt werden: <folder>: <system's reason>".
void create_folder(const fs::path& folder) {
  const std::string reason = platform::try_create_folders(folder);
  if (!reason.empty()) {
    throw OsError(
        fmt::format("Ordner kann nicht angelegt werden: {}: {}", message_text(folder), reason));
  }
}

// "20260523-081500" for the local time now.
std::string compact_stamp() {
  LocalTime t = to_local(now());
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

// "2026-05-23" for the local date now.
std::string day_folder_name() {
  LocalTime t = to_local(now());
  return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
}

std::string file_name_text(const fs::path& path) { return platform::path_to_utf8(path.filename()); }

// The last suffix of a name (see name_suffixes), "" when it has none.
std::string last_suffix(const std::string& name) {
  std::vector<std::string> suffixes = name_suffixes(name);
  return suffixes.empty() ? std::string() : suffixes.back();
}

// The name without its last suffix: "access.log.gz" -> "access.log".
std::string stem_of(const std::string& name) {
  return name.substr(0, name.size() - last_suffix(name).size());
}

bool has_suffix_in(const fs::path& path, const auto& table) {
  for (const std::string& suffix : name_suffixes(file_name_text(path))) {
    std::string lower = text::to_lower(suffix);
    if (std::find(table.begin(), table.end(), lower) != table.end()) return true;
  }
  return false;
}

// Absolute with links resolved as far as the path exists (junctions and
// links on Windows too, which std::filesystem there does not see); the
// absolute form when it cannot be resolved.
fs::path resolve_path(const fs::path& path) {
  try {
    return platform::resolve_path(path);
  } catch (const OsError&) {
    return platform::absolute_path(path).lexically_normal();
  }
}

// ---------------------------------------------------------------------------
// libarchive plumbing

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ReadArchive = std::unique_ptr<archive, ReadDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteDeleter>;
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

// libarchive takes narrow paths on POSIX and wide ones on Windows; the
// path's own character type picks the overload, so one of each pair is unused.
[[maybe_unused]] int open_filename(archive* a, const char* name) {
  return archive_read_open_filename(a, name, BLOCK_SIZE);
}
[[maybe_unused]] int open_filename(archive* a, const wchar_t* name) {
  return archive_read_open_filename_w(a, name, BLOCK_SIZE);
}
[[maybe_unused]] void set_pathname(archive_entry* e, const char* name) {
  archive_entry_copy_pathname(e, name);
}
[[maybe_unused]] void set_pathname(archive_entry* e, const wchar_t* name) {
  archive_entry_copy_pathname_w(e, name);
}
[[maybe_unused]] void set_sourcepath(archive_entry* e, const char* name) {
  archive_entry_copy_sourcepath(e, name);
}
[[maybe_unused]] void set_sourcepath(archive_entry* e, const wchar_t* name) {
  archive_entry_copy_sourcepath_w(e, name);
}

// True when libarchive's error is the operating system's (disk full, access
// denied, ...) rather than a complaint about the data.
bool is_system_errno(int code) {
  return code > 0 && code != EILSEQ && code != EINVAL
#ifdef EFTYPE
         && code != EFTYPE
#endif
      ;
}

[[noreturn]] void throw_archive_error(archive* a, const std::string& what) {
  const char* reason = archive_error_string(a);
  std::string message = fmt::format("{}: {}", what, reason ? reason : "unbekannter Fehler");
  if (is_system_errno(archive_errno(a))) throw OsError(message);
  throw ValueError(message);
}

// The UTF-8 name as stored in the archive (bytes that are not UTF-8 shown as U+FFFD).
std::string stored_name(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  const char* raw = archive_entry_pathname(entry);
  return raw ? text::decode_utf8_lossy(raw) : std::string();
}

enum class Format { Zip, Tar };

// A reader for exactly the formats the archive accepts: ZIP without
// compression, TAR plain or compressed with gzip, bzip2 or xz. Every other
// reader of libarchive stays off, so text files are never taken for archives.
ReadArchive new_reader(Format format) {
  ReadArchive a(archive_read_new());
  if (!a) throw RuntimeError("libarchive: kein Speicher für einen Leser");
  if (format == Format::Zip) {
    archive_read_support_format_zip(a.get());
  } else {
    archive_read_support_format_tar(a.get());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_filter_bzip2(a.get());
    archive_read_support_filter_xz(a.get());
  }
  return a;
}

// Opens `file` with the reader. Answers false when no enabled format
// recognises it; fails with OsError when the file cannot be read at all.
bool open_archive(archive* a, const fs::path& file) {
  if (open_filename(a, file.c_str()) == ARCHIVE_OK) return true;
  if (is_system_errno(archive_errno(a))) {
    throw_archive_error(a, fmt::format("Datei {} kann nicht gelesen werden", message_text(file)));
  }
  return false;
}

// True when the file is recognised as the format.
bool is_archive_of(Format format, const fs::path& file) {
  ReadArchive a = new_reader(format);
  return open_archive(a.get(), file);
}

// Writer to disk. Owners, ACLs, extended attributes and file flags are never
// restored: those options are not among the flags any caller passes.
WriteArchive new_disk_writer(int flags) {
  WriteArchive w(archive_write_disk_new());
  if (!w) throw RuntimeError("libarchive: kein Speicher für einen Schreiber");
  archive_write_disk_set_options(w.get(), flags);
  return w;
}

// Flags for unpacking below a resolved root: libarchive itself refuses ".."
// parts and writing through a symbolic link, a second line behind the checks
// of check_entry(). Absolute paths cannot be refused here: the targets are
// the root joined with the checked parts, so they are absolute by design.
constexpr int EXTRACT_FLAGS =
    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

// Writes the rest of the data of the reader's current entry through the writer.
void copy_entry_data(archive* reader, archive* writer, const std::string& name) {
  const void* buffer = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(reader, &buffer, &size, &offset);
    if (r == ARCHIVE_EOF) return;
    if (r < ARCHIVE_WARN)
      throw_archive_error(reader, fmt::format("Eintrag {} ist beschädigt", name));
    if (archive_write_data_block(writer, buffer, size, offset) < ARCHIVE_WARN) {
      throw_archive_error(writer, fmt::format("Eintrag {} kann nicht geschrieben werden", name));
    }
  }
}

// ---------------------------------------------------------------------------
// Entry names

// One part of an unpacked path, made usable on Windows: reserved characters
// become "_", trailing dots and blanks go (Windows would drop them anyway),
// device names get a "_" in front. The same mapping runs on every system so
// an archive unpacks alike everywhere.
std::string windows_safe_part(const std::string& part) {
  std::string out;
  for (char c : part) {
    bool reserved = static_cast<unsigned char>(c) < 0x20 ||
                    std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
    out += reserved ? '_' : c;
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return "_";
  std::string base = text::to_lower(out.substr(0, out.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const std::array<std::string_view, 4> devices = {"con", "prn", "aux", "nul"};
  bool device = std::find(devices.begin(), devices.end(), base) != devices.end() ||
                (base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) &&
                 base[3] >= '1' && base[3] <= '9');
  return device ? "_" + out : out;
}

// The parts of a stored entry name below the destination, or nothing when the
// name leads outside: an absolute name, a drive letter, or more ".." parts than
// folders before them. Both "/" and "\" separate parts, as on Windows.
//   "logs/a.log" -> {"logs", "a.log"};  "a/../b" -> {"b"};  "../x", "/x", "C:x" -> nothing
std::optional<std::vector<std::string>> contained_parts(const std::string& name) {
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (begin <= name.size()) {
    std::size_t end = name.find_first_of("/\\", begin);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(windows_safe_part(part));
  }
  return parts;
}

// True when `path`, with links resolved as far as it exists, lies in or at `root`.
// The platform resolves junctions and symbolic links on Windows too, which
// std::filesystem there does not see; a path it cannot resolve is outside.
bool lies_inside(const fs::path& root, const fs::path& path) {
  fs::path resolved;
  try {
    resolved = platform::resolve_path(path);
  } catch (const OsError&) {
    return false;
  }
  fs::path relative = resolved.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

enum class Kind { File, Folder };

// What one entry becomes on disk after all checks.
struct Target {
  fs::path path;
  Kind kind;
};

// Checks one entry and returns where it goes. Fails with ValueError naming the
// entry for a link, a special file, an encrypted entry or a path outside `root`.
Target check_entry(archive_entry* entry, Format format, const fs::path& root) {
  const char* label = format == Format::Zip ? "ZIP" : "TAR";
  std::string name = stored_name(entry);
  auto type = archive_entry_filetype(entry);
  if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || type == AE_IFLNK) {
    throw ValueError(fmt::format("Unsicherer {}-Link: {}", label, name));
  }
  // Only plain files and folders are ever created: no devices, FIFOs or sockets.
  // A ZIP entry without a type of its own (filetype 0) is a plain file.
  if (type != AE_IFREG && type != AE_IFDIR && type != 0) {
    throw ValueError(fmt::format("Unsicherer {}-Eintrag: {}", label, name));
  }
  auto parts = contained_parts(name);
  fs::path target = root;
  if (parts) {
    for (const std::string& part : *parts) target /= platform::path_from_utf8(part);
  }
  bool folder = type == AE_IFDIR || (!name.empty() && (name.back() == '/' || name.back() == '\\'));
  // A file needs a name of its own; the root itself can only be a folder.
  if (!parts || (parts->empty() && !folder) || !lies_inside(root, target)) {
    throw ValueError(fmt::format("Unsicherer {}-Pfad: {}", label, name));
  }
  if (archive_entry_is_encrypted(entry)) {
    throw ValueError(fmt::format("{}-Eintrag ist verschlüsselt: {}", label, name));
  }
  return {target, folder ? Kind::Folder : Kind::File};
}

// Reads every entry header of the archive and hands each to `visit`.
template <typename Visit>
void for_each_entry(archive* a, const fs::path& file, Visit&& visit) {
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return;
    if (r < ARCHIVE_WARN) {
      throw_archive_error(a, fmt::format("Archiv {} ist beschädigt", message_text(file)));
    }
    visit(entry);
  }
}

// The shared body of safe_extract_zip and safe_extract_tar: a first pass checks
// every entry, only then a second pass writes them.
void safe_extract(Format format, const fs::path& file, const fs::path& destination) {
  create_folder(destination);
  fs::path root;
  try {
    root = platform::resolve_path(destination);
  } catch (const OsError& e) {
    throw OsError(fmt::format("Ordner kann nicht aufgelöst werden: {}: {}",
                              message_text(destination), e.what()));
  }

  auto open = [&] {
    ReadArchive a = new_reader(format);
    if (!open_archive(a.get(), file)) {
      throw_archive_error(a.get(),
                          fmt::format("Archiv {} kann nicht gelesen werden", message_text(file)));
    }
    return a;
  };

  {
    ReadArchive a = open();
    for_each_entry(a.get(), file, [&](archive_entry* entry) { check_entry(entry, format, root); });
  }

  ReadArchive a = open();
  WriteArchive w = new_disk_writer(EXTRACT_FLAGS);
  Entry out(archive_entry_new());
  for_each_entry(a.get(), file, [&](archive_entry* entry) {
    Target target = check_entry(entry, format, root);
    if (target.path == root) return;  // "./" and the like: the root exists already
    std::string name = stored_name(entry);
    // A fresh entry carries only what is wanted on disk: type, name, plain
    // permission bits, size and modification time.
    archive_entry_clear(out.get());
    set_pathname(out.get(), target.path.c_str());
    unsigned perm = archive_entry_perm(entry) & 0777;
    if (target.kind == Kind::Folder) {
      archive_entry_set_filetype(out.get(), AE_IFDIR);
      archive_entry_set_perm(out.get(), perm | 0700);
    } else {
      archive_entry_set_filetype(out.get(), AE_IFREG);
      archive_entry_set_perm(out.get(), perm == 0 ? 0644 : perm | 0600);
      if (archive_entry_size_is_set(entry)) {
        archive_entry_set_size(out.get(), archive_entry_size(entry));
      }
    }
    if (archive_entry_mtime_is_set(entry)) {
      archive_entry_set_mtime(out.get(), archive_entry_mtime(entry),
                              archive_entry_mtime_nsec(entry));
    }
    if (archive_write_header(w.get(), out.get()) < ARCHIVE_WARN) {
      throw_archive_error(w.get(), fmt::format("Eintrag {} kann nicht entpackt werden", name));
    }
    if (target.kind == Kind::File) copy_entry_data(a.get(), w.get(), name);
    if (archive_write_finish_entry(w.get()) < ARCHIVE_WARN) {
      throw_archive_error(w.get(), fmt::format("Eintrag {} kann nicht entpackt werden", name));
    }
  });
  if (archive_write_close(w.get()) < ARCHIVE_WARN) {
    throw_archive_error(w.get(),
                        fmt::format("Archiv {} kann nicht entpackt werden", message_text(file)));
  }
}

// Copies a file with its content, modification and access times and
// permission bits. Fails when `to` exists already. `copied(bytes)` hears of
// every block written.
void copy_file_with_times(const fs::path& from, const fs::path& to,
                          const std::function<void(std::uintmax_t)>& copied) {
  std::unique_ptr<archive, decltype(&archive_read_free)> disk(archive_read_disk_new(),
                                                              &archive_read_free);
  archive_read_disk_set_behavior(disk.get(), ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL |
                                                 ARCHIVE_READDISK_NO_FFLAGS |
                                                 ARCHIVE_READDISK_NO_SPARSE);
  Entry entry(archive_entry_new());
  set_sourcepath(entry.get(), from.c_str());
  if (archive_read_disk_entry_from_file(disk.get(), entry.get(), -1, nullptr) < ARCHIVE_WARN) {
    throw_archive_error(disk.get(),
                        fmt::format("Datei {} kann nicht gelesen werden", message_text(from)));
  }
  set_pathname(entry.get(), to.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), archive_entry_perm(entry.get()) & 0777);
  archive_entry_unset_size(entry.get());  // the copy holds what is read below
  archive_entry_set_hardlink(entry.get(), nullptr);
  archive_entry_set_symlink(entry.get(), nullptr);

  WriteArchive w =
      new_disk_writer(ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_NO_OVERWRITE);
  std::string target = message_text(to);
  if (archive_write_header(w.get(), entry.get()) < ARCHIVE_WARN) {
    throw_archive_error(w.get(), fmt::format("Kopie {} kann nicht angelegt werden", target));
  }
  platform::SharedInputFile in(from);
  std::vector<char> buffer(BLOCK_SIZE);
  std::uintmax_t written = 0;
  for (;;) {
    const std::size_t got = in.read_some(buffer.data(), buffer.size());
    if (got == 0) break;
    if (archive_write_data(w.get(), buffer.data(), got) < 0) {
      throw_archive_error(w.get(), fmt::format("Kopie {} kann nicht geschrieben werden", target));
    }
    written += got;
    copied(written);
  }
  if (archive_write_finish_entry(w.get()) < ARCHIVE_WARN ||
      archive_write_close(w.get()) < ARCHIVE_WARN) {
    throw_archive_error(w.get(), fmt::format("Kopie {} kann nicht abgeschlossen werden", target));
  }
}

// Writes the decompressed gzip stream of `from` into the new file `to`: every
// member of a multi-member file, one after the other; zero bytes between or
// after members are padding. zlib checks each member's CRC-32 and length,
// which libarchive's gzip reader skips, so damaged data fails here.
// An empty file has no member and gives an empty file. `consumed(bytes)`
// hears of every block of `from` read.
void gunzip_file(const fs::path& from, const fs::path& to,
                 const std::function<void(std::uintmax_t)>& consumed) {
  std::string source = message_text(from);
  std::string target = message_text(to);
  platform::SharedInputFile in(from);

  WriteArchive w = new_disk_writer(ARCHIVE_EXTRACT_NO_OVERWRITE);
  Entry out(archive_entry_new());
  set_pathname(out.get(), to.c_str());
  archive_entry_set_filetype(out.get(), AE_IFREG);
  archive_entry_set_perm(out.get(), 0644);
  if (archive_write_header(w.get(), out.get()) < ARCHIVE_WARN) {
    throw_archive_error(w.get(), fmt::format("Datei {} kann nicht angelegt werden", target));
  }

  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {  // 16: gzip wrapper only
    throw RuntimeError("zlib kann nicht gestartet werden");
  }
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&zs, &inflateEnd);
  auto damaged = [&](const char* reason) {
    return ValueError(fmt::format("GZIP-Datei {} ist beschädigt: {}", source, reason));
  };
  std::vector<unsigned char> input(BLOCK_SIZE);
  std::vector<unsigned char> output(BLOCK_SIZE);
  bool in_member = false;  // inside a member that has not ended yet
  std::uintmax_t read_so_far = 0;
  for (;;) {
    if (zs.avail_in == 0) {
      zs.next_in = input.data();
      zs.avail_in =
          static_cast<uInt>(in.read_some(reinterpret_cast<char*>(input.data()), input.size()));
      if (zs.avail_in == 0) break;  // end of file
      read_so_far += zs.avail_in;
      consumed(read_so_far);
    }
    if (!in_member) {
      while (zs.avail_in > 0 && *zs.next_in == 0) {  // padding
        ++zs.next_in;
        --zs.avail_in;
      }
      if (zs.avail_in == 0) continue;
      in_member = true;
    }
    zs.next_out = output.data();
    zs.avail_out = static_cast<uInt>(output.size());
    int r = inflate(&zs, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
      throw damaged(zs.msg ? zs.msg : "ungültige Daten");
    }
    std::size_t produced = output.size() - zs.avail_out;
    if (produced > 0 && archive_write_data(w.get(), output.data(), produced) < 0) {
      throw_archive_error(w.get(), fmt::format("Datei {} kann nicht geschrieben werden", target));
    }
    if (r == Z_STREAM_END) {
      inflateReset(&zs);
      in_member = false;
    }
  }
  if (in_member) throw damaged("unerwartetes Dateiende");
  if (archive_write_finish_entry(w.get()) < ARCHIVE_WARN ||
      archive_write_close(w.get()) < ARCHIVE_WARN) {
    throw_archive_error(w.get(), fmt::format("Datei {} kann nicht abgeschlossen werden", target));
  }
}

// ---------------------------------------------------------------------------
// Hashing

// Files above this size are hashed while the next blocks are read.
constexpr std::uintmax_t PIPELINE_MIN_SIZE = 4 * BLOCK_SIZE;

// Reads up to a whole block, fewer only at the end of the file.
std::size_t read_block(platform::SharedInputFile& in, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const std::size_t got = in.read_some(buffer + filled, size - filled);
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

// Feeds the file to `hash` block by block. Fails with OsError when reading fails.
template <typename Hash>
void hash_blocks(platform::SharedInputFile& in, Hash&& hash) {
  std::vector<char> buffer(BLOCK_SIZE);
  for (;;) {
    const std::size_t got = read_block(in, buffer.data(), buffer.size());
    if (got == 0) return;
    hash(buffer.data(), got);
  }
}

// The same, with a second thread reading the next blocks into a small ring
// while this one hashes: copying from the page cache then costs no time of
// its own next to the hashing. Fails with OsError when reading fails.
template <typename Hash>
void hash_blocks_pipelined(platform::SharedInputFile& in, Hash&& hash) {
  constexpr std::size_t RING = 3;
  struct Block {
    std::vector<char> data = std::vector<char>(BLOCK_SIZE);
    std::size_t size = 0;
  };
  std::array<Block, RING> ring;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t filled = 0;    // blocks the reader has filled
  std::size_t hashed = 0;    // blocks the hasher is done with
  bool reader_done = false;  // no further block will come
  bool stop = false;         // the hasher gave up
  std::exception_ptr read_error;

  std::thread reader([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || filled - hashed < RING; });
      if (stop) break;
      Block& block = ring[filled % RING];
      lock.unlock();
      std::exception_ptr error;
      try {
        block.size = read_block(in, block.data.data(), block.data.size());
      } catch (...) {
        error = std::current_exception();
        block.size = 0;
      }
      lock.lock();
      if (block.size > 0) ++filled;
      if (error || block.size < block.data.size()) {
        read_error = error;
        break;
      }
      changed.notify_all();
    }
    reader_done = true;
    lock.unlock();
    changed.notify_all();
  });

  auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    reader.join();
  };
  try {
    for (;;) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return hashed < filled || reader_done; });
      if (hashed == filled) break;  // the reader is done and every block hashed
      const Block& block = ring[hashed % RING];
      lock.unlock();
      hash(block.data.data(), block.size);
      lock.lock();
      ++hashed;
      changed.notify_all();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (read_error) std::rethrow_exception(read_error);
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and files

std::vector<std::string> name_suffixes(std::string_view name) {
  std::vector<std::string> suffixes;
  if (name.empty() || name.back() == '.') return suffixes;
  std::size_t start = name.find_first_not_of('.');
  if (start == std::string_view::npos) return suffixes;
  std::string_view rest = name.substr(start);
  std::size_t dot = rest.find('.');
  while (dot != std::string_view::npos) {
    std::size_t next = rest.find('.', dot + 1);
    suffixes.emplace_back(rest.substr(dot, next == std::string_view::npos ? next : next - dot));
    dot = next;
  }
  return suffixes;
}

bool is_temp_download(const fs::path& path) {
  return has_suffix_in(path, TEMP_SUFFIXES) || is_temporary_name(file_name_text(path));
}

bool is_candidate_file(const fs::path& path) {
  return platform::file_info(path).is_file() && !is_temp_download(path) &&
         has_suffix_in(path, ALLOWED_SUFFIXES);
}

std::string sha256_file(const fs::path& path) {
  platform::SharedInputFile in(path);
  platform::Sha256 sha;
  const auto hash = [&](const char* data, std::size_t size) { sha.update(data, size); };
  if (platform::file_info(path).size > PIPELINE_MIN_SIZE) {
    hash_blocks_pipelined(in, hash);
  } else {
    hash_blocks(in, hash);
  }
  const platform::Sha256::Digest digest = sha.finish();
  return text::hex_lower(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

fs::path unique_path(const fs::path& path) {
  // A link counts as taken, also one whose target is gone: writing there
  // would follow it.
  if (!platform::entry_exists(path)) return path;
  std::string name = file_name_text(path);
  std::string suffix = last_suffix(name);
  std::string stem = stem_of(name);
  std::string stamp = compact_stamp();
  fs::path folder = path.parent_path();
  fs::path candidate = folder / platform::path_from_utf8(stem + "-" + stamp + suffix);
  for (int counter = 2; platform::entry_exists(candidate); ++counter) {
    candidate =
        folder / platform::path_from_utf8(fmt::format("{}-{}-{}{}", stem, stamp, counter, suffix));
  }
  return candidate;
}

void safe_extract_zip(const fs::path& zip_file, const fs::path& destination) {
  safe_extract(Format::Zip, zip_file, destination);
}

void safe_extract_tar(const fs::path& tar_file, const fs::path& destination) {
  safe_extract(Format::Tar, tar_file, destination);
}

void open_folder(const fs::path& folder) {
  create_folder(folder);
  platform::open_with_default_handler(platform::path_to_utf8(folder));
}

// ---------------------------------------------------------------------------
// LogArchive

LogArchive::LogArchive(const fs::path& root, std::string_view name)
    : archive_root(root),
      package_name(normalize_package_name(name)),
      package_folder(safe_package_folder(package_name)),
      archive_dir(package_archive_dir(root, package_name)),
      imported_dir(archive_dir / "imported"),
      extracted_dir(archive_dir / "extracted"),
      manifest_path(archive_dir / MANIFEST_FILE_NAME) {
  for (const fs::path& dir : {archive_dir, imported_dir, extracted_dir}) create_folder(dir);
  load_manifest();
}

void LogArchive::stamp_manifest() {
  manifest["app"] = APP_NAME;
  manifest["version"] = APP_VERSION;
  manifest["package_name"] = package_name;
  manifest["package_folder"] = package_folder;
  if (!manifest.contains("imports")) manifest["imports"] = Json::array();
}

void LogArchive::load_manifest() {
  if (platform::file_info(manifest_path).kind == platform::FileInfo::Kind::None) {
    manifest = Json::object();
    stamp_manifest();  // app, version, package_name, package_folder, imports
    return;
  }
  std::string bytes;
  bool readable = false;
  try {
    // Shared reading: the other program may replace the manifest meanwhile.
    bytes = platform::read_file_shared(manifest_path);
    readable = true;
  } catch (const OsError&) {
  }
  Json loaded = Json::value_t::discarded;
  if (readable) {
    // Not UTF-8 is not "broken" but an error the caller sees: the file might
    // hold a history that a rename would hide.
    std::string text = text::decode_utf8_strict(bytes);
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);  // tolerate a byte-order mark
    loaded = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  }
  // A manifest whose "imports" is no list cannot take new entries: it is set
  // aside like a broken one, so nothing in it is lost.
  bool usable = loaded.is_object() && (!loaded.contains("imports") || loaded["imports"].is_array());
  if (!usable) {
    std::string stamp = compact_stamp();
    fs::path broken = archive_dir / fmt::format("olvara_log_manifest.broken-{}.json", stamp);
    // Two broken manifests within one second must not overwrite each other.
    for (int counter = 2; platform::entry_exists(broken); ++counter) {
      broken = archive_dir / fmt::format("olvara_log_manifest.broken-{}-{}.json", stamp, counter);
    }
    try {
      platform::replace_file(manifest_path, broken);
    } catch (const OsError&) {
      // A failing rename is ignored: the manifest is written anew.
    }
    loaded = Json::object();
  }
  manifest = std::move(loaded);
  stamp_manifest();
}

void LogArchive::save_manifest() {
  create_folder(archive_dir);
  stamp_manifest();
  save_json_file(manifest_path, manifest);
}

std::set<std::string> LogArchive::known_hashes() const {
  std::set<std::string> hashes;
  auto imports = manifest.find("imports");
  if (imports == manifest.end() || !imports->is_array()) return hashes;
  for (const Json& entry : *imports) {
    if (!entry.is_object()) continue;
    auto sha = entry.find("sha256");
    if (sha != entry.end() && sha->is_string() && !sha->get<std::string>().empty()) {
      hashes.insert(sha->get<std::string>());
    }
  }
  return hashes;
}

ImportResult LogArchive::import_file(const fs::path& path, const ImportProgressCallback& progress) {
  ImportResult result;
  result.source = resolve_path(path);
  result.package_name = package_name;
  result.package_dir = archive_dir;
  auto answer = [&](std::string_view status, std::string detail) {
    result.status = status;
    result.detail = std::move(detail);
    return result;
  };

  const platform::FileInfo source = platform::file_info(result.source);
  if (!source.is_file()) {
    return answer(STATUS_FAILED, "Datei existiert nicht.");
  }
  if (is_temp_download(result.source)) {
    return answer(STATUS_WAITING, "Download ist noch nicht fertig.");
  }
  const std::uintmax_t source_size = source.size;
  auto report = [&](ImportProgress::Step step, std::uintmax_t done, std::uintmax_t total) {
    if (progress) progress(ImportProgress{step, done, total});
  };
  report(ImportProgress::Step::Hashing, 0, source_size);
  std::string digest = sha256_file(result.source);
  report(ImportProgress::Step::Hashing, source_size, source_size);
  if (known_hashes().contains(digest)) {
    result.sha256 = digest;
    return answer(STATUS_SKIPPED, "Diese Datei wurde für dieses Paket bereits importiert.");
  }

  fs::path day_dir = imported_dir / day_folder_name();
  create_folder(day_dir);
  fs::path copy = unique_path(day_dir / result.source.filename());
  report(ImportProgress::Step::Copying, 0, source_size);
  copy_file_with_times(result.source, copy, [&](std::uintmax_t done) {
    report(ImportProgress::Step::Copying, done, source_size);
  });
  const platform::FileInfo copied = platform::file_info(copy);
  if (!copied.is_file()) throw OsError(fmt::format("Größe unbekannt: {}", message_text(copy)));
  const std::uintmax_t copy_size = copied.size;
  auto unpacking = [&](std::uintmax_t done) {
    report(ImportProgress::Step::Unpacking, done, copy_size);
  };

  std::string copy_name = file_name_text(copy);
  // Where the copy is unpacked to; unpacking starts right after.
  auto destination = [&] {
    fs::path path = unique_path(extracted_dir / platform::path_from_utf8(stem_of(copy_name)));
    unpacking(0);
    return path;
  };
  std::optional<fs::path> extracted;
  std::string detail;
  if (is_archive_of(Format::Zip, copy)) {
    extracted = destination();
    safe_extract_zip(copy, *extracted);
    unpacking(copy_size);
    detail = fmt::format("ZIP wurde kopiert und entpackt nach {}.", message_text(*extracted));
  } else if (is_archive_of(Format::Tar, copy)) {
    extracted = destination();
    safe_extract_tar(copy, *extracted);
    unpacking(copy_size);
    detail =
        fmt::format("TAR-Archiv wurde kopiert und entpackt nach {}.", message_text(*extracted));
  } else if (text::to_lower(last_suffix(copy_name)) == ".gz") {
    create_folder(extracted_dir);
    extracted = destination();
    gunzip_file(copy, *extracted, unpacking);
    detail = fmt::format("GZIP wurde kopiert und entpackt nach {}.", message_text(*extracted));
  } else {
    detail = "Datei wurde kopiert.";
  }

  Json entry = Json::object();
  entry["imported_at"] = iso_local(now());
  entry["source"] = windows_text(result.source);
  entry["copied_to"] = windows_text(copy);
  entry["extracted_to"] = extracted ? Json(windows_text(*extracted)) : Json(nullptr);
  entry["package_name"] = package_name;
  entry["package_folder"] = package_folder;
  entry["sha256"] = digest;
  entry["size"] = copy_size;
  Json& imports = manifest["imports"];
  imports.push_back(std::move(entry));
  try {
    save_manifest();
  } catch (...) {
    Json& list = manifest["imports"];  // memory keeps matching the file on disk
    list.erase(list.size() - 1);
    throw;
  }

  result.copied_to = copy;
  result.extracted_to = extracted;
  result.sha256 = digest;
  return answer(STATUS_IMPORTED, std::move(detail));
}

}  // namespace olvara::core
