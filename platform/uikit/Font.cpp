/*
 * Builds fonts and supplies the measurements that text layout and drawing rest on. Line heights go
 * through the measurer in force, which is either the one placed in a process-wide slot or a
 * built-in one that needs no font files. The built-in measurer walks UTF-8 text character by
 * character and adds a fixed share of the point size for each. One mutex guards the slot, and
 * callers receive a shared pointer, so a measurer stays alive while in use even if it is replaced
 * meanwhile.
 */
#include "platform/uikit/Font.h"

#include <algorithm>
#include <mutex>

#include "platform/uikit/AttributedString.h"

namespace platform {

std::string Font::description() const {
    return "<UICTFont: " + pointerText(this) + "> font-family: \"" + name_ + "\"; font-size: " +
           formatDouble(pointSize_).substr(0, formatDouble(pointSize_).find('.') + 3) + "pt";
}

std::shared_ptr<Font> Font::systemFontOfSize(double size) { return std::make_shared<Font>(kSystemFontName, size); }

std::shared_ptr<Font> Font::boldSystemFontOfSize(double size) {
    return std::make_shared<Font>(kBoldSystemFontName, size, true);
}

std::shared_ptr<Font> Font::fontWithName(const std::string& name, double size) {
    if (name.empty()) return nullptr;
    // The search is case-sensitive, so "Semibold" needs its own test: its small b does not match
    // "Bold".
    const bool bold = name.find("Semibold") != std::string::npos || name.find("Bold") != std::string::npos;
    return std::make_shared<Font>(name, size, bold);
}

double Font::lineHeight() const { return TextMeasurer::current()->lineHeight(*this); }

namespace {

// East Asian wide characters take a full em; everything else a little over half.
bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Takes the bytes of one character; E4 BD A0 gives 0x4F60, which isWide accepts. A sequence cut
// short gives its lead byte, which counts as narrow.
char32_t decode(const std::string& ch) {
    const auto* p = reinterpret_cast<const unsigned char*>(ch.data());
    if (ch.empty()) return 0;
    if (p[0] < 0x80 || ch.size() == 1) return p[0];
    if ((p[0] & 0xE0) == 0xC0 && ch.size() >= 2) return char32_t((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
    if ((p[0] & 0xF0) == 0xE0 && ch.size() >= 3)
        return char32_t((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
    if (ch.size() >= 4) return char32_t((p[0] & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F));
    return p[0];
}

std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    // A stray continuation byte counts as one, so the measuring loop still moves on.
    return 1;
}

class FixedMeasurer final : public TextMeasurer {
public:
    double widthOfText(const std::string& utf8, const Font& font) const override {
        double w = 0;
        for (std::size_t i = 0; i < utf8.size();) {
            // Capped at the bytes left, for text that ends inside a character.
            const std::size_t n = std::min(sequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
            const char32_t c = decode(utf8.substr(i, n));
            i += n;
            if (c == '\n') continue;
            // At size 10, one narrow and one wide character give 5.5 + 10 = 15.5.
            w += font.pointSize() * (isWide(c) ? 1.0 : 0.55);
        }
        return w;
    }
    double lineHeight(const Font& font) const override { return font.pointSize() * 1.2; }
};

std::mutex& measurerMutex() {
    static std::mutex m;
    return m;
}
// Touch the slot only with measurerMutex held. An empty slot means the default measurer.
std::shared_ptr<const TextMeasurer>& measurerSlot() {
    static std::shared_ptr<const TextMeasurer> slot;
    return slot;
}

}  // namespace

std::shared_ptr<const TextMeasurer> TextMeasurer::defaultMeasurer() {
    static const auto fixed = std::make_shared<const FixedMeasurer>();
    return fixed;
}

std::shared_ptr<const TextMeasurer> TextMeasurer::current() {
    std::lock_guard lk(measurerMutex());
    return measurerSlot() ? measurerSlot() : defaultMeasurer();
}

void TextMeasurer::setCurrent(std::shared_ptr<const TextMeasurer> measurer) {
    std::lock_guard lk(measurerMutex());
    measurerSlot() = std::move(measurer);
}

}  // namespace platform
