// Image: a bitmap of RGBA pixels (8 bits each, not premultiplied) with a size in points and a scale,
// or an image file loaded by name whose pixels are not decoded (its size and scale are read from the
// file). Images are values: every operation makes a new one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Geometry.h"

namespace platform {

class Image final : public Object {
public:
    std::string className() const override { return "UIImage"; }
    std::string description() const override;

    // A bitmap of size x scale pixels (rounded up), every pixel the colour; none for an empty or
    // negative size, a scale below 1 or more than 16 million pixels.
    static std::shared_ptr<Image> filled(Size size, double scale, Color color);
    // An empty image: zero size, no pixels.
    static std::shared_ptr<Image> emptyImage();
    // Text drawn by a label, recorded with the bitmap it was drawn into (the headless stand-in keeps
    // the bitmap transparent; the text measurer and glyphs belong to the page's label).
    struct TextDrawing {
        std::string text;
        std::string fontName;
        double pointSize = 0;
        std::optional<Color> textColor;
        bool operator==(const TextDrawing&) const = default;
    };
    static std::shared_ptr<Image> withText(TextDrawing drawing, Size size, double scale);
    const std::optional<TextDrawing>& drawnText() const { return drawnText_; }

    // A PNG file; "@2x"/"@3x" in the name gives the scale. None when the file is not a PNG.
    static std::shared_ptr<Image> imageWithContentsOfFile(const std::string& path);
    // The image of that name in a bundle (see Bundle::pathForImageResource), at the screen's scale.
    static std::shared_ptr<Image> imageNamed(const std::string& name, const Bundle& bundle, int screenScale);

    Size size() const { return size_; }
    double scale() const { return scale_; }
    std::size_t pixelWidth() const { return pixelWidth_; }
    std::size_t pixelHeight() const { return pixelHeight_; }
    // Bitmaps only: the pixel at (x, y), top-left origin; none outside or for an undecoded file.
    std::optional<Color> pixelAt(std::size_t x, std::size_t y) const;
    bool hasPixels() const { return !pixels_.empty(); }
    // The file it was loaded from; none for a drawn bitmap.
    const std::optional<std::string>& sourcePath() const { return sourcePath_; }

    // A copy whose pixels outside a rectangle with corners of that radius are transparent.
    std::shared_ptr<Image> clippedToRoundedRect(double radius) const;
    // Drawn into a new bitmap of that size and scale (nearest pixel); an undecoded file gives an
    // undecoded image of the new size.
    std::shared_ptr<Image> scaledTo(Size size, double scale) const;

private:
    Image() = default;
    Size size_;
    double scale_ = 1;
    std::size_t pixelWidth_ = 0, pixelHeight_ = 0;
    std::vector<std::uint8_t> pixels_;
    std::optional<std::string> sourcePath_;
    std::optional<TextDrawing> drawnText_;
};

}  // namespace platform
