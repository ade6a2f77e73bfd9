#include "support/clock_spans.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "support/exception.h"

namespace qorvin {

namespace {

// No zone changes its offset by a day or more, nor twice within six hours; a change of the
// offset is found by looking every six hours, and a change two days away from an interval
// touches none of its readings.
constexpr Time kProbe = 6 * 3600;
constexpr Time kMargin = 2 * 86400;

constexpr WallTime kNoLowerEnd = std::numeric_limits<WallTime>::min();
constexpr WallTime kNoUpperEnd = std::numeric_limits<WallTime>::max();

}  // namespace

int64_t ClockSpans::OffsetAt(Time time) const {
    const std::optional<int64_t> offset = LocalOffsetAt(time);
    if (!offset) {
        throw Exception("The local time zone gives no offset from UTC at the time %1%.", time);
    }
    return *offset;
}

void ClockSpans::ScanPart(Time from, Time to) {
    int64_t offset = OffsetAt(from);
    for (Time probe = from; probe < to;) {
        const Time next = std::min(probe + kProbe, to);
        const int64_t nextOffset = OffsetAt(next);
        if (nextOffset != offset) {
            // The first second of the new offset, by halving.
            Time low = probe;
            Time high = next;
            while (high - low > 1) {
                const Time middle = low + (high - low) / 2;
                if (OffsetAt(middle) == offset) {
                    low = middle;
                } else {
                    high = middle;
                }
            }
            const Change change{high, offset, OffsetAt(high)};
            const auto place =
                std::lower_bound(changes_.begin(), changes_.end(), change.at,
                                 [](const Change& known, Time at) { return known.at < at; });
            if (place == changes_.end() || place->at != change.at) {
                changes_.insert(place, change);
            }
        }
        offset = nextOffset;
        probe = next;
    }
}

void ClockSpans::Scan(Time from, Time to) {
    if (!scanned_) {
        ScanPart(from, to);
        scanned_ = true;
        scannedFrom_ = from;
        scannedTo_ = to;
        return;
    }
    if (from < scannedFrom_) {
        ScanPart(from, scannedFrom_);
        scannedFrom_ = from;
    }
    if (to > scannedTo_) {
        ScanPart(scannedTo_, to);
        scannedTo_ = to;
    }
}

std::vector<WallSpan> ClockSpans::Spans(std::optional<Time> from, Time before) {
    std::vector<WallSpan> spans;
    if (from && *from >= before) {
        return spans;
    }
    const Time windowFrom = (from ? *from : before) - kMargin;
    const Time windowTo = before + kMargin;
    Scan(windowFrom, windowTo);
    const auto first =
        std::upper_bound(changes_.begin(), changes_.end(), windowFrom,
                         [](Time at, const Change& change) { return at < change.at; });
    const auto last =
        std::lower_bound(changes_.begin(), changes_.end(), windowTo,
                         [](const Change& change, Time at) { return change.at < at; });
    // The readings form pieces of one offset each, which follow each other without a gap: a
    // change of the offset ends one piece and begins the next at the later of its two readings
    // of the moment, so that readings the clocks skipped stay with the offset before, and of a
    // repeated hour only the first pass is read.
    int64_t offset = first == last ? OffsetAt(windowFrom) : first->before;
    WallTime pieceFrom = kNoLowerEnd;
    bool afterForwardChange = false;
    for (auto change = first;; ++change) {
        const bool lastPiece = change == last;
        const WallTime pieceBefore =
            lastPiece ? kNoUpperEnd : change->at + std::max(change->before, change->after);
        WallTime low = pieceFrom;
        if (from) {
            low = std::max(low, *from + offset);
        }
        const WallTime high = std::min(pieceBefore, before + offset);
        if (low < high) {
            if (!spans.empty() && !afterForwardChange && spans.back().before == low) {
                spans.back().before = high;
            } else {
                spans.push_back(
                    {low == kNoLowerEnd ? std::nullopt : std::optional<WallTime>(low), high});
            }
        }
        if (lastPiece) {
            break;
        }
        pieceFrom = pieceBefore;
        afterForwardChange = change->after > change->before;
        offset = change->after;
    }
    return spans;
}

WallSpan ClockSpans::Cover(std::optional<Time> from, Time before) {
    const std::vector<WallSpan> spans = Spans(from, before);
    if (spans.empty()) {
        const WallTime wall = before + OffsetAt(before);
        return {wall, wall};
    }
    WallSpan cover = spans.front();
    for (const WallSpan& span : spans) {
        if (!span.from || (cover.from && *span.from < *cover.from)) {
            cover.from = span.from;
        }
        cover.before = std::max(cover.before, span.before);
    }
    return cover;
}

std::optional<WallSpan> ClockSpans::SkippedReadingsAfter(Time time, Time before) {
    Scan(time - kMargin, time + kMargin);
    for (const Change& change : changes_) {
        const int64_t forward = change.after - change.before;
        if (forward <= 0 || time < change.at || time >= change.at + forward) {
            continue;
        }
        // The skipped readings stand for the first `forward` seconds of the new offset.
        const WallTime low = std::max(change.at, time + 1) + change.before;
        const WallTime high = std::min(change.at + forward, before) + change.before;
        if (low < high) {
            return WallSpan{low, high};
        }
    }
    return std::nullopt;
}

}  // namespace qorvin
