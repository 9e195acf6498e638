// The fixed "now" of tests whose files and pages carry time stamps.
#pragma once

#include <ctime>

#include "core/clock.hpp"

namespace olvara::test {

// 2026-12-15 06:05:09 local time.
inline core::WallClock::time_point fixed_time() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 15;
  tm.tm_hour = 6;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  return core::WallClock::from_time_t(std::mktime(&tm));
}

}  // namespace olvara::test
