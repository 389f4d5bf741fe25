// Date: a point in wall time, as NSDate holds it (seconds since 1970).
#pragma once

namespace platform {

struct Date {
    double timeIntervalSince1970 = 0;

    static Date now();  // wall time of platform::Clock
    double timeIntervalSinceNow() const;
    Date dateByAddingTimeInterval(double seconds) const { return Date{timeIntervalSince1970 + seconds}; }
    auto operator<=>(const Date&) const = default;
};

}  // namespace platform
