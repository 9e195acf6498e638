/*
 * Reads a ZIP archive held in memory and writes its files and folders below a given folder. Both
 * public functions begin with read_entries, which finds the end record, walks the central
 * directory and turns it into a list of Entry values. Names, kinds and offsets of the whole
 * archive are thus settled before the first write, and write_entry relies on those bounds without
 * testing them again. Length and CRC-32 are tested later, entry by entry, so damaged data can
 * still stop the unpacking after earlier files were written.
 */
#include "setup/payload_archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "core/error.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"

namespace olvara::setup {
namespace {

namespace fs = std::filesystem;

// ZIP signatures read as little-endian numbers: the bytes 50 4B 05 06 ("PK", 5, 6) give
// 0x06054b50.
constexpr std::uint32_t END_OF_DIRECTORY = 0x06054b50;
constexpr std::uint32_t DIRECTORY_ENTRY = 0x02014b50;
constexpr std::uint32_t LOCAL_HEADER = 0x04034b50;
// The fixed parts only; the archive comment follows the end record, the name and extra field
// follow a local header.
constexpr std::size_t END_OF_DIRECTORY_SIZE = 22;
constexpr std::size_t LOCAL_HEADER_SIZE = 30;

// Does not return, so code after a failed check may rely on the condition that was checked.
[[noreturn]] void broken(const std::string& reason) {
  throw ValueError("Setup-Payload ist beschaedigt: " + reason);
}

// Little-endian fields of a byte range; reading past its end means the
// archive is cut off.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}
  std::uint16_t u16() { return static_cast<std::uint16_t>(number(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
  // The view points into the archive's own bytes. position_ stays within the size, so the
  // subtraction cannot wrap, whereas position_ + size could.
  std::string_view take(std::size_t size) {
    if (size > bytes_.size() - position_) broken("Archiv ist abgeschnitten");
    std::string_view part = bytes_.substr(position_, size);
    position_ += size;
    return part;
  }

 private:
  std::uint64_t number(std::size_t size) {
    std::string_view raw = take(size);
    std::uint64_t value = 0;
    // Runs from the last byte to the first: 34 12 gives 0x12, then 0x1234. The cast keeps bytes
    // from 0x80 up from being sign-extended.
    for (std::size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(raw[i]);
    return value;
  }
  std::string_view bytes_;
  std::size_t position_ = 0;
};

struct Entry {
  std::string name;  // without the trailing '/' of a folder
  bool folder = false;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t size = 0;
  // Counted from the start of the archive, behind the local header with its name and extra field.
  std::size_t data_offset = 0;
  std::optional<std::int64_t> modified;  // seconds since 1970 (UTC)
};

// The modification time of the "UT" extra field (0x5455), when there is one.
std::optional<std::int64_t> modification_time(std::string_view extra) {
  // Each extra field is a two-byte id, a two-byte size and that many bytes of data.
  while (extra.size() >= 4) {
    FieldReader header(extra.substr(0, 4));
    std::uint16_t id = header.u16();
    std::uint16_t size = header.u16();
    // A field that claims more than is left ends the search without an error; the entry then
    // merely has no time.
    if (size > extra.size() - 4) break;
    std::string_view data = extra.substr(4, size);
    // Bit 0 of the first byte says that a modification time follows; five bytes are that byte and
    // the time.
    if (id == 0x5455 && data.size() >= 5 && (static_cast<unsigned char>(data[0]) & 1)) {
      FieldReader time(data.substr(1, 4));
      // Signed, so that times before 1970 work: 0xFFFFFFFF becomes -1.
      return static_cast<std::int32_t>(time.u32());
    }
    extra.remove_prefix(4 + size);
  }
  return std::nullopt;
}

// Changes A to Z only; UTF-8 bytes of other letters stay, so names differing in the case of an
// umlaut count as different.
std::string ascii_lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return text;
}

// Windows recognises a device whatever the extension, so only the text before the first dot
// counts: "NUL.tar.gz" and "nul .txt" both become "nul".
bool is_device_name(std::string_view part) {
  std::string base = ascii_lower(std::string(part.substr(0, part.find('.'))));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const std::set<std::string> devices = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (devices.count(base)) return true;
  // Matches com1 to com9 and lpt1 to lpt9; "com10" has five characters and is an ordinary name.
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// Reads and checks the whole central directory and every entry's local
// header, before anything is written.
std::vector<Entry> read_entries(std::string_view archive) {
  // Also keeps the subtractions below from wrapping.
  if (archive.size() < END_OF_DIRECTORY_SIZE) broken("kein ZIP-Archiv");
  std::size_t end = std::string::npos;
  // The archive comment has at most 65535 bytes, which limits the search: in an archive of 100000
  // bytes it stops at 100000 - 22 - 65535 = 34443.
  std::size_t lowest = archive.size() > END_OF_DIRECTORY_SIZE + 0xFFFF
                           ? archive.size() - END_OF_DIRECTORY_SIZE - 0xFFFF
                           : 0;
  // Searches backwards from the last possible place. Starting one too high and decrementing in the
  // condition lets the unsigned index reach 0: with 22 bytes, at starts as 1 and the body sees 0.
  for (std::size_t at = archive.size() - END_OF_DIRECTORY_SIZE + 1; at-- > lowest;) {
    if (FieldReader(archive.substr(at, 4)).u32() == END_OF_DIRECTORY) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) broken("kein ZIP-Archiv");
  FieldReader tail(archive.substr(end + 4, END_OF_DIRECTORY_SIZE - 4));
  std::uint16_t disk = tail.u16();
  std::uint16_t directory_disk = tail.u16();
  std::uint16_t count_here = tail.u16();
  std::uint16_t count = tail.u16();
  std::uint32_t directory_size = tail.u32();
  std::uint32_t directory_offset = tail.u32();
  // All bits set is how ZIP says that the real value stands in a ZIP64 record.
  if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
    broken("ZIP64-Archive werden nicht unterstuetzt");
  }
  if (disk != 0 || directory_disk != 0 || count_here != count) {
    broken("geteilte Archive werden nicht unterstuetzt");
  }
  // The offset is tested first, so that end - directory_offset cannot wrap.
  if (directory_offset > end || directory_size > end - directory_offset) {
    broken("Inhaltsverzeichnis liegt ausserhalb des Archivs");
  }

  std::vector<Entry> entries;
  std::set<std::string> seen;
  // Limited to the directory, so an entry that runs past its end fails in take().
  FieldReader directory(archive.substr(directory_offset, directory_size));
  for (std::uint16_t i = 0; i < count; ++i) {
    if (directory.u32() != DIRECTORY_ENTRY) broken("Inhaltsverzeichnis ist fehlerhaft");
    std::uint16_t made_by = directory.u16();
    directory.u16();  // version needed
    std::uint16_t flags = directory.u16();
    Entry entry;
    entry.method = directory.u16();
    directory.u32();  // DOS time and date
    entry.crc = directory.u32();
    entry.compressed_size = directory.u32();
    entry.size = directory.u32();
    std::uint16_t name_length = directory.u16();
    std::uint16_t extra_length = directory.u16();
    std::uint16_t comment_length = directory.u16();
    directory.u16();  // disk
    directory.u16();  // internal attributes
    std::uint32_t attributes = directory.u32();
    std::uint32_t local_offset = directory.u32();
    // Kept with its trailing '/', because the local header must repeat it byte for byte.
    std::string raw_name(directory.take(name_length));
    entry.modified = modification_time(directory.take(extra_length));
    directory.take(comment_length);

    auto refuse = [&](const std::string& reason) {
      broken("Eintrag \"" + raw_name + "\": " + reason);
    };
    // Bit 0 marks encryption, bit 6 strong encryption.
    if (flags & 0x41) refuse("ist verschluesselt");
    // 0 is stored, 8 is deflate.
    if (entry.method != 0 && entry.method != 8) {
      refuse("Kompressionsverfahren " + std::to_string(entry.method) + " wird nicht unterstuetzt");
    }
    if (entry.size == 0xFFFFFFFF || entry.compressed_size == 0xFFFFFFFF ||
        local_offset == 0xFFFFFFFF) {
      refuse("ZIP64 wird nicht unterstuetzt");
    }
    bool ascii = true;
    for (unsigned char c : raw_name) ascii = ascii && c < 0x80;
    // Bit 11 declares the name to be UTF-8; plain ASCII reads the same without it.
    if (!ascii && !(flags & 0x800)) refuse("Name ist nicht als UTF-8 gekennzeichnet");
    // Also refuses "" and "/", so raw_name.back() below has a character to read and entry.name is
    // not empty.
    if (std::string reason = unsafe_entry_name(raw_name); !reason.empty()) refuse(reason);

    // Kinds: the Unix file type where the archive was made on Unix, the
    // Windows attributes otherwise. Only plain files and folders.
    std::uint32_t unix_type = (attributes >> 16) & 0170000;
    bool made_on_unix = (made_by >> 8) == 3;
    // A Unix type of 0 means none was recorded and passes; a symbolic link (0120000) does not.
    // 0x400 is the Windows reparse-point attribute, tested whichever system made the archive.
    if ((made_on_unix && unix_type != 0 && unix_type != 0100000 && unix_type != 0040000) ||
        (attributes & 0x400)) {
      refuse("ist ein Link, ein Geraet oder eine Pipe");
    }
    entry.folder =
        raw_name.back() == '/' || (made_on_unix && unix_type == 0040000) || (attributes & 0x10);
    // Without the slash, "a/" and "a" meet as duplicates in the set below.
    entry.name = raw_name.back() == '/' ? raw_name.substr(0, raw_name.size() - 1) : raw_name;
    if (entry.folder && entry.size != 0) refuse("Ordner mit Inhalt");
    if (entry.method == 0 && entry.compressed_size != entry.size) refuse("Groessen passen nicht");
    // "Readme.txt" and "README.TXT" would be one file on Windows, the second overwriting the
    // first.
    if (!seen.insert(ascii_lower(entry.name)).second) refuse("Name kommt zweimal vor");

    // The local header must agree, and the data must lie before the directory.
    if (local_offset > directory_offset || directory_offset - local_offset < LOCAL_HEADER_SIZE) {
      refuse("Kopf liegt ausserhalb des Archivs");
    }
    FieldReader local(archive.substr(local_offset, directory_offset - local_offset));
    if (local.u32() != LOCAL_HEADER) refuse("Kopf ist fehlerhaft");
    // 4 bytes of signature, these 22 and two lengths of 2 bytes make up LOCAL_HEADER_SIZE.
    local.take(22);  // version, flags, method, time, date, CRC, sizes (in the directory)
    std::uint16_t local_name_length = local.u16();
    std::uint16_t local_extra_length = local.u16();
    if (local.take(local_name_length) != raw_name)
      refuse("Kopf passt nicht zum Inhaltsverzeichnis");
    local.take(local_extra_length);
    // Uses the local lengths, since the extra field may differ in size from the directory's.
    // Header at 0, name 8, extra 9: the data starts at 47.
    entry.data_offset = local_offset + LOCAL_HEADER_SIZE + local_name_length + local_extra_length;
    // The takes above succeeded, so data_offset is at most directory_offset and the difference
    // cannot wrap.
    if (entry.compressed_size > directory_offset - entry.data_offset) {
      refuse("Daten liegen ausserhalb des Archivs");
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Writes one entry's data to `path`, checking length and CRC-32 first: a
// damaged entry leaves no file.
void write_entry(std::string_view archive, const Entry& entry, const fs::path& path) {
  std::string_view data = archive.substr(entry.data_offset, entry.compressed_size);
  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t written = 0;
  std::string content;
  // The size is only the archive's claim, so at most 1 GiB is reserved ahead; larger content grows
  // as it arrives.
  content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, 1u << 30)));
  // Counts before it appends, so content does not outgrow the declared size however much the data
  // expands.
  auto emit = [&](const char* bytes, std::size_t size) {
    written += size;
    if (written > entry.size) broken("Eintrag \"" + entry.name + "\": mehr Daten als angegeben");
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(size));
    content.append(bytes, size);
  };
  if (entry.method == 0) {
    emit(data.data(), data.size());
  } else {
    z_stream stream{};
    // Negative window bits select raw deflate data, which is what ZIP holds: no zlib header or
    // trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw RuntimeError("zlib nicht bereit");
    std::array<char, 65536> buffer;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    // broken() and a failed allocation in emit leave by exception; zlib's state must be freed on
    // that way too.
    try {
      while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
          broken("Eintrag \"" + entry.name + "\": Daten sind nicht entpackbar");
        }
        std::size_t produced = buffer.size() - stream.avail_out;
        // The input is used up but the end mark has not come. A call that makes no progress at all
        // returns Z_BUF_ERROR and is caught by the test above.
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
          broken("Eintrag \"" + entry.name + "\": Daten sind abgeschnitten");
        }
        emit(buffer.data(), produced);
      }
    } catch (...) {
      inflateEnd(&stream);
      throw;
    }
    inflateEnd(&stream);
  }
  // Also catches data shorter than declared; emit only stops what is too long.
  if (written != entry.size || crc != entry.crc) {
    broken("Eintrag \"" + entry.name + "\": Pruefsumme stimmt nicht");
  }
  platform::write_file_unsynced(path, content);
}

}  // namespace

