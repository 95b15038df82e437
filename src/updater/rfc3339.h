#pragma once

#include "platform/values/result.h"

#include <cstdint>
#include <string_view>

namespace lumbra::updater {

// A moment read from an RFC 3339 date-time, with the offset it was written in.
struct DateTime {
    int year { 0 };
    int month { 0 };
    int day { 0 };
    int hour { 0 };
    int minute { 0 };
    int second { 0 }; // 60 for a leap second
    std::uint32_t nanosecond { 0 };
    int offset_minutes { 0 }; // east of UTC; "Z" and "-00:00" read as 0
};

// Reads a full RFC 3339 date-time ("2024-05-01T12:30:00Z", "2024-05-01t12:30:00.5+02:00"): four-digit year,
// real calendar day, hours 00-23, minutes 00-59, seconds 00-60 (60 only in the minute 59), an optional fraction
// of one or more digits (nanosecond precision; further digits are read and dropped), and "Z" or a +hh:mm / -hh:mm
// offset. The date and time are separated by "T", "t" or one space. The error names what is wrong.
platform::Result<DateTime> parse_rfc3339(std::string_view text);

}
