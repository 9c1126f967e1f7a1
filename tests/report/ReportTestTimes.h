// The fixed moment the report tests survey at, and a day in seconds.
#pragma once

#include <ctime>

namespace hostrix::reporttest {

inline constexpr std::time_t Now = 1'800'000'000; // 2027-01-15 08:00 UTC
inline constexpr std::time_t Day = 86400;

} // namespace hostrix::reporttest
