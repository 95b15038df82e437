/*
 * Checks to_text_lossy and is_valid_utf8 on the same table of byte strings. Valid input, including
 * the replacement sequence itself, must come back unchanged and be reported valid. Each ill-formed
 * run must turn into replacement sequences and be reported invalid.
 */
#include "lib/url/utf8_text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

using namespace lumbra;

namespace {

constexpr std::string_view FFFD = "\xEF\xBF\xBD";

TEST(Utf8Text, ReplacesEachMaximalIllFormedPart)
{
    struct Case {
        std::string_view bytes;
        std::string expected;
        bool valid;
    };
    std::string const r(FFFD);
    // The expected counts follow maximal ill-formed parts. A sequence cut short, as in
    // "\xE2\x82x", gives one replacement before the x, while stray bytes, as in "\x80\x80", give
    // one each.
    for (auto const& c : std::initializer_list<Case> {
             { "", "", true },
             { "relatorio.pdf", "relatorio.pdf", true },
             { "ol\xC3\xA1", "ol\xC3\xA1", true },
             { "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true },
             { "\xEF\xBF\xBD", "\xEF\xBF\xBD", true },
             { "a\xFF"
               "b",
                 "a" + r + "b", false },
             { "\xC0\x80", r + r, false },
             { "\xE2\x82", r, false },
             { "\xE2\x82x", r + "x", false },
             { "\xED\xA0\x80", r + r + r, false },
             { "\xF4\x90\x80\x80", r + r + r + r, false },
             { "a\xF0\x9F\x98", "a" + r, false },
             { "\x80\x80", r + r, false },
         }) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(to_text_lossy(c.bytes), c.expected);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}

}
