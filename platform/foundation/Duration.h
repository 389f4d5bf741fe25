// Durations read from callers, settings and peers. +infinity, and any value too large for the clocks,
// means "far in the future": it is held at kFarFutureSeconds (about 28 years), which every clock and
// timer of the system can represent in whole nanoseconds, so it never overflows into "now".
#pragma once

namespace platform {

inline constexpr double kFarFutureSeconds = 9e8;

// NaN and values not greater than the bound pass unchanged: each caller keeps its own reading of
// those (a default for NaN and for values not above 0).
constexpr double boundedSeconds(double seconds) { return seconds > kFarFutureSeconds ? kFarFutureSeconds : seconds; }

}  // namespace platform
