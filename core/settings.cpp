// Reading and writing the settings files and keeping their package lists.
#include "core/settings.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/defaults.hpp"
#include "core/error.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"

namespace olvara::core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestFileName = "olvara_log_manifest.json";

// Creates the folder with its parents. Fails with OsError "Ordner <folder>
// kann nicht angelegt werden: <system's reason>".
void create_folder(const fs::path& folder) {
  // The call reports failure through its returned text instead of throwing; an empty text means
  // success.
  const std::string reason = platform::try_create_folders(folder);
  if (!reason.empty()) {
    throw OsError("Ordner " + platform::path_to_utf8(folder) +
                  " kann nicht angelegt werden: " + reason);
  }
}

// The whole file, or nothing when it cannot be opened or read. Read with
// full sharing: the other program may replace the file meanwhile.
std::optional<std::string> read_file_bytes(const fs::path& path) {
  try {
    // Only OsError becomes "nothing"; an exception of another kind passes to the caller.
    return platform::read_file_shared(path);
  } catch (const OsError&) {
    return std::nullopt;
  }
}

// The JSON object in the bytes, or nothing when they are not JSON or hold
// another kind of value. Fails with DecodeError on bytes that are not UTF-8.
std::optional<Json> parse_object(std::string_view bytes) {
  // Called only for its check, the result is dropped. The parser below reports ill-formed UTF-8 as
  // a discarded value, which could not be told apart from broken JSON.
  text::decode_utf8_strict(bytes);
  Json value = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// The JSON object in an existing file, or nothing when it cannot be read or
// holds no object.
std::optional<Json> read_json_object(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  // Outside the catch in read_file_bytes, so a DecodeError reaches the caller instead of looking
  // like a file without an object.
  return parse_object(*bytes);
}

bool is_blank(std::string_view value) { return text::trim(value).empty(); }

// The member when it is an array, else an empty array.
Json array_member(const Json& data, const char* key) {
  // Returns a copy, so a caller can loop over the old list and then replace the same member of
  // `data`.
  auto it = data.find(key);
  return it != data.end() && it->is_array() ? *it : Json::array();
}

// The member's value when it exists, else `fallback`.
Json member_or(const Json& data, const char* key, Json fallback) {
  // A member that is present but null counts as existing: null is returned, not `fallback`.
  // Callers that need a certain type check it themselves, as save_package_status does.
  auto it = data.find(key);
  return it != data.end() ? *it : fallback;
}

// The entries of "olvara_packages" that are objects.
std::vector<Json> package_objects(const Json& data) {
  std::vector<Json> entries;
  for (const auto& entry : array_member(data, "olvara_packages")) {
    if (entry.is_object()) entries.push_back(entry);
  }
  return entries;
}

// The two settings files in the order they are updated: user file, then archive file.
std::array<fs::path, 2> settings_files(const fs::path& archive_root) {
  // The position matters: save_olvara_packages pairs these paths by index with the contents it
  // loaded, and merges them in this order.
  return {user_config_path(), config_path(archive_root)};
}

void set_writer(Json& data) {
  data["app"] = APP_NAME;
  data["version"] = APP_VERSION;
}

// A list of texts in which each text appears once, first occurrence first.
class UniqueTexts {
 public:
  // Compares exact text without folding case: "Shop", "shop", "Shop" gives the two items "Shop"
  // and "shop". The set takes a copy first, so moving `value` into the list afterwards is sound.
  void add(std::string value) {
    if (seen_.insert(value).second) items_.push_back(std::move(value));
  }
  const std::vector<std::string>& items() const { return items_; }

 private:
  std::vector<std::string> items_;
  std::unordered_set<std::string> seen_;
};

Json to_json_array(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

}  // namespace

fs::path config_path(const fs::path& archive_root) {
  return archive_root / std::string(CONFIG_FILE_NAME);
}

fs::path user_config_dir() {
  auto appdata = platform::get_env("APPDATA");
  // An APPDATA that is set but empty counts as unset; otherwise the folder would become a path
  // relative to the working directory.
  if (appdata && !appdata->empty()) {
    return platform::path_from_utf8(*appdata) / "OlvaraLogAssistent";
  }
  return platform::home_dir() / ".olvara-log-assistent";
}

fs::path user_config_path() { return user_config_dir() / std::string(CONFIG_FILE_NAME); }

Json parse_json_object(std::string_view bytes) {
  // An empty object stands both for bytes that hold no object and for a stored "{}"; callers
  // cannot tell the two apart.
  return parse_object(bytes).value_or(Json::object());
}

Json load_json_file(const fs::path& path) {
  if (!platform::entry_exists(path)) return Json::object();
  return read_json_object(path).value_or(Json::object());
}

Json load_user_config() { return load_json_file(user_config_path()); }

void save_json_file(const fs::path& path, const Json& value) {
  fs::path temporary = path;
  // Only the extension changes, so the temporary file lies in the same folder as its target:
  // "a.json" is written through "a.json.tmp".
  temporary.replace_extension(".json.tmp");
  write_file_atomically(path, format_json(value, NonAscii::Keep), temporary);
}

// For callers that update several files and go on when one cannot be written. Only OsError turns
// into false.
bool try_save_json_file(const fs::path& path, const Json& value) {
  try {
    save_json_file(path, value);
    return true;
  } catch (const OsError&) {
    return false;
  }
}

// Collects candidate names from both settings files, the manifests in the archive and the current
// package, then filters them in one pass. The collecting order is the result's order and also
// decides which spelling survives when two names differ only in letter case or white space.
std::vector<std::string> load_package_history(const fs::path& archive_root,
                                              std::string_view current_package) {
  std::vector<std::string> names;
  std::unordered_set<std::string> hidden;
  std::unordered_set<std::string> known_identifiers;
  std::size_t known_packages = 0;

  for (const Json& data : {load_user_config(), load_json_file(config_path(archive_root))}) {
    for (const auto& entry : array_member(data, "hidden_packages")) {
      std::string value = json_as_text(entry);
      // The blank test has to come first: a blank text normalises to "Paket-1", so a blank entry
      // would hide the default package.
      if (!is_blank(value)) hidden.insert(package_name_key(value));
    }
    for (const auto& entry : array_member(data, "packages")) {
      std::string value = json_as_text(entry);
      if (!is_blank(value)) names.push_back(std::move(value));
    }
    std::vector<OlvaraPackage> stored;
    for (const auto& entry : package_objects(data)) {
      if (auto package = package_from_dict(entry)) stored.push_back(std::move(*package));
    }
    for (const auto& package : stored) names.push_back(package.label());
    for (const auto& package : stored) {
      // Counts the stored packages of both files together. The filter below needs only to know
      // whether there is at least one, so a package stored in both files may count twice.
      ++known_packages;
      for (const auto& identifier : package.identifiers) {
        known_identifiers.insert(text::case_fold(identifier));
      }
    }
  }

  // The platform's listing, which also reaches folders beyond 260
  // characters on Windows; a folder that cannot be read adds no names.
  std::vector<fs::path> package_dirs;
  try {
    package_dirs = platform::list_folder(archive_root / "pakete");
  } catch (const OsError&) {
  }
  for (const fs::path& package_dir : package_dirs) {
    fs::path manifest = package_dir / std::string(kManifestFileName);
    // A folder without a manifest adds no name, so a folder merely lying in "pakete" does not
    // become a package.
    if (!platform::entry_exists(manifest)) continue;
    if (auto data = read_json_object(manifest)) {
      std::string name = text::trim(json_as_text(member_or(*data, "package_name", nullptr)));
      if (!name.empty()) names.push_back(std::move(name));
    } else {
      // The manifest exists but cannot be read or holds no object, so the folder's name stands in.
      // It may differ from the package name, since safe_package_folder replaces reserved
      // characters. A manifest that is an object with a blank "package_name" adds nothing.
      names.push_back(platform::path_to_utf8(package_dir.filename()));
    }
  }

  // Added last, so the current package takes its earlier place when it is already listed. It
  // passes the same filters as the others and can therefore be missing from the result.
  names.push_back(normalize_package_name(current_package));

  const std::string default_key = text::case_fold(DEFAULT_PACKAGE_NAME);
  std::vector<std::string> result;
  std::unordered_set<std::string> taken;
  for (const auto& name : names) {
    std::string normalized = normalize_package_name(name);
    std::string key = text::case_fold(normalized);
    if (hidden.contains(key)) continue;
    if (known_packages > 0 && (key == default_key || known_identifiers.contains(key))) continue;
    if (!taken.insert(key).second) continue;
    result.push_back(std::move(normalized));
  }
  return result;
}

// The first spelling wins and is returned normalised: {"OLVARA  Web", "olvara web"} gives {"OLVARA
// Web"}. A blank name becomes "Paket-1" instead of being dropped.
std::vector<std::string> unique_package_names(const std::vector<std::string>& names) {
  std::vector<std::string> unique;
  std::unordered_set<std::string> keys;
  for (const auto& name : names) {
    std::string normalized = normalize_package_name(name);
    if (keys.insert(text::case_fold(normalized)).second) unique.push_back(std::move(normalized));
  }
  return unique;
}

// Updates the archive's file only, although the names come from both settings files. Unlike the
// other save functions it lets a failed write reach the caller.
void save_package_history(const fs::path& archive_root, const std::vector<std::string>& names,
                          std::string_view current_package) {
  create_folder(archive_root);

  std::vector<std::string> all = load_package_history(archive_root, current_package);
  // The given names come after the loaded ones and do not pass the hidden filter; the stored
  // "hidden_packages" list still filters them at the next load.
  all.insert(all.end(), names.begin(), names.end());
  std::vector<std::string> packages = unique_package_names(all);

  fs::path path = config_path(archive_root);
  Json old = load_json_file(path);
  // Starts from an empty object, so a member of the old file survives only if it is copied over
  // below. A new member of the settings format has to be added here too.
  Json data = Json::object();
  set_writer(data);
  data["current_package"] = normalize_package_name(current_package);
  data["packages"] = to_json_array(packages);
  data["olvara_packages"] = member_or(old, "olvara_packages", Json::array());
  data["package_statuses"] = member_or(old, "package_statuses", Json::object());
  data["hidden_packages"] = member_or(old, "hidden_packages", Json::array());
  data["updated_at"] = iso_local(now());
  save_json_file(path, data);
}

Json merge_olvara_package_entries(const Json& existing,
                                  const std::vector<OlvaraPackage>& packages) {
  // Same key rule as dedupe_olvara_packages; the two have to stay in step. An order number alone
  // identifies a package, so a renamed package with the same number updates its entry, while the
  // same name with and without a number makes two entries.
  auto key_of = [](const OlvaraPackage& package) {
    return package.order_number.empty() ? text::case_fold(package.label()) : package.order_number;
  };
  std::vector<Json> entries;  // in the order their keys were first inserted
  std::unordered_map<std::string, std::size_t> index;
  // Replacing keeps the entry's position, so the indexes held in `index` stay valid.
  auto put = [&](const std::string& key, Json entry) {
    auto [it, inserted] = index.try_emplace(key, entries.size());
    if (inserted) {
      entries.push_back(std::move(entry));
    } else {
      entries[it->second] = std::move(entry);
    }
  };

  if (existing.is_array()) {
    for (const auto& entry : existing) {
      if (!entry.is_object()) continue;
      // When two existing entries share a key, the later one replaces the earlier one whole; their
      // identifiers are not united. Entries without a usable name are dropped.
      if (auto package = package_from_dict(entry)) put(key_of(*package), package->as_dict());
    }
  }

  for (const auto& package : packages) {
    std::string key = key_of(package);
    const Json* previous = nullptr;
    // Points into `entries` and is used only before put() below, which may overwrite the entry or
    // grow the vector.
    if (auto it = index.find(key); it != index.end()) previous = &entries[it->second];

    UniqueTexts identifiers;
    if (previous) {
      for (const auto& identifier : array_member(*previous, "identifiers")) {
        identifiers.add(json_as_text(identifier));
      }
    }
    // Known identifiers come first and are never removed here: stored {"a.de"} and read {"b.de",
    // "a.de"} give {"a.de", "b.de"}.
    for (const auto& identifier : package.identifiers) identifiers.add(identifier);

    std::string order_number = package.order_number;
    if (order_number.empty() && previous) {
      order_number = json_as_text(member_or(*previous, "order_number", ""));
    }
    Json entry = Json::object();
    entry["name"] = normalize_package_name(package.name);
    entry["order_number"] = order_number;
    entry["identifiers"] = to_json_array(identifiers.items());
    entry["label"] = package.label();
    put(key, std::move(entry));
  }

  std::vector<std::pair<std::string, std::size_t>> order;
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Folds each label once, ahead of the sort, instead of in every comparison. The index leads
    // back to the entry, which does not move while sorting.
    order.emplace_back(text::case_fold(json_as_text(entries[i]["label"])), i);
  }
  // Compares bytes, so a label beginning with "ä" comes after one beginning with "z". Equal labels
  // keep their insertion order.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Json merged = Json::array();
  for (const auto& [folded_label, i] : order) merged.push_back(std::move(entries[i]));
  return merged;
}

