// Shared pieces of the package's own authorization page: the not-set marker of open appearance
// values, the colour helpers and the terms page's loading events. Main thread only.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/uikit/Color.h"

// An appearance value the application left open holds this marker (the largest finite float), so a
// layout can tell it from 0. Compare through ZVAppearanceIsSet, never with the marker directly.
inline constexpr double kZVAppearanceNotSet = std::numeric_limits<float>::max();

inline constexpr bool ZVAppearanceIsSet(double value) {
    // Any value at or beyond the marker counts as open, so a marker that went through a float (or a
    // sum with a small offset) is still seen.
    return value < kZVAppearanceNotSet && value > -kZVAppearanceNotSet;
}

// Colour from a 0xRRGGBB integer, opaque or with an alpha.
platform::Color ZVAppearanceHexColor(std::uint32_t rgb);
platform::Color ZVAppearanceHexAlphaColor(std::uint32_t rgb, double alpha);

inline constexpr const char* kZVWebStartLoadingEvent = "ZVWebStartLoadingEvent";
inline constexpr const char* kZVWebFinishLoadingEvent = "ZVWebFinishLoadingEvent";
