/*
 * Tests encode_base64 and two decoders, decode_base64 and decode_base64_in_place, for the standard
 * alphabet with "=" padding. Decoding is strict: no whitespace and no "-" or "_". Padding may only
 * complete the final group, and the unused low bits of the last symbol must be zero. Both decoders
 * must report the same message for each bad input.
 */
#include "platform/values/base64.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

using namespace std::string_literals;

using namespace platform;

namespace {

TEST(Base64Decode, DecodesWellFormedText)
{
    struct Case {
        std::string_view text;
        std::string expected;
    };
    // "/w==" has / at 63 (111111) and w at 48 (110000). Together they give the byte 0xFF, and the
    // four bits left over in w are zero, as required.
    for (auto const& c : std::initializer_list<Case> {
             { "", "" },
             { "TWFu", "Man" },
             { "TWE=", "Ma" },
             { "TQ==", "M" },
             { "TWFuTWFu", "ManMan" },
             { "TWFuTQ==", "ManM" },
             { "+/+/", "\xFB\xFF\xBF" },
             { "AAAA", "\0\0\0"s },
             { "/w==", "\xFF" },
         }) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_base64(c.text);
        ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
        EXPECT_EQ(decoded.value(), c.expected);
    }
}

TEST(Base64Decode, ReportsTheRightError)
{
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // The checks come in order: the first bad character from the start, then the length, then the
    // padding, then the last symbol's bits. So "!WFu=" reports offset 0, not the "=", and "TWFuT"
    // is only a length error. "TW" and "TWF" show that text without padding is refused.
    for (auto const& c : std::initializer_list<Case> {
             // Characters outside the alphabet, found scanning from the start.
             { "TW u", "Invalid symbol 32, offset 2." },
             { "TW FuTWFu", "Invalid symbol 32, offset 2." },
             { "TW-u", "Invalid symbol 45, offset 2." },
             { "TW_u", "Invalid symbol 95, offset 2." },
             { "TWFu\nTWFu", "Invalid symbol 10, offset 4." },
             { "TW\xC3\xA9", "Invalid symbol 195, offset 2." },
             { "!WFuT", "Invalid symbol 33, offset 0." },
             { "T!F", "Invalid symbol 33, offset 1." },
             { "!WFuTR==", "Invalid symbol 33, offset 0." },
             { "TWFu!W", "Invalid symbol 33, offset 4." },
             // A length of 4k+1 whose last character is neither in the alphabet nor "=": that one is reported.
             { "TWFu!", "Invalid symbol 33, offset 4." },
             { "!WFu!", "Invalid symbol 33, offset 4." },
             { "TWFu\n", "Invalid symbol 10, offset 4." },
             { "TW u ", "Invalid symbol 32, offset 4." },
             // A misplaced "=" is reported as 61.
             { "TWFu=", "Invalid symbol 61, offset 4." },
             { "!WFu=", "Invalid symbol 33, offset 0." },
             { "TW==TWFu", "Invalid symbol 61, offset 2." },
             { "TQ==TQ==", "Invalid symbol 61, offset 2." },
             { "====", "Invalid symbol 61, offset 0." },
             { "T===", "Invalid symbol 61, offset 1." },
             { "TW=u", "Invalid symbol 61, offset 2." },
             { "TW=!", "Invalid symbol 61, offset 2." },
             { "TWFuT=", "Invalid symbol 61, offset 5." },
             { "=", "Invalid symbol 61, offset 0." },
             // A final group of a single alphabet character.
             { "T", "Invalid input length: 1" },
             { "TWFuT", "Invalid input length: 5" },
             { "TWFuTWFuT", "Invalid input length: 9" },
             // Padding that does not complete the final group.
             { "TW", "Invalid padding" },
             { "TWF", "Invalid padding" },
             { "TW=", "Invalid padding" },
             { "TWFuTW", "Invalid padding" },
             { "TWFuTW=", "Invalid padding" },
             // Unused bits of the last symbol that are not zero.
             { "TR==", "Invalid last symbol 82, offset 1." },
             { "TWG=", "Invalid last symbol 71, offset 2." },
             { "TWFuTWG=", "Invalid last symbol 71, offset 6." },
             { "//==", "Invalid last symbol 47, offset 1." },
         }) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_base64(c.text);
        ASSERT_TRUE(decoded.is_error());
        EXPECT_EQ(decoded.error().message, c.message);
        // The in-place decoder changes its argument, so it gets a copy of the text.
        std::string in_place(c.text);
        auto decoded_in_place = decode_base64_in_place(in_place);
        ASSERT_TRUE(decoded_in_place.is_error());
        EXPECT_EQ(decoded_in_place.error().message, c.message);
    }
}

TEST(Base64Decode, RoundTripsEveryLengthAndByte)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    bytes += bytes;
    // The 512 bytes hold every byte value twice, so the suffixes cover all lengths from 0 to 512
    // and every remainder of length divided by 3.
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        SCOPED_TRACE(length);
        auto const original = bytes.substr(bytes.size() - length);
        auto const encoded = encode_base64(original);
        // For example, length 4 gives (4 + 2) / 3 * 4 = 8 characters: two groups, the second
        // padded.
        EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
        auto decoded = decode_base64(encoded);
        ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
        EXPECT_EQ(decoded.value(), original);
        auto in_place = encoded;
        ASSERT_FALSE(decode_base64_in_place(in_place).is_error());
        // On success the in-place decoder leaves just the decoded bytes in its string.
        EXPECT_EQ(in_place, original);
    }
}

TEST(Base64Decode, DecodesALargeInputExactly)
{
    // 3 MiB is a multiple of 3, so the 2 extra bytes end the text with one "=".
    std::string original(3 * 1024 * 1024 + 2, '\0');
    for (std::size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    auto decoded = decode_base64(encode_base64(original));
    ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
    EXPECT_EQ(decoded.value(), original);
}

TEST(Base64Encode, PadsToFourCharacters)
{
    EXPECT_EQ(encode_base64(""), "");
    EXPECT_EQ(encode_base64("M"), "TQ==");
    EXPECT_EQ(encode_base64("Ma"), "TWE=");
    EXPECT_EQ(encode_base64("Man"), "TWFu");
    // 0xFB 0xFF 0xBF split into the 6-bit values 62, 63, 62, 63, which are the alphabet's last two
    // symbols.
    EXPECT_EQ(encode_base64("\xFB\xFF\xBF"), "+/+/");
}

}
