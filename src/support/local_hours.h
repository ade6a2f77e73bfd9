#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/time_conversion.h"

namespace qorvin {

// The local-time conversions of a long run of nearby times, as a read of many rows makes them:
// each one's result equals the single conversion (LocalTimeText, LocalFieldsToInstant), but
// the platform is asked once an hour instead of once a time, wherever the local hour is a
// plain 3600 seconds with one offset from UTC throughout.
// Around a change of the offset, and for fields out of their ranges, every time goes to the
// platform. An object serves one thread and one time zone: make one per read.
class LocalHours {
  public:
    // LocalTimeText(time), appended to the text.
    void AppendText(Time time, std::string& text);
    std::string Text(Time time) {
        std::string text;
        AppendText(time, text);
        return text;
    }

    // LocalFieldsToInstant of local calendar fields (month 1-12, the fields as a database
    // timestamp has them); nothing when they cannot be represented.
    std::optional<LocalInstant> Seconds(int year, int month, int day, int hour, int minute,
                                        int second);

  private:
    // The hour of the last text: its first second and "YYYY-MM-DD hh:".
    Time textHour_ = kNoTime;
    std::string textPrefix_;

    // The hour of the last fields: its calendar fields and its first second.
    int year_ = 0;
    int month_ = 0;
    int day_ = 0;
    int hour_ = -1;
    Time secondsHour_ = kNoTime;
};

}  // namespace qorvin
