/*
 * Parses one RFC 3339 date-time with a single forward cursor over the text. parse_rfc3339 rejects
 * empty input and hands the rest to Reader, whose read() consumes the fields left to right through
 * digits() and literal(). Each of these checks for end of input before looking at a character. The
 * first failure is returned as it is, so the message names the first field that went wrong. Ranges
 * are checked as soon as a field is read, and the whole text must be consumed.
 */
#include "updater/rfc3339.h"

#include <optional>
#include <string>

namespace lumbra::updater {

using platform::Error;
using platform::Result;

namespace {

// Gregorian rule: 2024 and 2000 are leap years, while 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month)
{
    // The caller must pass a month from 1 to 12, which read() checks before calling. February 2023
    // gives 28 and February 2024 gives 29.
    static constexpr int DAYS[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month == 2 && is_leap_year(year))
        return 29;
    return DAYS[month - 1];
}

class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    // Fields are written into `out` as they are read; on error the partly filled value is dropped.
    Result<DateTime> read()
    {
        DateTime out;
        if (auto e = digits(4, out.year, "year"))
            return *e;
        if (auto e = literal('-', "after the year"))
            return *e;
        if (auto e = digits(2, out.month, "month"))
            return *e;
        if (out.month < 1 || out.month > 12)
            return Error { "month out of range" };
        if (auto e = literal('-', "after the month"))
            return *e;
        if (auto e = digits(2, out.day, "day"))
            return *e;
        // The day is checked against the real month length, so "2023-02-29" fails while
        // "2024-02-29" passes.
        if (out.day < 1 || out.day > days_in_month(out.year, out.month))
            return Error { "day out of range" };
        if (at_end())
            return Error { "premature end of input: expected the time after the date" };
        char separator = m_text[m_position];
        // Exactly one separator character is consumed, so two spaces fail at the hour digits.
        if (separator != 'T' && separator != 't' && separator != ' ')
            return Error { "invalid character: expected 'T' between the date and the time" };
        ++m_position;
        if (auto e = digits(2, out.hour, "hour"))
            return *e;
        if (out.hour > 23)
            return Error { "hour out of range" };
        if (auto e = literal(':', "after the hour"))
            return *e;
        if (auto e = digits(2, out.minute, "minute"))
            return *e;
        if (out.minute > 59)
            return Error { "minute out of range" };
        if (auto e = literal(':', "after the minute"))
            return *e;
        if (auto e = digits(2, out.second, "second"))
            return *e;
        // A leap second is allowed only as 60 in minute 59: "23:59:60" passes, while "23:58:60"
        // fails.
        if (out.second > 60 || (out.second == 60 && out.minute != 59))
            return Error { "second out of range" };
        if (!at_end() && m_text[m_position] == '.') {
            ++m_position;
            auto start = m_position;
            // Each digit is weighted by the current scale, so ".5" gives 500000000 ns and ".123"
            // gives 123000000. After nine digits the scale reaches 0, and any later digit is
            // consumed but adds nothing.
            std::uint32_t scale = 100000000;
            while (!at_end() && is_digit(m_text[m_position])) {
                out.nanosecond += static_cast<std::uint32_t>(m_text[m_position] - '0') * scale;
                scale /= 10;
                ++m_position;
            }
            // A bare "." with no digit after it is rejected.
            if (m_position == start)
                return Error { "invalid fraction of a second: expected at least one digit after '.'" };
        }
        if (at_end())
            return Error { "premature end of input: expected a time offset (\"Z\" or +hh:mm)" };
        char zone = m_text[m_position];
        if (zone == 'Z' || zone == 'z') {
            ++m_position;
        } else if (zone == '+' || zone == '-') {
            ++m_position;
            int hours = 0;
            int minutes = 0;
            if (auto e = digits(2, hours, "offset hour"))
                return *e;
            if (hours > 23)
                return Error { "offset hour out of range" };
            if (auto e = literal(':', "in the time offset"))
                return *e;
            if (auto e = digits(2, minutes, "offset minute"))
                return *e;
            if (minutes > 59)
                return Error { "offset minute out of range" };
            // The offset is positive east of UTC: "+02:00" gives 120 and "-05:30" gives -330,
            // while "-00:00" gives 0, the same as "Z".
            out.offset_minutes = (zone == '-' ? -1 : 1) * (hours * 60 + minutes);
        } else {
            return Error { "invalid character: expected a time offset (\"Z\" or +hh:mm)" };
        }
        // Anything after the offset, even a space or a newline, is rejected.
        if (!at_end())
            return Error { "trailing input after the date-time" };
        return out;
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    bool at_end() const { return m_position >= m_text.size(); }

    std::optional<Error> digits(int count, int& out, char const* what)
    {
        // Reads exactly `count` ASCII digits, with no sign or spaces, so "2024-5-01" fails at the
        // month. The value builds up in decimal: "07" gives 7.
        out = 0;
        for (int i = 0; i < count; ++i) {
            if (at_end())
                return Error { std::string("premature end of input while reading the ") + what };
            char c = m_text[m_position];
            if (!is_digit(c))
                return Error { std::string("invalid character: expected a digit in the ") + what };
            out = out * 10 + (c - '0');
            ++m_position;
        }
        return std::nullopt;
    }

    // Consumes one expected character; `where` completes the message, e.g. "expected '-' after the
    // year".
    std::optional<Error> literal(char expected, char const* where)
    {
        if (at_end())
            return Error { std::string("premature end of input: expected '") + expected + "' " + where };
        if (m_text[m_position] != expected)
            return Error { std::string("invalid character: expected '") + expected + "' " + where };
        ++m_position;
        return std::nullopt;
    }

    std::string_view m_text;
    std::size_t m_position { 0 };
};

}

Result<DateTime> parse_rfc3339(std::string_view text)
{
    // Empty input gets its own message before the Reader starts.
    if (text.empty())
        return Error { "premature end of input: the date-time is empty" };
    return Reader(text).read();
}

}
