/*
 * Supplies the page's stock images as single-colour bitmaps. Each image sits in a function-local
 * static, so it is drawn on the first call that reaches it and every later caller shares the same
 * object. A change made to a returned image would therefore show wherever that image is used.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVImages.h"

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceBase.h"

namespace {

ZVImageRef drawn(double side, platform::Color color) { return platform::Image::filled({side, side}, 2, color); }

}  // namespace

ZVImageRef cmcc_logoImage() {
    static const ZVImageRef image = drawn(60, ZVAppearanceHexColor(0x0091D8));
    return image;
}

ZVImageRef cmcc_checkBoxCheckImage() {
    static const ZVImageRef image = drawn(12, ZVAppearanceHexColor(0x0091D8));
    return image;
}

ZVImageRef cmcc_checkBoxUnCheckImage() {
    static const ZVImageRef image = drawn(12, ZVAppearanceHexColor(0xCCCCCC));
    return image;
}

// Both states are drawn on the first call, whichever one is asked for.
ZVImageRef cmcc_loginButtonImage(bool enabled) {
    static const ZVImageRef normal = platform::Image::filled({8, 8}, 2, ZVAppearanceHexColor(0x0091D8));
    static const ZVImageRef disabled = platform::Image::filled({8, 8}, 2, ZVAppearanceHexColor(0xA0C8E8));
    return enabled ? normal : disabled;
}

ZVImageRef cmcc_navigationIcon(const ZVImageRef& image) {
    if (image) return image;
    static const ZVImageRef arrow = platform::Image::filled({12, 20}, 2, platform::Color::whiteColor());
    return arrow;
}
