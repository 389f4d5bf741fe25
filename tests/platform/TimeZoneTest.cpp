/*
 * Checks offsets from GMT, conversion between instants and calendar fields, and the lookup of zone
 * files by name. New York's zone file and a POSIX rule string are asked about the same instants
 * and must agree. The conversions include local times that a clock change skips or repeats. The
 * last test points the shared settings at a folder of its own, so it has to remove that entry
 * again.
 */
#include "platform/foundation/TimeZone.h"

#include <gtest/gtest.h>

#include "PlatformTestDir.h"
#include "platform/foundation/Settings.h"

using platform::Date;
using platform::DateComponents;
using platform::TimeZone;

namespace {

// 07:00 UTC is 02:00 at UTC-5, when New York's clocks go forward; 06:00 UTC is 02:00 at UTC-4,
// when they go back.
constexpr std::int64_t kNyDstStart2023 = 1678604400;  // 2023-03-12 07:00 UTC
constexpr std::int64_t kNyDstEnd2023 = 1699164000;    // 2023-11-05 06:00 UTC

TEST(TimeZoneTest, ZoneFileGivesHistoricAndRuleBasedOffsets) {
    auto ny = TimeZone::named("America/New_York");
    ASSERT_TRUE(ny);
    EXPECT_EQ(ny->name(), "America/New_York");
    auto rule = TimeZone::fromPosixRule("EST5EDT,M3.2.0,M11.1.0");
    ASSERT_TRUE(rule);
    // The second before a change still has the old offset, the instant itself the new one. The two
    // late instants are noon UTC on 1 July and 1 January 2100.
    const std::pair<double, int> points[] = {
        {kNyDstStart2023 - 1, -18000}, {kNyDstStart2023, -14400}, {kNyDstEnd2023 - 1, -14400},
        {kNyDstEnd2023, -18000},       {4118126400, -14400},      {4102488000, -18000},  // 2100, past the table
    };
    for (const auto& [t, offset] : points) {
        EXPECT_EQ(ny->secondsFromGMT(t), offset) << t;
        EXPECT_EQ(rule->secondsFromGMT(t), offset) << t;
    }
    auto shanghai = TimeZone::named("Asia/Shanghai");
    ASSERT_TRUE(shanghai);
    EXPECT_EQ(shanghai->secondsFromGMT(1700000000), 8 * 3600);
    EXPECT_EQ(shanghai->secondsFromGMT(646790400), 9 * 3600) << "summer time of 1990";
}

TEST(TimeZoneTest, PosixRulesOfBothHemispheres) {
    // POSIX offsets count westwards, so -10 is ten hours ahead of GMT. Summer time from October to
    // April wraps over the new year.
    auto sydney = TimeZone::fromPosixRule("AEST-10AEDT,M10.1.0,M4.1.0/3");
    ASSERT_TRUE(sydney);
    EXPECT_EQ(sydney->secondsFromGMT(1673740800), 11 * 3600);  // January
    EXPECT_EQ(sydney->secondsFromGMT(1689379200), 10 * 3600);  // July
    auto fixed = TimeZone::fromPosixRule("<+0530>-5:30");
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->secondsFromGMT(0), 5 * 3600 + 1800);
    for (const char* bad : {"", "E5", "EST", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.2.0", "EST5x"})
        EXPECT_FALSE(TimeZone::fromPosixRule(bad)) << bad;
}

TEST(TimeZoneTest, ComponentsBothWays) {
    const auto utc = TimeZone::utc();
    // The day must be rounded down: second -1 is day -1 with 86399 seconds gone, not day 0.
    EXPECT_EQ(platform::componentsOfDate(Date{-1}, utc), (DateComponents{1969, 12, 31, 23, 59, 59}));
    EXPECT_EQ(platform::componentsOfDate(Date{951782400.75}, utc), (DateComponents{2000, 2, 29, 0, 0, 0}));
    EXPECT_EQ(platform::dateFromComponents({2000, 2, 29, 0, 0, 0}, utc), Date{951782400});
    EXPECT_FALSE(platform::dateFromComponents({2023, 2, 29, 0, 0, 0}, utc));
    EXPECT_FALSE(platform::dateFromComponents({2023, 4, 31, 0, 0, 0}, utc));
    EXPECT_FALSE(platform::dateFromComponents({2023, 13, 1, 0, 0, 0}, utc));
    EXPECT_FALSE(platform::dateFromComponents({2023, 1, 1, 0, 60, 0}, utc));

    auto ny = TimeZone::named("America/New_York");
    ASSERT_TRUE(ny);
    // Read at UTC-5, the missing 02:30 is 07:30 UTC, which local clocks show as 03:30.
    EXPECT_EQ(platform::dateFromComponents({2023, 3, 12, 2, 30, 0}, *ny), Date{1678606200}) << "skipped: moved on";
    EXPECT_EQ(platform::dateFromComponents({2023, 11, 5, 1, 30, 0}, *ny), Date{1699162200}) << "repeated: earlier";
    EXPECT_EQ(platform::componentsOfDate(Date{1699162200}, *ny), (DateComponents{2023, 11, 5, 1, 30, 0}));

    for (std::int64_t days : {-719468LL, -1LL, 0LL, 11016LL, 60000LL}) {
        std::int64_t y;
        int m, d;
        platform::civilFromDays(days, y, m, d);
        EXPECT_EQ(platform::daysFromCivil(y, m, d), days);
    }
}

TEST(TimeZoneTest, OnlyPlainNamesOfRealZoneFiles) {
    for (const char* bad : {"../../etc/passwd", "/etc/localtime", "Asia/../Asia/Shanghai", "", "No/Such_Zone", "Asia/"})
        EXPECT_FALSE(TimeZone::named(bad)) << bad;
    platformtest::TempDir dir;
    // The text starts as a zone file does, but its 32 bytes are fewer than the format's 44-byte
    // header.
    platformtest::writeText(dir.file("Fake"), "TZif2 but not really a zone file");
    platform::Settings::shared().set("foundation.zoneInfoPath", dir.path());
    EXPECT_FALSE(TimeZone::named("Fake"));
    platform::Settings::shared().remove("foundation.zoneInfoPath");
}

}  // namespace
