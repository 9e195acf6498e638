// The current user's registry (HKEY_CURRENT_USER): string values and whole
// keys. Key names are relative to HKEY_CURRENT_USER, with backslashes
// ("Software\QuinmereSoftware\OlvaraLogs").
//
// Other systems have no registry: a JSON file stands in for it, one member per
// key holding that key's values. Its location is $OLVARA_USER_REGISTRY_FILE,
// or ".olvara_user_registry.json" in the home folder when that is not set.
#pragma once

#include <optional>
#include <string>

namespace olvara::platform {

// Sets a string value (REG_SZ), creating the key and its parents when missing.
// Other values of the key stay. Fails with OsError.
void set_user_registry_string(const std::string& key, const std::string& name,
                              const std::string& value);

// A string value; nothing when the key or the value is missing or the value
// is not a string. Fails with OsError when the registry cannot be read.
std::optional<std::string> user_registry_string(const std::string& key, const std::string& name);

// True when the key exists.
bool user_registry_key_exists(const std::string& key);

// Deletes the key with its values and subkeys; its parent stays. False when
// the key did not exist. Fails with OsError when it cannot be deleted.
bool delete_user_registry_key(const std::string& key);

}  // namespace olvara::platform
