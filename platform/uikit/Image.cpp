/*
 * Builds bitmaps from a colour, or reads only the header of a PNG file, and derives new images
 * from existing ones. Sizes are in points and become pixel counts through the scale, with one
 * shared check that bounds every bitmap before memory is taken. An image loaded from a file has
 * dimensions but an empty pixel buffer, so the pixel operations test for that first.
 */
#include "platform/uikit/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace platform {

namespace {

constexpr std::size_t kMaxPixels = 16u * 1024u * 1024u;

bool pixelExtent(Size size, double scale, std::size_t& w, std::size_t& h) {
    // The comparisons are written negated so that NaN, which fails every comparison, is refused
    // too.
    if (!(size.width > 0) || !(size.height > 0) || !(scale >= 1) || !std::isfinite(size.width) ||
        !std::isfinite(size.height) || !std::isfinite(scale))
        return false;
    // The small amount taken off absorbs floating-point error: a product of 30.0000000001 gives 30
    // pixels, not 31, while 10.5 still gives 11.
    const double pw = std::ceil(size.width * scale - 1e-9);
    const double ph = std::ceil(size.height * scale - 1e-9);
    // Compared as doubles, before the casts, so a huge size cannot overflow the integer product.
    if (pw * ph > static_cast<double>(kMaxPixels)) return false;
    w = static_cast<std::size_t>(pw);
    h = static_cast<std::size_t>(ph);
    // A size as small as 1e-10 passes the first test but rounds to no pixels at all.
    return w > 0 && h > 0;
}

// Clamping comes first so the result fits a byte; 0.5 becomes 127.5 and rounds to 128.
std::uint8_t channel(double c) { return static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); }

double scaleOfFileName(const std::string& path) {
    // Only the last path component counts, so a folder with "@2x." in its name does not change the
    // scale.
    const auto slash = path.find_last_of('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    if (file.find("@3x.") != std::string::npos) return 3;
    if (file.find("@2x.") != std::string::npos) return 2;
    return 1;
}

}  // namespace

std::string Image::description() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "<UIImage: %s, {%g, %g}>", pointerText(this).c_str(), size_.width, size_.height);
    return buf;
}

std::shared_ptr<Image> Image::emptyImage() { return std::shared_ptr<Image>(new Image); }

std::shared_ptr<Image> Image::filled(Size size, double scale, Color color) {
    std::size_t w, h;
    if (!pixelExtent(size, scale, w, h)) return nullptr;
    auto img = std::shared_ptr<Image>(new Image);
    img->size_ = size;
    img->scale_ = scale;
    img->pixelWidth_ = w;
    img->pixelHeight_ = h;
    const std::uint8_t px[4] = {channel(color.red), channel(color.green), channel(color.blue), channel(color.alpha)};
    img->pixels_.resize(w * h * 4);
    for (std::size_t i = 0; i < w * h; ++i) std::copy(px, px + 4, img->pixels_.begin() + static_cast<std::ptrdiff_t>(i * 4));
    return img;
}

std::shared_ptr<Image> Image::withText(TextDrawing drawing, Size size, double scale) {
    auto img = filled(size, scale, Color::clearColor());
    if (img) img->drawnText_ = std::move(drawing);
    return img;
}

std::shared_ptr<Image> Image::imageWithContentsOfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // These 24 bytes cover the 8-byte signature, the length and type of the first chunk, and the
    // width and height. A shorter file fails the read.
    unsigned char head[24];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return nullptr;
    static constexpr unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!std::equal(sig, sig + 8, head) || !std::equal(head + 12, head + 16, "IHDR")) return nullptr;
    // PNG stores its integers with the highest byte first, so they are put together by hand
    // whatever the byte order of the machine.
    auto be32 = [&](int at) {
        return (std::uint32_t(head[at]) << 24) | (std::uint32_t(head[at + 1]) << 16) | (std::uint32_t(head[at + 2]) << 8) |
               std::uint32_t(head[at + 3]);
    };
    const std::uint32_t w = be32(16), h = be32(20);
    if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return nullptr;
    auto img = std::shared_ptr<Image>(new Image);
    img->scale_ = scaleOfFileName(path);
    img->pixelWidth_ = w;
    img->pixelHeight_ = h;
    // A file of 120 by 80 pixels named "@2x" is 60 by 40 points.
    img->size_ = Size{w / img->scale_, h / img->scale_};
    img->sourcePath_ = path;
    return img;
}

