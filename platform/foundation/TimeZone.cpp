/*
 * Turns zone descriptions into UTC offsets and converts between instants and calendar fields. A
 * zone file, a POSIX rule or a fixed offset all end up as one immutable Data, which copies of a
 * TimeZone share. Data::offsetAt is the single lookup: it uses the transition table, and the
 * footer rule from the last transition on. componentsOfDate adds the offset and splits the result,
 * while dateFromComponents has to try several offsets, because the offset depends on the instant
 * it is looking for.
 */
#include "platform/foundation/TimeZone.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/foundation/Settings.h"

namespace platform {

namespace {

constexpr std::int64_t kDay = 86400;

// Rounds down instead of toward zero, so moments before 1970 fall in the right day: floorDiv(-1,
// 86400) is -1, where plain division gives 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// One side of a POSIX daylight rule: when in the year it starts, as local time of the zone's
// offset before the change.
struct RuleDate {
    enum Kind { Julian1, Julian0, MonthWeekDay } kind = MonthWeekDay;
    int a = 0, b = 0, c = 0;  // Jn: a; n: a; Mm.w.d: a = m, b = w, c = d
    // Seconds after local midnight, 02:00 unless the rule gives a time. It can be negative or
    // exceed a day, so the change may fall on a neighbouring date.
    std::int64_t time = 7200;

    // Seconds since 1970 of the local wall time at which the rule applies in `year`.
    std::int64_t localSeconds(std::int64_t year) const {
        std::int64_t days = 0;
        switch (kind) {
            case Julian1: {
                // 1..365, February 29 never counted.
                int n = a;
                // Takes off whole months with February fixed at 28 days, so a day number means the
                // same date each year: for 60, 60 - 31 - 28 leaves 1 in month 3, which is March 1.
                int m = 1;
                while (m < 12 && n > (m == 2 ? 28 : daysInMonth(2001, m))) {
                    n -= (m == 2 ? 28 : daysInMonth(2001, m));
                    ++m;
                }
                days = daysFromCivil(year, m, n);
                break;
            }
            // Counts from zero and includes February 29: 59 is February 29 in a leap year and
            // March 1 in others.
            case Julian0: days = daysFromCivil(year, 1, 1) + a; break;
            case MonthWeekDay: {
                const std::int64_t first = daysFromCivil(year, a, 1);
                // The second modulo keeps the weekday in 0-6 when the day count is negative,
                // before 1970.
                const int firstWeekday = static_cast<int>(((first + 4) % 7 + 7) % 7);  // 1970-01-01: Thursday
                // Finds the first such weekday, then adds weeks. For M3.2.0 in 2024, March 1 is a
                // Friday (5), so the day is 1 + 2 + 7 = 10. Week 5 means the last one and can
                // overshoot: M10.5.0 in 2024 gives 34, which the loop brings back to 27.
                int day = 1 + (c - firstWeekday + 7) % 7 + 7 * (b - 1);
                while (day > daysInMonth(year, a)) day -= 7;
                days = first + day - 1;
                break;
            }
        }
        return days * kDay + time;
    }
};

// Offsets here count east as positive, the opposite of the rule text. The daylight fields have
// meaning only when hasDst is set.
struct PosixRule {
    int stdOffset = 0;  // seconds east of UTC
    bool hasDst = false;
    int dstOffset = 0;
    RuleDate start, end;

    int offsetAt(std::int64_t t) const {
        if (!hasDst) return stdOffset;
        std::int64_t year;
        int m, d;
        // The year comes from the local standard-time date, since the UTC year can differ around
        // New Year.
        civilFromDays(floorDiv(t + stdOffset, kDay), year, m, d);
        // Each change is written in the local time in force just before it, so the start is
        // converted with the standard offset and the end with the daylight one. For EST5EDT, 02:00
        // becomes 07:00 UTC at the start and 06:00 UTC at the end.
        const std::int64_t s = start.localSeconds(year) - stdOffset;
        const std::int64_t e = end.localSeconds(year) - dstOffset;
        // The start second already has daylight time and the end second no longer does.
        if (s < e) return (t >= s && t < e) ? dstOffset : stdOffset;
        // Southern hemisphere: daylight time spans the turn of the year.
        return (t >= e && t < s) ? stdOffset : dstOffset;
    }
};

// Reads the rule in one pass without backtracking: each helper moves pos_ past what it accepts. An
// instance serves one parse() call, and the string must outlive it because only a reference is
// kept.
class RuleParser {
public:
    explicit RuleParser(const std::string& s) : s_(s) {}

