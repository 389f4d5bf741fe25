// Colour in the RGB colour space, components 0 to 1.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;

    static Color colorWithRed(double r, double g, double b, double a) { return Color{r, g, b, a}; }
    static Color whiteColor() { return Color{1, 1, 1, 1}; }
    static Color blackColor() { return Color{0, 0, 0, 1}; }
    static Color clearColor() { return Color{0, 0, 0, 0}; }
    bool operator==(const Color&) const = default;
};

// A colour carried as an object (in a Value, as arrays of colours are).
class ColorObject final : public Object {
public:
    explicit ColorObject(Color color) : color(color) {}
    std::string className() const override { return "UIColor"; }
    static Value value(Color color) { return Value(std::make_shared<ColorObject>(color)); }
    Color color;
};

}  // namespace platform
