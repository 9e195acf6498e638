// The days of the week on which the daily task is due: the member
// "task_weekdays" of the notification settings (olvara_benachrichtigung.json),
// a list of German day names, as the task was registered:
//
//   "task_weekdays": ["Mo", "Di", "Mi", "Do", "Fr"]
//
// Missing or null: every day. Only the missed-run list of the archive
// overview reads it; a day outside it is not a missed run.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace olvara::batch {

inline constexpr const char* TASK_WEEKDAYS_KEY = "task_weekdays";

struct TaskWeekdays {
  // By std::chrono::weekday::c_encoding(): 0 Sunday, 1 Monday, ... 6 Saturday.
  std::array<bool, 7> due{true, true, true, true, true, true, true};

  bool due_on(std::chrono::sys_days day) const {
    return due[std::chrono::weekday{day}.c_encoding()];
  }
  bool every_day() const;
  bool operator==(const TaskWeekdays&) const = default;
};

// The days in the order Monday to Sunday, by their short names:
//   every day -> "Mo, Di, Mi, Do, Fr, Sa, So"; Monday to Friday -> "Mo, Di, Mi, Do, Fr"
std::string task_weekdays_text(const TaskWeekdays& days);

// The member "task_weekdays" of `document` (an object). Each entry is a short
// name ("Mo" ... "So") or a full one ("Montag" ... "Sonntag"), in any case
// and order. Missing or null gives every day. On a fault every day counts
// too (more days listed as missed rather than a missed run hidden) and
// `fault` says why, without the file's name:
//   "task_weekdays" muss eine Liste von Wochentagen sein, etwa ["Mo", "Di", "Mi", "Do", "Fr"]
//   "task_weekdays" nennt "Sonnabend", keinen Wochentag (Mo, Di, Mi, Do, Fr, Sa, So)
//   "task_weekdays" ist leer
struct TaskWeekdaysSetting {
  TaskWeekdays days;
  std::optional<std::string> fault;
};
TaskWeekdaysSetting parse_task_weekdays(const Json& document);

}  // namespace olvara::batch
