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

namespace olvara::batch {

// The days from the first scheduled run in `runs` (or `first_shown`, when
// later) up to `now` on which no scheduled run started, newest first. Today
// counts only once its window has ended (after 08:30). Nothing when `runs`
// hold no scheduled run: then nobody can tell a missed run. `now` is an ISO
// local time ("2026-12-16T09:12:00"); runs with an unreadable start are
// left out.
//   scheduled runs on 12-14 and 12-16, now 12-16 09:00 -> {12-15}
//   scheduled run on 12-14 only, now 12-16 07:00       -> {12-15}
std::optional<std::vector<Day>> missed_run_days(const std::vector<HistoryRun>& runs,
                                                Day first_shown, std::string_view now);

}  // namespace olvara::batch