    std::optional<PosixRule> parse() {
        PosixRule r;
        if (!name()) return std::nullopt;
        auto off = offset();
        if (!off) return std::nullopt;
        // POSIX counts hours west of UTC, hence the negation: "CST-8" yields -28800 from offset()
        // and 28800 here.
        r.stdOffset = static_cast<int>(-*off);
        if (pos_ == s_.size()) return r;
        if (!name()) return std::nullopt;
        r.hasDst = true;
        // Daylight time is one hour ahead unless the rule states its own offset after the second
        // name.
        r.dstOffset = r.stdOffset + 3600;
        if (pos_ < s_.size() && s_[pos_] != ',') {
            auto d = offset();
            if (!d) return std::nullopt;
            r.dstOffset = static_cast<int>(-*d);
        }
        if (pos_ == s_.size()) {
            // No rule given: the customary one.
            r.start = RuleDate{RuleDate::MonthWeekDay, 3, 2, 0, 7200};
            r.end = RuleDate{RuleDate::MonthWeekDay, 11, 1, 0, 7200};
            return r;
        }
        if (s_[pos_++] != ',') return std::nullopt;
        auto st = date();
        // The bounds test comes before the increment, so a rule that ends after its first date is
        // refused without a read past the end.
        if (!st || pos_ >= s_.size() || s_[pos_++] != ',') return std::nullopt;
        auto en = date();
        if (!en || pos_ != s_.size()) return std::nullopt;
        r.start = *st;
        r.end = *en;
        return r;
    }

private:
    // Skips a zone name without keeping it. It takes at least three letters, or at least three
    // characters in angle brackets, the form that names with digits or signs need, such as
    // "<+03>".
    bool name() {
        if (pos_ < s_.size() && s_[pos_] == '<') {
            auto close = s_.find('>', pos_);
            if (close == std::string::npos || close - pos_ < 4) return false;
            pos_ = close + 1;
            return true;
        }
        std::size_t n = 0;
        while (pos_ + n < s_.size() && std::isalpha(static_cast<unsigned char>(s_[pos_ + n]))) ++n;
        if (n < 3) return false;
        pos_ += n;
        return true;
    }
    // Stops after maxDigits, so a longer number leaves digits behind for the caller's next test.
    // The small limits also keep the value from overflowing.
    std::optional<long> number(int maxDigits) {
        std::size_t n = 0;
        long v = 0;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])) && n < static_cast<std::size_t>(maxDigits)) {
            v = v * 10 + (s_[pos_++] - '0');
            ++n;
        }
        if (n == 0) return std::nullopt;
        return v;
    }
    // [+-]hh[:mm[:ss]] in seconds.
    std::optional<long> offset() {
        // The sign is returned as written; callers that want seconds east negate it. "5:30" gives
        // 5 * 3600 + 30 * 60 = 19800.
        long sign = 1;
        if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) sign = s_[pos_++] == '-' ? -1 : 1;
        auto h = number(3);
        if (!h || *h > 167) return std::nullopt;
        long total = *h * 3600;
        // Minutes come first, then seconds. Each part is optional, but a colon must be followed by
        // a number up to 59.
        for (long unit : {60L, 1L}) {
            if (pos_ >= s_.size() || s_[pos_] != ':') break;
            ++pos_;
            auto v = number(2);
            if (!v || *v > 59) return std::nullopt;
            total += *v * unit;
        }
        return sign * total;
    }
    std::optional<RuleDate> date() {
        RuleDate d;
        if (pos_ < s_.size() && s_[pos_] == 'J') {
            ++pos_;
            auto n = number(3);
            if (!n || *n < 1 || *n > 365) return std::nullopt;
            d.kind = RuleDate::Julian1;
            d.a = static_cast<int>(*n);
        } else if (pos_ < s_.size() && s_[pos_] == 'M') {
            ++pos_;
            auto m = number(2);
            if (!m || *m < 1 || *m > 12 || pos_ >= s_.size() || s_[pos_++] != '.') return std::nullopt;
            auto w = number(1);
            if (!w || *w < 1 || *w > 5 || pos_ >= s_.size() || s_[pos_++] != '.') return std::nullopt;
            auto wd = number(1);
            if (!wd || *wd > 6) return std::nullopt;
            d.kind = RuleDate::MonthWeekDay;
            d.a = static_cast<int>(*m);
            d.b = static_cast<int>(*w);
            d.c = static_cast<int>(*wd);
        } else {
            auto n = number(3);
            if (!n || *n > 365) return std::nullopt;
            d.kind = RuleDate::Julian0;
            d.a = static_cast<int>(*n);
        }
        // The time uses the offset syntax, so "/26" gives 93600, which is 02:00 on the following
        // day, and "/-1" is 23:00 on the day before.
        if (pos_ < s_.size() && s_[pos_] == '/') {
            ++pos_;
            auto t = offset();
            if (!t) return std::nullopt;
            d.time = *t;
        }
        return d;
    }

    const std::string& s_;
    std::size_t pos_ = 0;
};

