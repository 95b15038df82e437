/*
 * Pins decode_base64 to strict padded standard Base64. The length must be a multiple of four, and
 * only the standard alphabet plus trailing padding in the last group is allowed. Unused bits of
 * the last symbol must be zero. Each failure names the byte value and its offset.
 */
#include "updater/base64.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace lumbra::updater;

TEST(Base64, DecodesPaddedStandardText)
{
    struct Case {
        std::string_view text;
        std::string_view decoded;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "", "" },
             { "Zg==", "f" },
             { "Zm8=", "fo" },
             { "Zm9v", "foo" },
             { "Zm9vYmFy", "foobar" },
             { "+/+/", "\xfb\xff\xbf" },
         }) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_base64(c.text);
        ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
        EXPECT_EQ(decoded.value(), c.decoded);
    }
}

TEST(Base64, RejectsLooseText)
{
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // Byte values are ASCII: 10 newline, 32 space, 45 '-', 61 '='. Padding fails at offset 1 or 2
    // unless it is the tail of the last group. For Zh==, 'h' has value 33; only its top two bits
    // belong to the single byte, and its low four bits are not zero. 'g' (32) would pass.
    for (auto const& c : std::initializer_list<Case> {
             { "Zg", "Invalid Base64 length: 2 is not a multiple of 4." },
             { "Zm9v\n", "Invalid Base64 symbol 10, offset 4." },
             { "Zm 9", "Invalid Base64 symbol 32, offset 2." },
             { "Zm9-", "Invalid Base64 symbol 45, offset 3." },
             { "Z===", "Invalid Base64 symbol 61, offset 1." },
             { "Zg==Zg==", "Invalid Base64 symbol 61, offset 2." },
             { "Zh==", "Invalid Base64 last symbol 104, offset 1." },
             { "Zm9=", "Invalid Base64 last symbol 57, offset 2." },
         }) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_base64(c.text);
        ASSERT_TRUE(decoded.is_error());
        EXPECT_EQ(decoded.error().message, c.message);
    }
}
