// POSIX implementation of platform/file_tree.hpp with std::filesystem, which
// never follows links when deleting here.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/error.hpp"
#include "platform/file_tree.hpp"

namespace olvara::platform {
namespace {

namespace fs = std::filesystem;

// Lists, inspects, copies and deletes files and folders through std::filesystem and direct POSIX
// calls, whose error codes become an OsError or, in the variants that do not fail, a return value.
// Both ways of deleting a tree run through remove_entry, which judges a path by itself and not by
// a link's target. Listings with details and single lookups share info_of, so both describe an
// entry alike. Nothing is kept between calls.
[[noreturn]] void fail(const std::string& what, const std::error_code& ec) {
  throw OsError(what + ": " + ec.message());
}

// Deletes `path`; true when it is gone. With `best_effort` failures are
// skipped instead of raised.
bool remove_entry(const fs::path& path, bool best_effort) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return true;
    if (best_effort) return false;
    fail(path.string() + " nicht loeschbar", ec);
  }
  bool all_gone = true;
  if (fs::is_directory(status)) {
    // The names are collected before anything is deleted, so that the folder does not change while
    // it is being read.
    std::vector<fs::path> children;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      children.push_back(it->path());
    }
    if (ec) {
      if (best_effort) return false;
      fail(path.string() + " nicht loeschbar", ec);
    }
    // The call stands left of && so that it runs for the remaining children too after one has
    // failed; the other way round, the first failure would skip them.
    for (const auto& child : children) all_gone = remove_entry(child, best_effort) && all_gone;
    if (!all_gone) return false;
  }
  // An entry that vanished in the meantime is no error for fs::remove and counts as gone.
  fs::remove(path, ec);
  if (ec) {
    if (best_effort) return false;
    fail(path.string() + " nicht loeschbar", ec);
  }
  return true;
}

}  // namespace

std::vector<fs::path> list_folder(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  // A missing folder gives an empty list; after another error the entries read so far are dropped
  // with the exception.
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) fail("Ordner " + folder.string() + " nicht lesbar", ec);
  return entries;
}

namespace {

FileInfo info_of(const struct stat& st) noexcept {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = FileInfo::Kind::File;
    info.size = static_cast<std::uint64_t>(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileInfo::Kind::Folder;
  } else {
    info.kind = FileInfo::Kind::Other;
  }
  // Whole seconds and the nanoseconds within them in one number: 2 s and 5 ns give 2'000'000'005.
  info.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return info;
}

}  // namespace

std::vector<FolderEntry> list_folder_entries(const fs::path& folder) {
  std::string reason;
  std::vector<FolderEntry> entries = try_list_folder_entries(folder, reason);
  if (!reason.empty()) throw OsError("Ordner " + folder.string() + " nicht lesbar: " + reason);
  return entries;
}

std::vector<FolderEntry> try_list_folder_entries(const fs::path& folder, std::string& reason) {
  reason.clear();
  std::vector<FolderEntry> entries;
  // Each entry is looked up relative to the open folder: a stat of the full
  // path walks every folder of it again, which for a large archive costs
  // more than the listing itself.
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    // ENOENT leaves the reason empty, which callers read as success: a missing folder simply has
    // no entries.
    if (errno != ENOENT) reason = std::system_category().message(errno);
    return entries;
  }
  const int dir_fd = ::dirfd(dir);
  // readdir returns null at the end and on an error alike, and only errno tells them apart. It is
  // therefore zeroed here and again after each entry, since the calls in between may leave a value
  // in it.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    FileInfo info;
    // Flag 0 follows links. An entry that cannot be looked up, such as a dangling link, stays in
    // the list with Kind::None.
    if (::fstatat(dir_fd, entry->d_name, &st, 0) == 0) info = info_of(st);
    entries.push_back({folder / std::string(name), info});
    errno = 0;
  }
  // Read before closedir, which may change errno.
  if (errno != 0) reason = std::system_category().message(errno);
  ::closedir(dir);
  return entries;
}