// Gives the first reason found. One trailing '/' is dropped as the mark of a folder: "a/" passes,
// while "a//" leaves "a/" with an empty last part.
std::string unsafe_entry_name(std::string_view name) {
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return "leerer Name";
  if (name.front() == '/') return "absoluter Pfad";
  // Windows separates folders at a backslash too, so the split at '/' below would miss such parts.
  if (name.find('\\') != std::string_view::npos) return "umgekehrter Schraegstrich im Namen";
  if (name.find(':') != std::string_view::npos) return "Laufwerk oder Datenstrom im Namen";
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = name.find('/', start);
    std::string_view part =
        name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty()) return "leerer Namensteil";
    if (part == "." || part == "..") return "Verweis auf diesen oder den uebergeordneten Ordner";
    // Windows drops trailing dots and blanks: ".. " would become "..".
    if (part.back() == '.' || part.back() == ' ')
      return "Namensteil endet mit Punkt oder Leerzeichen";
    // Unsigned, or UTF-8 bytes from 0x80 up could be negative and pass for control characters.
    for (unsigned char c : part) {
      if (c < 0x20 ||
          std::string_view("<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos) {
        return "unzulaessiges Zeichen im Namen";
      }
    }
    // Tested for each part, as "nul/x" is no better than "x/nul".
    if (is_device_name(part)) return "Geraetename";
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

std::vector<std::string> payload_archive_top_level_names(std::string_view archive) {
  std::set<std::string> names;
  // Without a '/', find gives npos and the whole name is taken; "dist/a" and "dist/b" both give
  // "dist".
  for (const Entry& entry : read_entries(archive))
    names.insert(entry.name.substr(0, entry.name.find('/')));
  return {names.begin(), names.end()};
}

void unpack_payload_archive(std::string_view archive, const fs::path& folder) {
  std::vector<Entry> entries = read_entries(archive);
  fs::path root = folder.lexically_normal();
  // The empty last element would find no counterpart in the comparison below, and the entries
  // would be refused.
  if (root.filename().empty()) root = root.parent_path();  // a trailing separator
  for (const Entry& entry : entries) {
    fs::path path =
        (root / platform::path_from_utf8(entry.name)).make_preferred().lexically_normal();
    // Second line of defence behind the name checks.
    auto [stop, rest] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    // The root's elements must be used up and something must follow: for root /t and path /t/a/b,
    // rest stands at "a".
    if (stop != root.end() || rest == path.end())
      broken("Eintrag \"" + entry.name + "\": liegt ausserhalb");
    // Parents are made for files as well, since an archive need not list its folders, or may list
    // them after their files.
    const std::string reason =
        platform::try_create_folders(entry.folder ? path : path.parent_path());
    if (!reason.empty()) {
      throw OsError("Ordner fuer " + platform::path_to_utf8(path) + " nicht anlegbar: " + reason);
    }
    if (entry.folder) continue;
    write_entry(archive, entry, path);
    // Set after writing, which would change the time again. Seconds become nanoseconds; a 32-bit
    // count of seconds fits into 64 bits this way.
    if (entry.modified) {
      // A file without its time is still good.
      platform::set_modified_time(path, *entry.modified * std::int64_t{1'000'000'000});
    }
  }
}

}  // namespace olvara::setup
