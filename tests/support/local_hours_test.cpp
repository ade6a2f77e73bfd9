#include "support/local_hours.h"

#include <gtest/gtest.h>

#include <ctime>

#include "fixtures/local_time_text.h"
#include "fixtures/temporary_folder.h"
#include "platform/system.h"

namespace qorvin {
namespace {

// The time of the fields by the rule of readings, as the host tests work it out.
std::optional<Time> RuleSeconds(int year, int month, int day, int hour, int minute, int second) {
    return test::ReadingTime(year, month, day, hour, minute, second);
}

// The time that the local hours give, or nothing.
std::optional<Time> TimeOf(const std::optional<LocalInstant>& instant) {
    return instant ? std::optional<Time>(instant->time) : std::nullopt;
}

class LocalHoursTest : public ::testing::Test {
  protected:
    void TearDown() override { test::UseTimeZone("UTC"); }
};

// Hours around changes of the offset, in zones that change by an hour, by half an hour, or
// never; every text must be the platform's own and every time the rule's.
TEST_F(LocalHoursTest, GivesThePlatformsTextsAndSecondsAroundEveryKindOfOffsetChange) {
    struct Case {
        const char* zone;
        Time around;  // a change of the offset, or any moment
    };
    const Case cases[] = {
        {"Europe/Berlin", 1711846800},        // 2024-03-31 01:00 UTC, 02:00 becomes 03:00
        {"Europe/Berlin", 1729990800},        // 2024-10-27 01:00 UTC, 03:00 becomes 02:00
        {"America/New_York", 1710054000},     // 2024-03-10 07:00 UTC
        {"America/New_York", 1730613600},     // 2024-11-03 06:00 UTC
        {"Australia/Lord_Howe", 1712415600},  // 2024-04-07: half an hour back
        {"Asia/Kolkata", 1704067200},         // +05:30 all year
        {"UTC", 1704067200},
    };
    for (const Case& c : cases) {
        if (!test::UseTimeZone(c.zone)) {
            continue;
        }
        // Forwards and backwards: an hour taken too early shows on one of the ways.
        LocalHours hours;
        for (Time time = c.around - 4 * 3600; time < c.around + 4 * 3600; time += 37) {
            ASSERT_EQ(hours.Text(time), LocalTimeText(time)) << c.zone << " at " << time;
        }
        for (Time time = c.around + 4 * 3600; time > c.around - 4 * 3600; time -= 37) {
            ASSERT_EQ(hours.Text(time), LocalTimeText(time)) << c.zone << " at " << time;
        }
        // The fields of every local reading of the range, and of the fields that name no time
        // or two, as a database hands them over.
        LocalHours fields;
        for (Time step = 0; step < 2 * 8 * 3600; step += 53) {
            const Time time =
                step < 8 * 3600 ? c.around - 4 * 3600 + step : c.around + 12 * 3600 - step;
            const std::tm local = platform::LocalCalendar(time).value();
            for (const int hourShift : {0, 1, -1}) {
                const int year = local.tm_year + 1900;
                const int month = local.tm_mon + 1;
                const int hour = (local.tm_hour + hourShift + 24) % 24;
                ASSERT_EQ(TimeOf(fields.Seconds(year, month, local.tm_mday, hour, local.tm_min,
                                                local.tm_sec)),
                          RuleSeconds(year, month, local.tm_mday, hour, local.tm_min, local.tm_sec))
                    << c.zone << " " << year << "-" << month << "-" << local.tm_mday << " " << hour
                    << ":" << local.tm_min << ":" << local.tm_sec;
            }
        }
    }
}

TEST_F(LocalHoursTest, FieldsOutOfTheirRangesAreNormalisedBeforeTheRuleReadsThem) {
    QORVIN_USE_TIME_ZONE_OR_SKIP("Europe/Berlin");
    struct Case {
        int year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {2024, 4, 31, 10, 0, 0},   // the 31st of a 30-day month
        {2024, 1, 1, 24, 0, 0},    // hour 24
        {2024, 1, 1, 10, 60, 0},   // minute 60
        {2024, 1, 1, 10, 59, 60},  // a leap second's reading
        {2024, 13, 1, 0, 0, 0},    // month 13
        {2024, 3, 31, 2, 30, 0},   // inside the skipped hour
        {1969, 12, 31, 23, 0, 0},  // before the epoch
    };
    LocalHours hours;
    for (const Case& c : cases) {
        // Once with the hour before already known, once without.
        hours.Seconds(c.year, 1, 1, 10, 0, 0);
        EXPECT_EQ(TimeOf(hours.Seconds(c.year, c.month, c.day, c.hour, c.minute, c.second)),
                  RuleSeconds(c.year, c.month, c.day, c.hour, c.minute, c.second))
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
            << c.second;
        LocalHours fresh;
        EXPECT_EQ(TimeOf(fresh.Seconds(c.year, c.month, c.day, c.hour, c.minute, c.second)),
                  RuleSeconds(c.year, c.month, c.day, c.hour, c.minute, c.second));
    }
    EXPECT_EQ(hours.Text(-1), "");
}

}  // namespace
}  // namespace qorvin
