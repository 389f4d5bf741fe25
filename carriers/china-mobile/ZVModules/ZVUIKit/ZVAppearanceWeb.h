// ZVAppearanceWeb: the terms page's bar: back image, title and bar colour.
#pragma once

#include <memory>
#include <optional>

#include "platform/uikit/AttributedString.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Image.h"

struct ZVAppearanceWeb {
    std::shared_ptr<platform::Image> topLeftImage;
    std::shared_ptr<platform::AttributedString> attributedTopTitle;
    std::optional<platform::Color> webNavColor;

    // The bar's colour: webNavColor, else the package's blue, on which the default white title and
    // back arrow show.
    platform::Color navigationBarColor() const { return webNavColor.value_or(platform::Color{0, 0x91 / 255.0, 0xD8 / 255.0, 1}); }
};
