/*
 * Checks parse_rfc3339 with two tables: texts that must parse into their date, time, fraction and
 * offset fields, and texts that must fail with one exact message each. Each row runs under
 * SCOPED_TRACE of its text, so a failing expectation names the input that caused it. The accepted
 * rows cover lower-case separators, a space in place of 'T', a leap second, a long fraction, and
 * leap years by the century rule.
 */
#include "updater/rfc3339.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace lumbra::updater;

TEST(Rfc3339, ReadsDateTimesWithOffsets)
{
    struct Case {
        std::string_view text;
        int year, month, day, hour, minute, second;
        std::uint32_t nanosecond;
        int offset_minutes;
    };
    // Worked rows: "+02:00" gives 120 offset minutes and "-05:30" gives -(5*60+30) = -330. ".5"
    // gives 500000000 ns, and the twelve-digit fraction 123456789123 keeps only its first nine
    // digits, 123456789. "-00:00" reads as offset 0, and 2000-02-29 is accepted because 2000 is
    // divisible by 400.
    for (auto const& c : std::initializer_list<Case> {
             { "2024-05-01T12:30:00Z", 2024, 5, 1, 12, 30, 0, 0, 0 },
             { "2024-05-01t12:30:00z", 2024, 5, 1, 12, 30, 0, 0, 0 },
             { "2024-05-01 12:30:00Z", 2024, 5, 1, 12, 30, 0, 0, 0 },
             { "2020-02-29T23:59:60.5+02:00", 2020, 2, 29, 23, 59, 60, 500000000, 120 },
             { "1999-12-31T00:00:00.123456789123-05:30", 1999, 12, 31, 0, 0, 0, 123456789, -330 },
             { "2000-02-29T00:00:00-00:00", 2000, 2, 29, 0, 0, 0, 0, 0 },
         }) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_rfc3339(c.text);
        // ASSERT stops this row before parsed.value() is read from a failed result, and the
        // parser's message is streamed to show why it failed.
        ASSERT_FALSE(parsed.is_error()) << parsed.error().message;
        auto const& t = parsed.value();
        EXPECT_EQ(t.year, c.year);
        EXPECT_EQ(t.month, c.month);
        EXPECT_EQ(t.day, c.day);
        EXPECT_EQ(t.hour, c.hour);
        EXPECT_EQ(t.minute, c.minute);
        EXPECT_EQ(t.second, c.second);
        EXPECT_EQ(t.nanosecond, c.nanosecond);
        EXPECT_EQ(t.offset_minutes, c.offset_minutes);
    }
}

TEST(Rfc3339, RejectsOtherTextsWithAMessage)
{
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // Validity follows the calendar: 29 February is refused in 2023 and in 1900, a century year
    // not divisible by 400, and 31 April is refused. Second 60 is refused at 12:30 here, although
    // the accepting table takes it at 23:59. An offset hour of 24 is out of range.
    for (auto const& c : std::initializer_list<Case> {
             { "", "premature end of input: the date-time is empty" },
             { "2024-05-01", "premature end of input: expected the time after the date" },
             { "2024-05-01T12:30Z", "invalid character: expected ':' after the minute" },
             { "2024-05-01T12:30:00", "premature end of input: expected a time offset (\"Z\" or +hh:mm)" },
             { "2024-13-01T00:00:00Z", "month out of range" },
             { "2023-02-29T00:00:00Z", "day out of range" },
             { "1900-02-29T00:00:00Z", "day out of range" },
             { "2024-04-31T00:00:00Z", "day out of range" },
             { "2024-05-01T24:00:00Z", "hour out of range" },
             { "2024-05-01T12:60:00Z", "minute out of range" },
             { "2024-05-01T12:30:60Z", "second out of range" },
             { "2024-05-01T12:30:00.Z", "invalid fraction of a second: expected at least one digit after '.'" },
             { "2024-05-01T12:30:00+0200", "invalid character: expected ':' in the time offset" },
             { "2024-05-01T12:30:00+24:00", "offset hour out of range" },
             { "2024-05-01T12:30:00Z ", "trailing input after the date-time" },
             { "24-05-01T12:30:00Z", "invalid character: expected a digit in the year" },
             { "2024/05/01T12:30:00Z", "invalid character: expected '-' after the year" },
             { "2024-05-01X12:30:00Z", "invalid character: expected 'T' between the date and the time" },
             { "2024-05-01T12:30:00UTC", "invalid character: expected a time offset (\"Z\" or +hh:mm)" },
         }) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_rfc3339(c.text);
        ASSERT_TRUE(parsed.is_error());
        // Messages are compared whole, so rewording any parser message breaks its row.
        EXPECT_EQ(parsed.error().message, c.message);
    }
}
