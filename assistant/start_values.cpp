/*
 * Merges three sources into one set of start values, with a table of options driving each step.
 * parse_args() first lets the command-line reader settle errors, help and the version request, and
 * these end without values. Otherwise it lays the given options over the built-in defaults, then
 * apply_saved_defaults() overwrites the value options that provided_flags() did not find on the
 * command line. Options, saved keys and record fields meet only in that table, so a new value
 * option needs one row there plus its built-in default.
 */
#include "assistant/start_values.hpp"

#include <cmath>
#include <limits>

#include "core/cli.hpp"
#include "core/defaults.hpp"
#include "core/package.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/system.hpp"

namespace olvara::assistant {
namespace {

// The value options in their order: name, placeholder and help text on the
// command line, the key the value is saved under, and the field of the record
// that holds it (a text or a whole number).
struct ValueOption {
  const char* name;
  const char* placeholder;
  const char* help;
  const char* saved_key;
  // Exactly one of the two member pointers is set in each row. The loops test text first and
  // dereference number otherwise, so a row with neither would write through a null member pointer.
  std::string StartValues::*text = nullptr;
  long long StartValues::*number = nullptr;
};
const ValueOption VALUE_OPTIONS[] = {
    {"--download-dir", "ORDNER",
     "Ordner, in dem der Browser heruntergeladene OLVARA-Dateien ablegt.", "download_dir",
     &StartValues::download_dir, nullptr},
    {"--archive-dir", "ORDNER", "Lokaler Zielordner fuer importierte und entpackte Logs.",
     "archive_dir", &StartValues::archive_dir, nullptr},
    {"--login-url", "URL", "Login-URL, die ueber den Standardbrowser geoeffnet wird.", "login_url",
     &StartValues::login_url, nullptr},
    {"--package", "NAME", "Paket-/Domainname fuer die Ablage unter archive\\pakete\\<name>.",
     "current_package", &StartValues::package, nullptr},
    {"--scan-seconds", "ZAHL", "Ueberwachungsintervall in Sekunden.", "scan_seconds", nullptr,
     &StartValues::scan_seconds},
    {"--chrome-path", "PFAD", "Pfad zu chrome.exe fuer den steuerbaren OLVARA-Browser.",
     "chrome_path", &StartValues::chrome_path, nullptr},
    {"--debug-port", "ZAHL", "Lokaler Chrome-Remote-Debugging-Port.", "debug_port", nullptr,
     &StartValues::debug_port},
    {"--browser-profile", "ORDNER", "Eigenes Chrome-Profil fuer den steuerbaren OLVARA-Browser.",
     "browser_profile", &StartValues::browser_profile, nullptr},
};

core::CommandLineReader make_reader() {
  core::CommandLineReader reader(PROGRAM_NAME, PROGRAM_DESCRIPTION);
  for (const auto& option : VALUE_OPTIONS) {
    reader.add_value(option.name, option.help, option.number != nullptr, option.placeholder);
  }
  reader.add_flag("--auto-watch", "Ueberwachung direkt beim Start einschalten.");
  reader.add_flag("--import-existing",
                  "Beim Start vorhandene passende Dateien im Downloadordner importieren.");
  reader.add_flag("--version", "show program's version number and exit");
  return reader;
}

std::string path_text(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

StartValues built_in_defaults() {
  StartValues values;
  values.download_dir = path_text(core::default_download_dir());
  values.archive_dir = path_text(core::default_archive_dir());
  values.login_url = std::string(core::DEFAULT_LOGIN_URL);
  values.package = std::string(core::DEFAULT_PACKAGE_NAME);
  values.scan_seconds = DEFAULT_SCAN_SECONDS;
  values.chrome_path = path_text(core::default_chrome_path());
  values.debug_port = core::DEFAULT_DEBUG_PORT;
  values.browser_profile = path_text(core::default_browser_profile_dir());
  return values;
}

}  // namespace

std::string first_text(const std::vector<std::optional<Json>>& values,
                       const std::string& fallback) {
  for (const auto& value : values) {
    if (!value || value->is_null() || value->is_array() || value->is_object()) continue;
    if (value->is_boolean() && !value->get<bool>()) continue;
    // A saved 0 or 0.0 counts as unset, but the text "0" is a string, passes all three tests and
    // is returned.
    if (value->is_number() && value->get<double>() == 0) continue;
    std::string text = core::text::trim(json_as_text(*value));
    if (!text.empty()) return text;
  }
  return fallback;
}

std::optional<long long> saved_whole_number(const Json& value) {
  if (value.is_number_integer()) {
    // is_number_integer() is true for unsigned values as well, and reading one above
    // 9223372036854775807 as long long would change its value. Such a number gives nothing
    // instead.
    if (value.is_number_unsigned() &&
        value.get<unsigned long long>() >
            static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      return std::nullopt;
    }
    return value.get<long long>();
  }
  if (value.is_number_float()) {
    // Truncation comes before the range test, so 12.9 becomes 12.0 and then 12. NaN and infinity
    // stay what they are and fail isfinite(); the cast below would be undefined for them.
    double cut = std::trunc(value.get<double>());
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(cut) || cut >= 9223372036854775808.0 || cut < -9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<long long>(cut);
  }
  if (value.is_string()) return core::parse_whole_number(value.get<std::string>());
  return std::nullopt;
}

std::set<std::string> provided_flags(const std::vector<std::string>& arguments) {
  const core::CommandLineReader reader = make_reader();
  std::set<std::string> flags;
  for (const auto& argument : arguments) {
    if (argument.rfind("--", 0) != 0) continue;
    // Cutting at "=" turns "--debug-port=9333" into "--debug-port"; without "=" find() gives npos
    // and the whole argument is kept. The set stores the name that resolve() returns, so that an
    // abbreviation still matches option.name in apply_saved_defaults().
    if (auto name = reader.resolve(argument.substr(0, argument.find('=')))) flags.insert(*name);
  }
  return flags;
}

StartValues& apply_saved_defaults(StartValues& record, const std::set<std::string>& flags) {
  const Json saved = core::load_user_config();
  for (const auto& option : VALUE_OPTIONS) {
    if (flags.contains(option.name)) continue;
    auto stored = saved.find(option.saved_key);
    if (option.text) {
      std::string& field = record.*option.text;
      std::optional<Json> value;
      if (stored != saved.end()) value = *stored;
      // The field itself is the second candidate, so a blank saved text leaves the present value,
      // trimmed. A field of blanks only is returned unchanged as the fallback.
      field = first_text({value, Json(field)}, field);
    } else if (stored != saved.end()) {
      // A saved value that does not convert leaves the number already in the record.
      if (auto number = saved_whole_number(*stored)) record.*option.number = *number;
    }
  }
  return record;
}

ParsedArgs parse_args(const std::vector<std::string>& arguments) {
  const core::CommandLineReader reader = make_reader();
  const auto parsed = reader.parse(arguments);
  ParsedArgs result;
  if (parsed.exit_code) {
    result.exit_code = *parsed.exit_code;
    (result.exit_code == 0 ? result.out : result.err) = parsed.message;
    return result;
  }
  if (parsed.flag("version")) {
    result.out = std::string(core::APP_NAME) + " " + std::string(core::APP_VERSION) + "\n";
    return result;
  }

  StartValues values = built_in_defaults();
  for (const auto& option : VALUE_OPTIONS) {
    auto given = parsed.value(std::string(option.name).substr(2));
    if (!given) continue;
    if (option.text) {
      values.*option.text = *given;
    } else {
      // make_reader() registers these options as numbers, and the dereference here depends on the
      // reader accepting only texts that convert.
      values.*option.number = *core::parse_whole_number(*given);
    }
  }
  values.auto_watch = parsed.flag("auto-watch");
  values.import_existing = parsed.flag("import-existing");
  // This has to follow the loop above: the saved values replace whatever is in the record except
  // for the options named in the set, so the given ones survive only through provided_flags().
  apply_saved_defaults(values, provided_flags(arguments));
  result.values = std::move(values);
  return result;
}

}  // namespace olvara::assistant
