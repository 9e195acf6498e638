/*
 * Converts a JSON list of German day names into seven flags, and the flags back into text. The
 * name tables start with Monday while the flags start with Sunday, so both directions apply the
 * same shift by one. Parsing stops at the first bad entry and then returns the default of every
 * day together with a fault text, never a partly filled set.
 */
#include "batch/task_weekdays.hpp"

#include "core/text.hpp"

namespace olvara::batch {

namespace {

// Monday first, as the week is read here; index + 1 mod 7 is c_encoding().
constexpr const char* kShort[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
constexpr const char* kLong[] = {"montag",  "dienstag", "mittwoch", "donnerstag",
                                 "freitag", "samstag",  "sonntag"};

std::optional<int> weekday_index(const std::string& name) {
  const std::string lower = core::text::to_lower(core::text::trim(name));
  for (int i = 0; i < 7; ++i) {
    // The long names are stored in lower case, the short ones are not. "MO" matches i = 0 and
    // gives 1, "sonntag" matches i = 6 and gives 0.
    if (lower == core::text::to_lower(kShort[i]) || lower == kLong[i]) return (i + 1) % 7;
  }
  return std::nullopt;
}

// A name for a fault: at most 40 characters, control characters as "?" (a
// line break must not split the run log's line).
std::string quoted(const std::string& name) {
  std::string shown = core::text::left_code_points(name, 40);
  for (char& c : shown) {
    // Bytes of multi-byte UTF-8 characters are 0x80 or higher, so replacing byte by byte leaves
    // umlauts whole.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  std::string text = "\"";  // appended: "…" + std::string trips GCC 12's -Wrestrict
  text += shown;
  text += '"';
  return text;
}

}  // namespace

bool TaskWeekdays::every_day() const {
  for (const bool d : due) {
    if (!d) return false;
  }
  return true;
}

std::string task_weekdays_text(const TaskWeekdays& days) {
  std::string text;
  for (int i = 0; i < 7; ++i) {
    if (!days.due[(i + 1) % 7]) continue;
    if (!text.empty()) text += ", ";
    text += kShort[i];
  }
  return text;
}

TaskWeekdaysSetting parse_task_weekdays(const Json& document) {
  TaskWeekdaysSetting setting;
  if (!document.is_object() || !document.contains(TASK_WEEKDAYS_KEY)) return setting;
  const Json& value = document[TASK_WEEKDAYS_KEY];
  const std::string key = std::string("\"") + TASK_WEEKDAYS_KEY + "\"";
  if (value.is_null()) return setting;
  if (!value.is_array()) {
    setting.fault = key +
                    " muss eine Liste von Wochentagen sein, etwa [\"Mo\", \"Di\", \"Mi\", "
                    "\"Do\", \"Fr\"]";
    return setting;
  }
  if (value.empty()) {
    setting.fault = key + " ist leer";
    return setting;
  }
  TaskWeekdays days;
  // The default has every day set; without clearing it, the list could not exclude a day.
  days.due.fill(false);
  for (const Json& item : value) {
    const std::optional<int> index =
        item.is_string() ? weekday_index(item.get<std::string>()) : std::nullopt;
    if (!index) {
      // Entries that are not strings are shown as JSON. The replace handler keeps invalid UTF-8 in
      // them from throwing while the fault is being written.
      setting.fault =
          key + " nennt " +
          (item.is_string() ? quoted(item.get<std::string>())
                            : core::text::left_code_points(
                                  item.dump(-1, ' ', false, Json::error_handler_t::replace), 40)) +
          ", keinen Wochentag (Mo, Di, Mi, Do, Fr, Sa, So)";
      return setting;
    }
    // A day named twice just sets the same flag again.
    days.due[*index] = true;
  }
  // Taken over only after the whole list has passed.
  setting.days = days;
  return setting;
}

}  // namespace olvara::batch
