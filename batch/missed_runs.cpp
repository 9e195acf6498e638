/*
 * Gathers the days that had a scheduled run into a set, then walks back from the last day that
 * counts and lists the due days missing from it.
 */
#include "batch/missed_runs.hpp"

#include <algorithm>
#include <set>

namespace olvara::batch {

std::optional<std::vector<Day>> missed_run_days(const std::vector<HistoryRun>& runs,
                                                Day first_shown, std::string_view now,
                                                std::optional<Day> first_scheduled,
                                                const TaskWeekdays& weekdays) {
  std::set<Day> run_days;
  for (const auto& run : runs) {
    if (!run.scheduled_task) continue;
    if (auto day = day_of(run.started_at)) run_days.insert(*day);
  }
  // The set is sorted, so begin() is its earliest day; a given first_scheduled can only move
  // earlier.
  if (!run_days.empty()) {
    first_scheduled =
        first_scheduled ? std::min(*first_scheduled, *run_days.begin()) : *run_days.begin();
  }
  const std::optional<Day> today = day_of(now);
  if (!first_scheduled || !today) return std::nullopt;

  // "2026-12-16T08:31..." has passed the window's end, "...T08:30:59" not yet.
  const bool window_over =
      now.size() >= 16 && std::string_view(now.substr(11, 5)) > std::string_view("08:30");
  const Day last = window_over ? *today : *today - std::chrono::days{1};
  const Day first = std::max(*first_scheduled, first_shown);
  std::vector<Day> missed;
  // When first lies after last the loop does not run: the answer is an empty list, not nullopt.
  for (Day day = last; day >= first; day -= std::chrono::days{1}) {
    if (weekdays.due_on(day) && !run_days.count(day)) missed.push_back(day);
  }
  return missed;
}

}  // namespace olvara::batch
