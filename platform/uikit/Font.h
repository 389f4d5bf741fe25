// Font: a name and a point size. Text is measured by a process-wide measurer, which tests (and the
// picture renderer) may replace; the default one is deterministic: every character is a fixed share
// of the point size wide (wide characters one full size, others 0.55 of it) and a line is 1.2 sizes high.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/uikit/Geometry.h"

namespace platform {

class Font final : public Object {
public:
    Font(std::string name, double pointSize, bool bold = false)
        : name_(std::move(name)), pointSize_(pointSize), bold_(bold) {}
    std::string className() const override { return "UIFont"; }
    std::string description() const override;

    static constexpr const char* kSystemFontName = ".SFUI-Regular";
    static constexpr const char* kBoldSystemFontName = ".SFUI-Semibold";

    static std::shared_ptr<Font> systemFontOfSize(double size);
    static std::shared_ptr<Font> boldSystemFontOfSize(double size);
    // A named font; none when the name is empty (every other name is taken as available).
    static std::shared_ptr<Font> fontWithName(const std::string& name, double size);

    const std::string& fontName() const { return name_; }
    double pointSize() const { return pointSize_; }
    bool isBold() const { return bold_; }
    bool isSystemFont() const { return name_ == kSystemFontName || name_ == kBoldSystemFontName; }
    double lineHeight() const;

private:
    std::string name_;
    double pointSize_;
    bool bold_;
};

// Measures one run of text in a font: the width of the UTF-8 text on one line, and the line height.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual double widthOfText(const std::string& utf8, const Font& font) const = 0;
    virtual double lineHeight(const Font& font) const = 0;

    // The measurer in force; the default one unless replaced. Main thread.
    static std::shared_ptr<const TextMeasurer> current();
    // nullptr restores the default.
    static void setCurrent(std::shared_ptr<const TextMeasurer> measurer);
    static std::shared_ptr<const TextMeasurer> defaultMeasurer();
};

}  // namespace platform
