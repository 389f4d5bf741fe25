// The package's own page images (drawn here, so the package needs no image files): the logo, the
// check box in both states, and the terms page's back item.
#pragma once

#include <memory>

#include "platform/uikit/Image.h"

using ZVImageRef = std::shared_ptr<platform::Image>;

ZVImageRef cmcc_logoImage();
ZVImageRef cmcc_checkBoxCheckImage();
ZVImageRef cmcc_loginButtonImage(bool enabled);
ZVImageRef cmcc_checkBoxUnCheckImage();
// The image shown as the bar's back item for the given image: the image itself, or the package's
// own back arrow when there is none.
ZVImageRef cmcc_navigationIcon(const ZVImageRef& image);
