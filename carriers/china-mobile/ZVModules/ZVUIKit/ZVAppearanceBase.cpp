/*
 * Splits a packed 0xRRGGBB integer into colour channels by shift and mask, ignoring higher bits;
 * 0x999999 gives 0.6 for each channel.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceBase.h"

platform::Color ZVAppearanceHexAlphaColor(std::uint32_t rgb, double alpha) {
    return platform::Color::colorWithRed(((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                                         (rgb & 0xFF) / 255.0, alpha);
}

platform::Color ZVAppearanceHexColor(std::uint32_t rgb) { return ZVAppearanceHexAlphaColor(rgb, 1); }
