/*
 * Supplies the current time and formats it as local time. now() prefers a replaceable clock
 * function, shared by the whole process and guarded by one mutex. Formatting a time point goes
 * through to_local first.
 */
#include "core/clock.hpp"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace olvara::core {
namespace {

std::mutex clock_mutex;
std::function<WallClock::time_point()>& clock_function() {
  static std::function<WallClock::time_point()> fn;
  return fn;
}

}  // namespace

// The clock function runs while clock_mutex is held, and std::mutex is not recursive, so that
// function must not call now() or set_clock().
WallClock::time_point now() {
  std::lock_guard lock(clock_mutex);
  auto& fn = clock_function();
  return fn ? fn() : WallClock::now();
}

void set_clock(std::function<WallClock::time_point()> clock) {
  std::lock_guard lock(clock_mutex);
  clock_function() = std::move(clock);
}

LocalTime to_local(WallClock::time_point when) {
  std::time_t t = WallClock::to_time_t(when);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  // std::tm counts years from 1900 and months from 0: 126 and 11 mean December 2026.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string iso_local(const LocalTime& t) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

std::string iso_local(WallClock::time_point when) { return iso_local(to_local(when)); }

std::string readable_local(const LocalTime& t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

std::string readable_local(WallClock::time_point when) { return readable_local(to_local(when)); }

std::string hms_local(WallClock::time_point when) {
  LocalTime t = to_local(when);
  return fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
}

}  // namespace olvara::core