struct LocalType {
    int offset = 0;
};

}  // namespace

// The immutable description behind a zone. transitions is strictly ascending and typeIndex runs
// parallel to it, each entry a valid index into types. Wherever there are transitions there is
// also at least one type, which offsetAt relies on when it indexes without checks.
struct TimeZone::Data {
    std::string name;
    std::vector<std::int64_t> transitions;
    std::vector<std::uint8_t> typeIndex;
    std::vector<LocalType> types;
    std::optional<PosixRule> footer;

    int offsetAt(std::int64_t t) const {
        // A zone made from a rule has only a footer and a fixed zone only one type; both are
        // answered here.
        if (transitions.empty()) {
            if (footer) return footer->offsetAt(t);
            return types.empty() ? 0 : types.front().offset;
        }
        // Times before the first transition take the first type.
        if (t < transitions.front()) return types.front().offset;
        if (t >= transitions.back() && footer) return footer->offsetAt(t);
        // upper_bound finds the first transition after t, so the one before it is in force and a
        // transition's own second belongs to the new offset. The test against the first transition
        // guarantees that i does not go below zero.
        auto it = std::upper_bound(transitions.begin(), transitions.end(), t);
        const std::size_t i = static_cast<std::size_t>(it - transitions.begin()) - 1;
        return types[typeIndex[i]].offset;
    }
};

namespace {

// Reads TZif bytes with a single cursor. header() and body() check the remaining size before they
// read, and be() relies on that. The byte vector is held by reference and must outlive the reader.
class TzifReader {
public:
    explicit TzifReader(const std::vector<unsigned char>& b) : b_(b) {}

    std::optional<TimeZone::Data> read() {
        Header h;
        if (!header(h)) return std::nullopt;
        // From version '2' on, a second table with 8-byte times and a footer follows the 4-byte
        // one; older files have only the first.
        if (h.version >= '2') {
            // Skip the 32-bit block; the 64-bit one follows with its own header.
            if (!skip(block(h, 4))) return std::nullopt;
            if (!header(h)) return std::nullopt;
            return body(h, 8, true);
        }
        return body(h, 4, false);
    }

private:
    struct Header {
        char version = 0;
        std::uint32_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
    };

    bool header(Header& h) {
        if (b_.size() - pos_ < 44 || b_[pos_] != 'T' || b_[pos_ + 1] != 'Z' || b_[pos_ + 2] != 'i' || b_[pos_ + 3] != 'f')
            return false;
        h.version = static_cast<char>(b_[pos_ + 4]);
        // Passes the 4-byte mark, the version and 15 reserved bytes. The six counts follow in the
        // fixed order of the array below, which completes the 44 bytes checked above.
        pos_ += 20;
        std::uint32_t* counts[] = {&h.isut, &h.isstd, &h.leap, &h.time, &h.type, &h.chars};
        for (auto* c : counts) *c = static_cast<std::uint32_t>(be(4));
        // At least one type is needed because offsetAt reads the first one, and a one-byte index
        // cannot reach more than 256.
        return h.type >= 1 && h.type <= 256 && h.isut <= h.type && h.isstd <= h.type;
    }
    // Size of the data after a header: a time and an index byte per transition, six bytes per
    // type, a time and four bytes per leap second. Two transitions, two types and 8 name
    // characters with 8-byte times take 18 + 12 + 8 = 38 bytes.
    static std::size_t block(const Header& h, std::size_t timeSize) {
        return h.time * (timeSize + 1) + h.type * 6 + h.chars + h.leap * (timeSize + 4) + h.isstd + h.isut;
    }
    bool skip(std::size_t n) {
        if (b_.size() - pos_ < n) return false;
        pos_ += n;
        return true;
    }
    // Reads big-endian. Four-byte values pass through a signed 32-bit type so that negative times
    // and offsets keep their sign: FF FF FF FF gives -1. header() casts back to unsigned for its
    // counts.
    std::int64_t be(std::size_t n) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b_[pos_ + i];
        pos_ += n;
        if (n == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        return static_cast<std::int64_t>(v);
    }

