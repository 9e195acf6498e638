// The per-package log archive: which files of a download folder are log files,
// copying a finished file into the package's folder under a dated subfolder,
// skipping content already held (SHA-256), unpacking ZIP, TAR and gzip files
// with checks that keep every unpacked path inside the archive, and the
// package's manifest of imports.
//
// Layout below the archive root:
//   pakete/<package folder>/olvara_log_manifest.json
//   pakete/<package folder>/imported/<yyyy-mm-dd>/<copies>
//   pakete/<package folder>/extracted/<one folder per archive, one file per gzip file>
//
// Used from one thread; nothing here locks.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace olvara::core {

// A file with one of these among its suffixes may be imported.
inline constexpr std::array<std::string_view, 7> ALLOWED_SUFFIXES = {".csv", ".log", ".tar", ".tgz",
                                                                     ".txt", ".zip", ".gz"};
// A file with one of these among its suffixes is still being downloaded.
inline constexpr std::array<std::string_view, 4> TEMP_SUFFIXES = {".tmp", ".part", ".download",
                                                                  ".crdownload"};

inline constexpr std::string_view MANIFEST_FILE_NAME = "olvara_log_manifest.json";

// Status texts of ImportResult.
inline constexpr std::string_view STATUS_IMPORTED = "Importiert";
inline constexpr std::string_view STATUS_SKIPPED = "Übersprungen";
inline constexpr std::string_view STATUS_WAITING = "Wartet";
inline constexpr std::string_view STATUS_FAILED = "Fehler";

// The outcome of importing one file.
struct ImportResult {
  std::filesystem::path source;  // absolute, links resolved
  std::optional<std::filesystem::path> copied_to;
  std::optional<std::filesystem::path> extracted_to;
  std::string status;  // one of the STATUS_* texts
  std::string detail;  // German, for the user
  std::string package_name;
  std::optional<std::filesystem::path> package_dir;
  std::optional<std::string> sha256;  // 64 lower-case hex digits
};

// Where a running import stands, for a progress display. The steps come in
// this order; each reports 0 of `total` bytes when it begins and `total` when
// it ends, copying and gzip unpacking also after every block in between.
struct ImportProgress {
  enum class Step { Hashing, Copying, Unpacking };
  Step step = Step::Hashing;
  std::uintmax_t done = 0;   // bytes of the file that the step has worked through
  std::uintmax_t total = 0;  // bytes of the file
};
// Called on the importing thread; must not throw.
using ImportProgressCallback = std::function<void(const ImportProgress&)>;

// The archive of one package. Construction creates the package's folders and
// reads its manifest; import_file() writes the manifest back after every import.
class LogArchive {
 public:
  // Fails with DecodeError when the manifest's bytes are not UTF-8, with
  // OsError when the folders cannot be created. A manifest that cannot be read
  // or is not a JSON object is renamed to
  // "olvara_log_manifest.broken-<yyyymmdd-hhmmss>.json" and a new one is started.
  LogArchive(const std::filesystem::path& archive_root, std::string_view package_name);

  std::filesystem::path archive_root;
  std::string package_name;    // normalised
  std::string package_folder;  // safe_package_folder(package_name)
  std::filesystem::path archive_dir;
  std::filesystem::path imported_dir;
  std::filesystem::path extracted_dir;
  std::filesystem::path manifest_path;
  Json manifest;

  // The non-empty "sha256" texts of all import entries.
  std::set<std::string> known_hashes() const;

  // Imports one file. Missing file, a download in progress and known content
  // answer with "Fehler", "Wartet" and "Übersprungen"; an import answers
  // "Importiert". Fails with the underlying error when copying or unpacking
  // fails (the copy then stays, the manifest is unchanged). `progress`, when
  // set, hears of every step (see ImportProgress).
  ImportResult import_file(const std::filesystem::path& path,
                           const ImportProgressCallback& progress = {});

  // Writes the manifest atomically (temporary file, then one rename).
  void save_manifest();

 private:
  void load_manifest();
  void stamp_manifest();
};

// The suffixes of a file name: leading dots removed, split at every dot, every
// part after the first with a dot in front; none when the name ends with a dot.
//   "access.log.gz" -> {".log", ".gz"};  ".profile" -> {};  "a." -> {}
std::vector<std::string> name_suffixes(std::string_view name);

// True when one of the name's suffixes (lower-cased) is in TEMP_SUFFIXES, or
// the name is a temporary name of our own writes (core::is_temporary_name).
bool is_temp_download(const std::filesystem::path& path);

// True for an existing regular file (or a link to one) that is not a download
// in progress and has a suffix in ALLOWED_SUFFIXES.
bool is_candidate_file(const std::filesystem::path& path);

// SHA-256 of the file's content as 64 lower-case hex digits, read in 1 MiB
// blocks. Fails with OsError when the file cannot be read.
std::string sha256_file(const std::filesystem::path& path);

// The path itself when nothing exists there; otherwise, in the same folder,
// stem-<yyyymmdd-hhmmss><suffix>, then stem-<stamp>-2<suffix>, -3, ... (one
// time stamp per call):
//   access.log.gz -> access.log-20260523-081500.gz -> access.log-20260523-081500-2.gz
std::filesystem::path unique_path(const std::filesystem::path& path);

// Unpacks a ZIP file into `destination` (created when missing). Every entry is
// checked before anything is written; an entry outside the destination fails
// with ValueError "Unsicherer ZIP-Pfad: <name>", a link with "Unsicherer
// ZIP-Link: <name>", any other non-file entry with "Unsicherer ZIP-Eintrag: <name>".
// Read and write errors fail with ValueError (damaged archive) or OsError.
void safe_extract_zip(const std::filesystem::path& zip_file,
                      const std::filesystem::path& destination);

// The same for a TAR file, uncompressed or compressed with gzip, bzip2 or xz:
// "Unsicherer TAR-Link: <name>" for symbolic and hard links, "Unsicherer
// TAR-Pfad: <name>" for a path outside the destination, "Unsicherer
// TAR-Eintrag: <name>" for devices, FIFOs and the like.
void safe_extract_tar(const std::filesystem::path& tar_file,
                      const std::filesystem::path& destination);

// Creates the folder when missing and opens it with the shell's default action.
void open_folder(const std::filesystem::path& folder);

}  // namespace olvara::core
