// Draws a view tree into a PNG file with cairo, so that a person can look at a page as it is laid
// out: backgrounds, clips and masks, images, texts (with a CJK font through fontconfig), buttons in
// their current state, link colours and the activity indicator. Text is placed with the current
// text measurer, so the picture matches the frames that layout computed.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/View.h"

namespace platform {

// The font family texts are drawn in: the setting "render.fontFamily", else "WenQuanYi Zen Hei".
std::string renderFontFamily();

// Draws `root` (its frame's size, at `scale` pixels per point) on white; answers whether the file
// was written.
bool drawViewTreeToPNG(const View& root, const std::string& path, double scale = 2);

}  // namespace platform