    std::optional<TimeZone::Data> body(const Header& h, std::size_t timeSize, bool footer) {
        // This one check covers all the table reads below.
        if (b_.size() - pos_ < block(h, timeSize)) return std::nullopt;
        TimeZone::Data d;
        for (std::uint32_t i = 0; i < h.time; ++i) {
            std::int64_t t = be(timeSize);
            // Equal or falling times refuse the file, since the binary search in offsetAt needs
            // strict order.
            if (!d.transitions.empty() && t <= d.transitions.back()) return std::nullopt;
            d.transitions.push_back(t);
        }
        for (std::uint32_t i = 0; i < h.time; ++i) {
            std::uint8_t idx = b_[pos_++];
            if (idx >= h.type) return std::nullopt;
            d.typeIndex.push_back(idx);
        }
        for (std::uint32_t i = 0; i < h.type; ++i) {
            LocalType t;
            t.offset = static_cast<int>(be(4));
            pos_ += 2;  // isdst, abbreviation index
            if (t.offset < -25 * 3600 || t.offset > 26 * 3600) return std::nullopt;
            d.types.push_back(t);
        }
        // Name characters, leap seconds and the indicator bytes are not used, but must be passed
        // to reach the footer.
        pos_ += h.chars + h.leap * (timeSize + 4) + h.isstd + h.isut;
        // The footer is a rule between two newlines. If it is missing, empty or does not parse,
        // the file is still accepted and the last transition's offset stays in force.
        if (footer && pos_ < b_.size() && b_[pos_] == '\n') {
            auto end = std::find(b_.begin() + static_cast<std::ptrdiff_t>(pos_) + 1, b_.end(), '\n');
            if (end != b_.end()) {
                std::string rule(b_.begin() + static_cast<std::ptrdiff_t>(pos_) + 1, end);
                if (!rule.empty()) d.footer = RuleParser(rule).parse();
            }
        }
        return d;
    }

    const std::vector<unsigned char>& b_;
    std::size_t pos_ = 0;
};

// The name becomes part of a file path, so it may not be absolute, and each segment must be
// non-empty, built from a small character set and neither "." nor "..". "Europe/Paris" passes;
// "../x" and "a//b" do not.
bool plainZoneName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.size() > 255) return false;
    std::size_t start = 0;
    for (;;) {
        auto slash = name.find('/', start);
        std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '+' && c != '.') return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::optional<TimeZone::Data> readZoneFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Anything over 1 MiB is refused before parsing.
    if (bytes.size() > (1u << 20)) return std::nullopt;
    return TzifReader(bytes).read();
}

// The setting is read on each call, so a change applies to the next lookup by name.
std::string zoneInfoPath() { return Settings::shared().value("foundation.zoneInfoPath", "/usr/share/zoneinfo"); }

}  // namespace

// Counts years from March 1, which puts the leap day last, in 400-year eras of 146097 days. For
// 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (m + 9) % 12;
    // The fraction gives the days before month mp, with March as 0: 31 for April, 61 for May.
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. Without the last term, the final day of an
    // era (doe 146096) would give year 400 instead of 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year that began in the previous calendar
    // year, hence the added one.
    year = yoe + era * 400 + (month <= 2);
}

// A month out of range has 0 days, so no day number fits it.
int daysInMonth(std::int64_t year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return days[month - 1];
}

std::optional<TimeZone> TimeZone::named(const std::string& name) {
    if (!plainZoneName(name)) return std::nullopt;
    auto data = readZoneFile(zoneInfoPath() + "/" + name);
    if (!data) return std::nullopt;
    data->name = name;
    return TimeZone(std::make_shared<const Data>(std::move(*data)));
}

