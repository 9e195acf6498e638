// The daily task's runs that did not happen: days on which the history
// holds no run started by the scheduled task (--scheduled-task), counted
// from the first such run on. A machine that was off, a disabled task or a
// logged-out user leaves no line in the history; these days show it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "batch/archive_overview.hpp"
#include "batch/run_history.hpp"
#include "batch/task_weekdays.hpp"

namespace olvara::batch {

// The days from the first scheduled run (or `first_shown`, when later) up
// to `now` that are among `weekdays` and on which no run in `runs` was
// started by the scheduled task, newest first. The first scheduled run is
// the earliest of `first_scheduled` (the day of the first one in the whole
// history, also before the runs at hand) and the scheduled runs in `runs`:
// a task that was off for longer than the shown weeks still has each shown
// day listed. Today counts only once its window has ended (after 08:30).
// Nothing when no scheduled run is known: then nobody can tell a missed run.
// `now` is an ISO local time ("2026-12-16T09:12:00"); runs with an
// unreadable start are left out.
//   scheduled runs on 12-14 and 12-16, now 12-16 09:00          -> {12-15}
//   scheduled run on 12-14 only, now 12-16 07:00                -> {12-15}
//   none in `runs`, first_scheduled 01-05, first_shown 12-14,
//   now 12-16 09:00                                             -> {12-16, 12-15, 12-14}
//   as before, Monday to Friday, 12-19 (Sat) and 12-20 (Sun) -> not listed
std::optional<std::vector<Day>> missed_run_days(const std::vector<HistoryRun>& runs,
                                                Day first_shown, std::string_view now,
                                                std::optional<Day> first_scheduled = std::nullopt,
                                                const TaskWeekdays& weekdays = {});

}  // namespace olvara::batch