std::vector<std::string> save_olvara_packages(const fs::path& archive_root,
                                              const std::vector<OlvaraPackage>& packages,
                                              std::string_view current_label) {
  create_folder(archive_root);

  std::vector<std::string> labels;
  std::unordered_set<std::string> label_keys;
  for (const auto& package : packages) {
    labels.push_back(package.label());
    label_keys.insert(text::case_fold(labels.back()));
  }

  const auto paths = settings_files(archive_root);
  // Both files are read before either is written, because the merged list is built from the two
  // together and then goes into both.
  std::array<Json, 2> files = {load_json_file(paths[0]), load_json_file(paths[1])};
  Json existing = Json::array();
  for (const auto& data : files) {
    // The user file's entries come first, so for a package stored in both files the archive's
    // entry is the one that counts in the merge.
    for (auto& entry : package_objects(data)) existing.push_back(std::move(entry));
  }
  const Json merged = merge_olvara_package_entries(existing, packages);

  for (std::size_t f = 0; f < files.size(); ++f) {
    // Changes the loaded object in place: members not set below, such as "package_statuses", are
    // kept.
    Json& data = files[f];
    UniqueTexts names;
    for (const auto& entry : array_member(data, "packages")) {
      std::string value = json_as_text(entry);
      if (!is_blank(value)) names.add(std::move(value));
    }
    for (const auto& label : labels) names.add(label);
    names.add(std::string(current_label));

    // Saving a package from the portal makes it visible again.
    Json hidden = Json::array();
    for (const auto& entry : array_member(data, "hidden_packages")) {
      if (!label_keys.contains(package_name_key(json_as_text(entry)))) hidden.push_back(entry);
    }

    set_writer(data);
    data["current_package"] = current_label;
    data["packages"] = to_json_array(names.items());
    data["olvara_packages"] = merged;
    data["hidden_packages"] = std::move(hidden);
    data["updated_at"] = iso_local(now());
    // Best effort for each file: if one cannot be written, the other is still updated. The
    // returned labels do not tell whether the saving succeeded.
    try_save_json_file(paths[f], data);
  }
  return labels;
}

