// Local wall-clock time for logs, reports and time stamps. Tests can fix the
// clock so that time lines in files become predictable.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace olvara::core {

using WallClock = std::chrono::system_clock;

struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The current wall-clock time (the fixed time while one is set).
WallClock::time_point now();
// Fixes the clock; an empty function restores the real one.
void set_clock(std::function<WallClock::time_point()> clock);

LocalTime to_local(WallClock::time_point when);
// "2026-12-15T06:05:09"
std::string iso_local(const LocalTime& t);
std::string iso_local(WallClock::time_point when);
// "2026-12-15 06:05:09"
std::string readable_local(const LocalTime& t);
std::string readable_local(WallClock::time_point when);
// "06:05:09"
std::string hms_local(WallClock::time_point when);

}  // namespace olvara::core
