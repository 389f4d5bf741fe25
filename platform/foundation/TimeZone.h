// TimeZone: named zones read from the system's zone files (TZif, as /usr/share/zoneinfo holds them,
// with the POSIX rule of their footer for times after the last transition), the device's own zone,
// and calendar components of a date in a zone, as NSTimeZone and NSCalendar give them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"

namespace platform {

struct DateComponents {
    std::int64_t year = 1970;
    int month = 1;   // 1-12
    int day = 1;     // 1-31
    int hour = 0;    // 0-23
    int minute = 0;  // 0-59
    int second = 0;  // 0-59
    bool operator==(const DateComponents&) const = default;
};

class TimeZone {
public:
    // The zone file of that name under the zone folder (setting "foundation.zoneInfoPath", default
    // "/usr/share/zoneinfo"); none for a name that is not a plain zone name or a file that is not a
    // zone file.
    static std::optional<TimeZone> named(const std::string& name);
    // The device's zone: $TZ (a zone name, ":name", a file path or a POSIX rule), else
    // /etc/localtime, else UTC.
    static TimeZone local();
    static TimeZone utc();
    // A zone that is always `secondsFromGMT` ahead of UTC.
    static TimeZone fixed(int secondsFromGMT, std::string name);
    // A POSIX TZ rule such as "CST-8" or "EST5EDT,M3.2.0,M11.1.0"; none when it does not parse.
    static std::optional<TimeZone> fromPosixRule(const std::string& rule, std::string name = {});

    const std::string& name() const;
    // Offset from UTC, in seconds, at the given time (seconds since 1970).
    int secondsFromGMT(double secondsSince1970) const;

    struct Data;

private:
    explicit TimeZone(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    std::shared_ptr<const Data> data_;
};

// The wall-clock components of a date in a zone (seconds rounded down).
DateComponents componentsOfDate(const Date& date, const TimeZone& zone);
// The date of wall-clock components in a zone; none when a component is out of its range (day 31 of
// a 30-day month included). A time that a zone skips moves forward by the skipped span; a time it
// repeats gives the earlier date.
std::optional<Date> dateFromComponents(const DateComponents& components, const TimeZone& zone);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);
void civilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day);
int daysInMonth(std::int64_t year, int month);

}  // namespace platform
