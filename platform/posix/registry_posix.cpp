// POSIX stand-in for platform/registry.hpp: a JSON file with one member per
// key ("Software\\QuinmereSoftware\\OlvaraLogs") holding its string values.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/error.hpp"
#include "platform/file_write.hpp"
#include "platform/registry.hpp"
#include "platform/system.hpp"

namespace olvara::platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Keeps string values under backslash-separated keys in one JSON file, whose path comes from an
// environment variable or else lies in the home directory. Each call loads the whole file anew, so
// nothing is cached between calls; a change is made in memory and written back by store. The file
// is a flat list of full key names: a key and its subkeys stand side by side and are related only
// by their prefix.
fs::path registry_file() {
  if (auto file = get_env("OLVARA_USER_REGISTRY_FILE"); file && !file->empty()) return *file;
  return home_dir() / ".olvara_user_registry.json";
}

Json load() {
  fs::path file = registry_file();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // A missing file is an empty registry. One that exists but cannot be read must throw, or the
    // next store would replace it.
    if (!fs::exists(file)) return Json::object();
    throw OsError("Registrierungsdatei " + file.string() + " nicht lesbar");
  }
  std::stringstream text;
  text << in.rdbuf();
  // With `false` broken text yields a discarded value instead of an exception; it is no object, so
  // the check below catches it too.
  Json data = Json::parse(text.str(), nullptr, false);
  if (!data.is_object()) throw OsError("Registrierungsdatei " + file.string() + " ist beschaedigt");
  return data;
}

// Written beside the file and put in its place, so that a reader never sees
// half of it.
void store(const Json& data) {
  fs::path file = registry_file();
  fs::path temporary = file;
  temporary += ".tmp";
  // Synced before the rename, so that the real name does not end up on content that has not
  // reached the device.
  write_file_synced(temporary, data.dump(2) + '\n');
  replace_file(temporary, file);
}

// With the key "A\B" the names "A\B" and "A\B\C" match, but "A\BC" does not.
bool is_key_or_below(const std::string& name, const std::string& key) {
  return name == key || (name.size() > key.size() && name.compare(0, key.size(), key) == 0 &&
                         name[key.size()] == '\\');
}

}  // namespace

void set_user_registry_string(const std::string& key, const std::string& name,
                              const std::string& value) {
  Json data = load();
  // A new key starts as null here and becomes an object in the next line.
  Json& values = data[key];
  if (!values.is_object()) values = Json::object();
  values[name] = value;
  store(data);
}

std::optional<std::string> user_registry_string(const std::string& key, const std::string& name) {
  Json data = load();
  auto values = data.find(key);
  if (values == data.end() || !values->is_object()) return std::nullopt;
  auto value = values->find(name);
  if (value == values->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool user_registry_key_exists(const std::string& key) { return load().contains(key); }

bool delete_user_registry_key(const std::string& key) {
  Json data = load();
  Json kept = Json::object();
  bool found = false;
  for (auto& [name, values] : data.items()) {
    if (is_key_or_below(name, key)) {
      found = true;
    } else {
      kept[name] = values;
    }
  }
  if (found) store(kept);
  return found;
}

}  // namespace olvara::platform