bool is_link(const fs::path& path) noexcept {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

bool entry_exists(const fs::path& path) noexcept {
  std::error_code ec;
  // Only the entry itself is looked up, so a dangling link exists; a failed lookup counts as
  // nothing there.
  return fs::exists(fs::symlink_status(path, ec));
}

FileInfo file_info(const fs::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return info_of(st);
}

void create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) fail("Ordner " + folder.string() + " nicht anlegbar", ec);
}

std::string try_create_folders(const fs::path& folder) noexcept {
  try {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return ec ? ec.message() : std::string();
  } catch (...) {
    // An exception leaving a noexcept function would end the program, so it becomes a reason like
    // the others.
    return "kein Speicher";
  }
}

void copy_file_with_attributes(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // Replaces a read-only file too.
  if (!fs::is_directory(fs::symlink_status(to, ec))) fs::remove(to, ec);
  // Without an overwrite option copy_file refuses an existing target, hence the removal before it.
  // If the target was a link, the link is gone by now and the file it pointed to stays untouched.
  fs::copy_file(from, to, ec);
  // Comes after the copy, because writing the content sets a new modification time.
  if (!ec) fs::last_write_time(to, fs::last_write_time(from, ec), ec);
  if (ec) fail(from.string() + " nicht nach " + to.string() + " kopierbar", ec);
}

void copy_tree(const fs::path& from, const fs::path& to) {
  // Done before the listing, so that an empty folder is copied too.
  create_folders(to);
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path target = to / it->path().filename();
    // This check follows links, unlike the one in remove_entry: a link to a folder is copied as a
    // real folder with its content.
    if (it->is_directory()) {
      copy_tree(it->path(), target);
    } else {
      copy_file_with_attributes(it->path(), target);
    }
  }
  if (ec) fail("Ordner " + from.string() + " nicht lesbar", ec);
}

void remove_tree(const fs::path& path) { remove_entry(path, false); }

bool remove_tree_best_effort(const fs::path& path) noexcept {
  try {
    return remove_entry(path, true);
  } catch (...) {
    return false;
  }
}

bool remove_file(const fs::path& path) noexcept {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory;
  // A link to a folder is not a directory in this status, so it goes on to unlink, which deletes
  // the link alone.
  if (fs::is_directory(status)) return false;
  // unlink needs no write right on the file itself: read-only files go too.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool remove_empty_folder(const fs::path& path) noexcept {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) return false;
  // rmdir itself refuses a folder that holds something, so no listing is needed first.
  return ::rmdir(path.c_str()) == 0;
}

bool set_modified_time(const fs::path& path, std::int64_t modified_ns) noexcept {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time unchanged
  times[1].tv_sec = static_cast<time_t>(modified_ns / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(modified_ns % 1'000'000'000);
  // Division rounds toward zero, but tv_nsec must not be negative. For times before 1970 one
  // second is borrowed: -1 gives 0 s and -1 ns, which becomes -1 s and 999'999'999 ns.
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1'000'000'000;
    times[1].tv_sec -= 1;
  }
  // Flag 0 follows links, so the time is set on the target.
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool same_file(const fs::path& a, const fs::path& b) noexcept {
  std::error_code ec;
  bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

fs::path resolve_path(const fs::path& path) {
  std::error_code ec;
  // Made absolute first, because weakly_canonical can leave a relative path relative when its
  // first part does not exist.
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) fail(path.string() + " nicht aufloesbar", ec);
  return resolved;
}

fs::path absolute_path(const fs::path& path) noexcept {
  try {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
  } catch (...) {
    return path;
  }
}

fs::path current_folder() noexcept {
  try {
    std::error_code ec;
    fs::path folder = fs::current_path(ec);
    return ec ? fs::path() : folder;
  } catch (...) {
    return {};
  }
}

fs::path create_temp_folder(const std::string& prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) fail("Ordner fuer temporaere Dateien unbekannt", ec);
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  // mkdtemp creates the folder and replaces the six X in place, so afterwards the pattern holds
  // the real name.
  if (!::mkdtemp(pattern.data())) {
    fail("Temporaerer Ordner in " + base.string() + " nicht anlegbar",
         std::error_code(errno, std::generic_category()));
  }
  return pattern;
}

}  // namespace olvara::platform
