#include "support/clock_spans.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "fixtures/local_time_text.h"
#include "fixtures/temporary_folder.h"
#include "platform/system.h"

namespace qorvin {
namespace {

class ClockSpansTest : public ::testing::Test {
  protected:
    void TearDown() override { test::UseTimeZone("UTC"); }
};

// The time a wall time stands for by the rule, worked out apart from the plug-in.
Time RuleTime(WallTime wall) {
    const std::tm fields = platform::UtcCalendar(wall).value();
    return test::ReadingTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                             fields.tm_hour, fields.tm_min, fields.tm_sec)
        .value();
}

bool InSpan(const WallSpan& span, WallTime wall) {
    return (!span.from || wall >= *span.from) && wall < span.before;
}

// Changes of the offset by an hour both ways, by half an hour, and a zone without any.
struct ZoneChange {
    const char* zone;
    Time change;
};
const ZoneChange kChanges[] = {
    {"Europe/Berlin", 1711846800},        // 2024-03-31 01:00 UTC, 02:00 becomes 03:00
    {"Europe/Berlin", 1729990800},        // 2024-10-27 01:00 UTC, 03:00 becomes 02:00
    {"America/New_York", 1710054000},     // 2024-03-10 07:00 UTC
    {"Australia/Lord_Howe", 1712415600},  // 2024-04-07: half an hour back
    {"Australia/Lord_Howe", 1727971200},  // 2024-10-06: half an hour forward
    {"Asia/Kolkata", 1704067200},         // +05:30 all year
};

// Every reading near the change lies in a span exactly when the rule gives it a time of the
// interval, and within a span the readings in ascending order have ascending times.
TEST_F(ClockSpansTest, SpansHoldTheReadingsOfTheIntervalsTimesEachInTimeOrder) {
    std::mt19937 random(3);
    std::uniform_int_distribution<Time> offset(-3 * 3600, 3 * 3600);
    std::uniform_int_distribution<Time> length(1, 2 * 3600);
    for (const ZoneChange& c : kChanges) {
        if (!test::UseTimeZone(c.zone)) {
            continue;
        }
        // Readings from six hours before the change to eight after it, with their times.
        std::vector<std::pair<WallTime, Time>> readings;
        for (WallTime wall = c.change - 6 * 3600; wall < c.change + 8 * 3600; wall += 29) {
            readings.emplace_back(wall, RuleTime(wall));
        }
        ClockSpans clock;
        for (int round = 0; round < 40; ++round) {
            const Time from = c.change + offset(random);
            const Time before = from + length(random);
            const bool open = round % 8 == 0;  // every earlier time, for the row before a grid
            const std::optional<Time> start = open ? std::nullopt : std::optional<Time>(from);
            const std::vector<WallSpan> spans = clock.Spans(start, before);
            const WallSpan cover = clock.Cover(start, before);
            // The time of the reading before in each span.
            std::vector<std::optional<Time>> previous(spans.size());
            for (const auto& [wall, time] : readings) {
                const bool wanted = (open || time >= from) && time < before;
                int holding = 0;
                for (std::size_t k = 0; k < spans.size(); ++k) {
                    if (!InSpan(spans[k], wall)) {
                        continue;
                    }
                    ++holding;
                    ASSERT_TRUE(!previous[k] || *previous[k] <= time)
                        << c.zone << " reading " << wall << " out of time order";
                    previous[k] = time;
                }
                ASSERT_EQ(holding, wanted ? 1 : 0)
                    << c.zone << " [" << from << ", " << before << ") reading " << wall;
                if (wanted) {
                    ASSERT_TRUE(InSpan(cover, wall)) << c.zone << " reading " << wall;
                }
            }
        }
    }
}

TEST_F(ClockSpansTest, SkippedReadingsAfterARowOfTheHourAfterTheChange) {
    QORVIN_USE_TIME_ZONE_OR_SKIP("Europe/Berlin");
    const Time change = 1711846800;  // 03:00 CEST, which the readings 02:00 to 03:00 stand for
    const WallTime twoOClock = 1711850400;  // 2024-03-31 02:00:00 as a wall time
    ClockSpans clock;
    struct Case {
        const char* what;
        Time row;
        Time before;
        std::optional<WallSpan> expected;
    };
    const Case cases[] = {
        {"03:10 CEST: the readings from 02:10:01 on", change + 600, change + 86400,
         WallSpan{twoOClock + 601, twoOClock + 3600}},
        {"up to a limit", change + 600, change + 1200, WallSpan{twoOClock + 601, twoOClock + 1200}},
        {"the last second of the hour after", change + 3599, change + 86400, std::nullopt},
        {"an hour later", change + 3600, change + 86400, std::nullopt},
        {"before the change", change - 1, change + 86400, std::nullopt},
        {"the end of summer time", 1729990800 + 60, 1729990800 + 86400, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<WallSpan> skipped = clock.SkippedReadingsAfter(c.row, c.before);
        ASSERT_EQ(skipped.has_value(), c.expected.has_value()) << c.what;
        if (skipped) {
            EXPECT_EQ(skipped->from, c.expected->from) << c.what;
            EXPECT_EQ(skipped->before, c.expected->before) << c.what;
        }
    }
}

}  // namespace
}  // namespace qorvin