void save_package_status(const fs::path& archive_root, std::string_view package_name,
                         std::string_view status) {
  for (const auto& path : settings_files(archive_root)) {
    Json data = load_json_file(path);
    Json statuses = member_or(data, "package_statuses", nullptr);
    // Covers a missing member as well as one of the wrong type; either way the statuses start
    // afresh.
    if (!statuses.is_object()) statuses = Json::object();
    Json entry = Json::object();
    entry["status"] = status;
    entry["checked_at"] = iso_local(now());
    // The name is the key exactly as given, so another spelling makes a second entry.
    // remove_package_from_saved_configs compares normalised keys and removes both.
    statuses[std::string(package_name)] = std::move(entry);
    set_writer(data);
    data["package_statuses"] = std::move(statuses);
    data["updated_at"] = iso_local(now());
    try_save_json_file(path, data);
  }
}

// Removes the package from each list of both files and then records it as hidden. Its archive
// folder is not touched, so without the hidden entry load_package_history would bring the name
// back from the manifest there.
void remove_package_from_saved_configs(const fs::path& archive_root, std::string_view label) {
  const std::string target = package_name_key(label);
  for (const auto& path : settings_files(archive_root)) {
    Json data = load_json_file(path);
    // A missing file, or one without an object, is skipped, so removing a package does not create
    // a settings file.
    if (data.empty()) continue;

    Json packages = Json::array();
    for (const auto& entry : array_member(data, "packages")) {
      std::string name = normalize_package_name(json_as_text(entry));
      if (text::case_fold(name) != target) packages.push_back(std::move(name));
    }

    Json stored = Json::array();
    for (const auto& entry : package_objects(data)) {
      if (text::case_fold(package_label_from_dict(entry)) == target) continue;
      // Matches the bare name as well as the label. The label "OLVARA Web [12345678]" removes that
      // one package, while "OLVARA Web" removes every stored entry of that name, whatever its
      // order number.
      if (package_name_key(json_as_text(member_or(entry, "name", nullptr))) == target) continue;
      stored.push_back(entry);
    }

    Json statuses = Json::object();
    if (auto it = data.find("package_statuses"); it != data.end() && it->is_object()) {
      for (const auto& [name, value] : it->items()) {
        if (package_name_key(name) != target) statuses[name] = value;
      }
    }

    Json hidden = Json::array();
    bool label_hidden = false;
    for (const auto& entry : array_member(data, "hidden_packages")) {
      std::string value = json_as_text(entry);
      // A blank entry would be normalised to "Paket-1" below and so hide the default package.
      if (is_blank(value)) continue;
      std::string name = normalize_package_name(value);
      // Compares exact text, so a label in other letter case is added beside the old entry;
      // readers fold the case, so both hide the same package.
      label_hidden = label_hidden || name == label;
      hidden.push_back(std::move(name));
    }
    if (!label_hidden) hidden.push_back(label);

    std::string current =
        normalize_package_name(json_as_text(member_or(data, "current_package", nullptr)));
    // The removed package must not stay current: the first remaining name takes over, or the
    // default when none is left. This has to happen before `packages` is moved into `data` below.
    if (text::case_fold(current) == target) {
      current = packages.empty() ? std::string(DEFAULT_PACKAGE_NAME)
                                 : packages.front().get<std::string>();
    }

    set_writer(data);
    data["current_package"] = current;
    data["packages"] = std::move(packages);
    data["olvara_packages"] = std::move(stored);
    data["package_statuses"] = std::move(statuses);
    data["hidden_packages"] = std::move(hidden);
    data["updated_at"] = iso_local(now());
    try_save_json_file(path, data);
  }
}

}  // namespace olvara::core
