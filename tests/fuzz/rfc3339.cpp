// RFC 3339 dates: an accepted date has every field in range, its day exists in its month, and it reads the same
// once written out again.
#include "updater/rfc3339.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

// Gregorian rule: every fourth year, except centuries that 400 does not divide, so 2000 is a leap
// year and 1900 is not.
static bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto date = lumbra::updater::parse_rfc3339(std::string_view(reinterpret_cast<char const*>(data), size));
    if (date.is_error()) {
        FUZZ_CHECK(!date.error().message.empty());
        return 0;
    }
    auto const& d = date.value();
    static constexpr int DAYS[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    FUZZ_CHECK(d.year >= 0 && d.year <= 9999);
    FUZZ_CHECK(d.month >= 1 && d.month <= 12);
    // February gains its 29th day only in a leap year, so 2024-02-29 may be accepted and
    // 2023-02-29 may not.
    FUZZ_CHECK(d.day >= 1 && d.day <= DAYS[d.month - 1] + (d.month == 2 && is_leap(d.year) ? 1 : 0));
    FUZZ_CHECK(d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59);
    // Second 60 is allowed only in minute 59, the one place a leap second can fall.
    FUZZ_CHECK(d.second >= 0 && (d.second <= 59 || (d.second == 60 && d.minute == 59)));
    FUZZ_CHECK(d.nanosecond < 1000000000u);
    // The offset stays strictly within one day either side, so its extremes are -23:59 and +23:59.
    FUZZ_CHECK(d.offset_minutes > -24 * 60 && d.offset_minutes < 24 * 60);

    char text[64];
    // Always writes nine fraction digits and a numeric offset, so a date read with "Z" or no
    // fraction comes back spelled differently. Only the fields must match. An offset of -90
    // minutes is written as "-01:30".
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09u%c%02d:%02d", d.year, d.month, d.day, d.hour,
        d.minute, d.second, d.nanosecond, d.offset_minutes < 0 ? '-' : '+',
        (d.offset_minutes < 0 ? -d.offset_minutes : d.offset_minutes) / 60,
        (d.offset_minutes < 0 ? -d.offset_minutes : d.offset_minutes) % 60);
    auto again = lumbra::updater::parse_rfc3339(text);
    FUZZ_CHECK(!again.is_error());
    auto const& e = again.value();
    FUZZ_CHECK(e.year == d.year && e.month == d.month && e.day == d.day && e.hour == d.hour && e.minute == d.minute
        && e.second == d.second && e.nanosecond == d.nanosecond && e.offset_minutes == d.offset_minutes);
    return 0;
}