std::shared_ptr<Image> Image::imageNamed(const std::string& name, const Bundle& bundle, int screenScale) {
    auto path = bundle.pathForImageResource(name, screenScale);
    return path ? imageWithContentsOfFile(*path) : nullptr;
}

std::optional<Color> Image::pixelAt(std::size_t x, std::size_t y) const {
    if (pixels_.empty() || x >= pixelWidth_ || y >= pixelHeight_) return std::nullopt;
    const std::uint8_t* p = &pixels_[(y * pixelWidth_ + x) * 4];
    return Color{p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
}

std::shared_ptr<Image> Image::clippedToRoundedRect(double radius) const {
    auto img = std::shared_ptr<Image>(new Image(*this));
    if (pixels_.empty()) return img;
    // A radius that is not finite counts as 0, and a large one stops at half the shorter side,
    // where the corner arcs meet.
    const double r = std::clamp(std::isfinite(radius) ? radius : 0.0, 0.0, std::min(size_.width, size_.height) / 2);
    if (r <= 0) return img;
    for (std::size_t y = 0; y < pixelHeight_; ++y) {
        for (std::size_t x = 0; x < pixelWidth_; ++x) {
            const double px = (static_cast<double>(x) + 0.5) / scale_;
            const double py = (static_cast<double>(y) + 0.5) / scale_;
            // (cx, cy) is the point nearest the pixel's centre inside the rectangle shrunk by r on
            // each side; a pixel farther than r from it lies outside the rounded corner. For 10 by
            // 10 points at scale 1 and r = 5, pixel (0, 0) has its centre at 0.5, so dx = dy =
            // -4.5 and 40.5 > 25 clears it.
            const double cx = px < r ? r : (px > size_.width - r ? size_.width - r : px);
            const double cy = py < r ? r : (py > size_.height - r ? size_.height - r : py);
            const double dx = px - cx, dy = py - cy;
            if (dx * dx + dy * dy > r * r) std::fill_n(img->pixels_.begin() + static_cast<std::ptrdiff_t>((y * pixelWidth_ + x) * 4), 4, 0);
        }
    }
    return img;
}

std::shared_ptr<Image> Image::scaledTo(Size size, double scale) const {
    std::size_t w, h;
    if (!pixelExtent(size, scale, w, h)) return nullptr;
    auto img = std::shared_ptr<Image>(new Image);
    img->size_ = size;
    img->scale_ = scale;
    img->pixelWidth_ = w;
    img->pixelHeight_ = h;
    img->sourcePath_ = sourcePath_;
    img->drawnText_ = drawnText_;
    if (pixels_.empty()) return img;
    img->pixels_.resize(w * h * 4);
    for (std::size_t y = 0; y < h; ++y) {
        // Integer division picks the source row: going from 4 rows to 2 takes rows 0 and 2, and
        // from 2 to 4 takes 0, 0, 1, 1.
        const std::size_t sy = std::min(pixelHeight_ - 1, y * pixelHeight_ / h);
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t sx = std::min(pixelWidth_ - 1, x * pixelWidth_ / w);
            std::copy_n(pixels_.begin() + static_cast<std::ptrdiff_t>((sy * pixelWidth_ + sx) * 4), 4,
                        img->pixels_.begin() + static_cast<std::ptrdiff_t>((y * w + x) * 4));
        }
    }
    return img;
}

}  // namespace platform
