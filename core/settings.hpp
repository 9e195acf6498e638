// The two settings files "olvara_log_assistant_config.json": the user
// settings file (one per user) and the archive settings file (one per archive
// root folder). Both hold one JSON object with the same layout; this module
// reads and writes them and keeps their package lists.
//
// Files are read afresh by every call; nothing is cached and nothing is
// locked: of two writers the later rename wins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/package.hpp"

namespace olvara::core {

inline constexpr std::string_view CONFIG_FILE_NAME = "olvara_log_assistant_config.json";

// archive_root/"olvara_log_assistant_config.json".
std::filesystem::path config_path(const std::filesystem::path& archive_root);
// %APPDATA%/OlvaraLogAssistent, or <home>/.olvara-log-assistent when APPDATA
// is unset or empty. Not created.
std::filesystem::path user_config_dir();
std::filesystem::path user_config_path();

// The JSON object in the file. A missing or unreadable file, text that is not
// JSON and a JSON value that is not an object all give an empty object. A
// leading UTF-8 byte-order mark is accepted. Fails with DecodeError when the
// bytes are not valid UTF-8.
Json load_json_file(const std::filesystem::path& path);
// The same for file contents already in memory.
Json parse_json_object(std::string_view bytes);
Json load_user_config();

// Writes the object in the settings files' format (format_json with non-ASCII
// kept: two-blank indentation, "[]" and "{}" for empty containers, members in
// their order, no final line break) atomically: into "<name>.json.tmp" beside
// the target (its last extension replaced: "Preferences" -> "Preferences.json.tmp"),
// then one rename over the target. Creates missing folders. Fails with OsError
// on file-system errors; the old file then stays.
void save_json_file(const std::filesystem::path& path, const Json& value);
// save_json_file(); false instead of an OsError.
bool try_save_json_file(const std::filesystem::path& path, const Json& value);

// The names offered in the package picker: "packages" and stored package
// labels of both files, the names in the archive's package manifests and the
// current package; normalised, each once (case-folded), without hidden names,
// and without "Paket-1" and bare domain names once portal packages are stored.
std::vector<std::string> load_package_history(const std::filesystem::path& archive_root,
                                              std::string_view current_package);

// The names normalised (normalize_package_name), of names that are equal after
// case folding only the first, in their order:
//   {"Shop ", "shop", "Paket- 2"} -> {"Shop", "Paket-2"}
std::vector<std::string> unique_package_names(const std::vector<std::string>& names);

// Rebuilds the archive settings file with the picker list followed by `names`.
// Fails with OsError on file-system errors.
void save_package_history(const std::filesystem::path& archive_root,
                          const std::vector<std::string>& names, std::string_view current_package);

// Stored package entries merged with new packages, one entry per key (order
// number, or case-folded label); a new package keeps the stored identifiers
// first and the stored order number when it has none. Sorted by case-folded
// label. Entries of `existing` that are not package objects are dropped.
Json merge_olvara_package_entries(const Json& existing, const std::vector<OlvaraPackage>& packages);

// Records packages taken from the portal in both files (user file first):
// merged "olvara_packages", their labels in "packages", and unhidden. A file
// that cannot be written is passed over. Returns the labels of `packages`.
std::vector<std::string> save_olvara_packages(const std::filesystem::path& archive_root,
                                              const std::vector<OlvaraPackage>& packages,
                                              std::string_view current_label);

// Sets "package_statuses"[package_name] = {"status", "checked_at"} in both files.
void save_package_status(const std::filesystem::path& archive_root, std::string_view package_name,
                         std::string_view status);

// Removes a package from the lists of both files and hides its label. A file
// that is missing or empty is left alone.
void remove_package_from_saved_configs(const std::filesystem::path& archive_root,
                                       std::string_view label);

}  // namespace olvara::core
