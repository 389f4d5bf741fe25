// Points, sizes and rectangles in points, as Core Graphics gives them.
#pragma once

#include <cmath>
#include <limits>

#include "platform/device/DeviceProfile.h"

namespace platform {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(Point o, Size s) : origin(o), size(s) {}
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

    double width() const { return size.width; }
    double height() const { return size.height; }
    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }

    // The null rectangle: what intersecting two rectangles that do not meet gives (origin at +inf).
    static Rect null() {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return Rect(inf, inf, 0, 0);
    }
    static Rect zero() { return Rect(); }
    bool isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
    bool isZero() const { return *this == Rect(); }

    // Exact equality; two null rectangles are equal whatever their sizes.
    bool operator==(const Rect& o) const {
        if (isNull() || o.isNull()) return isNull() && o.isNull();
        return origin == o.origin && size == o.size;
    }

    // Intersection; the null rectangle when they do not meet (touching edges do not meet).
    Rect intersection(const Rect& o) const {
        if (isNull() || o.isNull()) return null();
        const double x0 = std::fmax(minX(), o.minX()), y0 = std::fmax(minY(), o.minY());
        const double x1 = std::fmin(maxX(), o.maxX()), y1 = std::fmin(maxY(), o.maxY());
        if (x1 <= x0 || y1 <= y0) return null();
        return Rect(x0, y0, x1 - x0, y1 - y0);
    }
};

}  // namespace platform
