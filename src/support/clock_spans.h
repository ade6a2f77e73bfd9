#pragma once

#include <optional>
#include <vector>

#include "support/time_conversion.h"

namespace qorvin {

// The readings of the local clock from `from` on (from the first one without it) and before
// `before`, in wall time.
struct WallSpan {
    std::optional<WallTime> from;
    WallTime before = 0;
};

// Which readings of the local clock stand for the times of an interval, by the rule of
// LocalFieldsToInstant: the question a statement must answer when its database holds local
// readings and the plug-in asks for times. The zone's changes of offset near the intervals
// asked about are found once and kept; an object serves one thread and one time zone, so make
// one per read. Raises Exception when the platform gives no offset for a time near them.
class ClockSpans {
  public:
    // The readings whose times lie in [from, before) (every earlier time, without `from`), in
    // as few spans as keep each one in time order: a span's readings in the order of their
    // wall times are in the order of their times. Where the clocks went forward, the readings
    // they skipped stand for the same times as the first readings after the change, so the two
    // are spans of their own. Empty when no reading stands for those times (the hour that
    // only the first pass of a repeated hour names).
    std::vector<WallSpan> Spans(std::optional<Time> from, Time before);

    // One span from the first to the last of those readings, which may hold readings of other
    // times as well; an empty span when there are none.
    WallSpan Cover(std::optional<Time> from, Time before);

    // When `time` lies in the first hour after the clocks went forward: the skipped readings
    // that stand for the times after it and before `before`, which the readings in time order
    // place among the ones after the change. Nothing elsewhere, or when there are none.
    std::optional<WallSpan> SkippedReadingsAfter(Time time, Time before);

  private:
    struct Change {
        Time at;         // the first second of the new offset
        int64_t before;  // the offsets from UTC before and after
        int64_t after;
    };

    // Finds the changes in [from, to] that are not known yet.
    void Scan(Time from, Time to);
    void ScanPart(Time from, Time to);
    int64_t OffsetAt(Time time) const;

    std::vector<Change> changes_;  // ascending
    bool scanned_ = false;
    Time scannedFrom_ = 0;
    Time scannedTo_ = 0;
};

}  // namespace qorvin
