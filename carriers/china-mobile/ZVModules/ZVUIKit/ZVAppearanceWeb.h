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
};