TimeZone TimeZone::local() {
    // An empty TZ counts as unset and falls through to the system file.
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string tzText = tz[0] == ':' ? std::string(tz + 1) : std::string(tz);
        // An absolute path is tried as a file only. Other text is tried as a zone name before it
        // is parsed as a rule, so if a zone file named "EST5EDT" exists, it wins over the rule of
        // the same spelling.
        if (!tzText.empty() && tzText.front() == '/') {
            if (auto data = readZoneFile(tzText)) {
                data->name = tzText;
                return TimeZone(std::make_shared<const Data>(std::move(*data)));
            }
        } else if (auto zone = named(tzText)) {
            return *zone;
        } else if (auto rule = fromPosixRule(tzText, tzText)) {
            return *rule;
        }
        // A TZ that is set but unusable means UTC; /etc/localtime is not consulted.
        return utc();
    }
    if (auto data = readZoneFile("/etc/localtime")) {
        data->name = "localtime";
        return TimeZone(std::make_shared<const Data>(std::move(*data)));
    }
    return utc();
}

TimeZone TimeZone::utc() { return fixed(0, "UTC"); }

TimeZone TimeZone::fixed(int secondsFromGMT, std::string name) {
    Data d;
    d.name = std::move(name);
    d.types.push_back(LocalType{secondsFromGMT});
    return TimeZone(std::make_shared<const Data>(std::move(d)));
}

std::optional<TimeZone> TimeZone::fromPosixRule(const std::string& rule, std::string name) {
    auto r = RuleParser(rule).parse();
    if (!r) return std::nullopt;
    Data d;
    d.name = name.empty() ? rule : std::move(name);
    // With no transitions stored, the footer answers for all times, past ones included.
    d.footer = *r;
    return TimeZone(std::make_shared<const Data>(std::move(d)));
}

const std::string& TimeZone::name() const { return data_->name; }

// Rounds down, so -0.5 belongs to second -1. NaN and infinities get the offset of 1970. A finite
// argument must fit a 64-bit integer, which componentsOfDate ensures by clamping first.
int TimeZone::secondsFromGMT(double secondsSince1970) const {
    if (!std::isfinite(secondsSince1970)) return data_->offsetAt(0);
    return data_->offsetAt(static_cast<std::int64_t>(std::floor(secondsSince1970)));
}

DateComponents componentsOfDate(const Date& date, const TimeZone& zone) {
    double t = date.timeIntervalSince1970;
    if (!std::isfinite(t)) t = 0;
    // Beyond about ±290 million years the day count would overflow; such dates are clamped.
    t = std::clamp(t, -9.0e15, 9.0e15);
    const std::int64_t secs = static_cast<std::int64_t>(std::floor(t)) + zone.secondsFromGMT(t);
    // Floor division leaves a remainder of 0 to 86399 even before 1970: second -1 in UTC is day -1
    // with rest 86399, or 1969-12-31 23:59:59.
    const std::int64_t days = floorDiv(secs, kDay);
    const std::int64_t rest = secs - days * kDay;
    DateComponents c;
    civilFromDays(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(rest / 3600);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.second = static_cast<int>(rest % 60);
    return c;
}

std::optional<Date> dateFromComponents(const DateComponents& c, const TimeZone& zone) {
    // The month is tested before daysInMonth uses it, and the year limit keeps the arithmetic
    // below far from overflow. Second 60 is refused.
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > daysInMonth(c.year, c.month) || c.hour < 0 || c.hour > 23 ||
        c.minute < 0 || c.minute > 59 || c.second < 0 || c.second > 59 || c.year < -1000000 || c.year > 1000000)
        return std::nullopt;
    // The wall-clock time counted as if it were UTC; the zone's offset still has to be subtracted.
    const std::int64_t local = daysFromCivil(c.year, c.month, c.day) * kDay + c.hour * 3600 + c.minute * 60 + c.second;
    // The offsets in force a day either side cover any change at this time.
    std::optional<std::int64_t> best;
    for (std::int64_t probe : {local - kDay, local, local + kDay}) {
        const int off = zone.secondsFromGMT(static_cast<double>(probe));
        const std::int64_t t = local - off;
        // A candidate counts only if the zone really has that offset at the resulting instant. In
        // New York, 01:30 on 2024-11-03 passes both as 05:30 UTC (-4 h) and 06:30 UTC (-5 h), and
        // the smaller one is kept.
        if (zone.secondsFromGMT(static_cast<double>(t)) == off && (!best || t < *best)) best = t;
    }
    // No offset fits, so the one from before the gap is used: New York's 02:30 on 2024-03-10
    // becomes 07:30 UTC, which reads as 03:30 there.
    if (!best) best = local - zone.secondsFromGMT(static_cast<double>(local - kDay));  // a skipped time
    return Date{static_cast<double>(*best)};
}

}  // namespace platform
