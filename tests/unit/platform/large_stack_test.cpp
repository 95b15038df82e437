/*
 * Tests run_on_large_stack, which runs a job on a stack of the given size and returns an error
 * Result if the job throws. The error carries a standard exception's text, or a fixed message for
 * anything else thrown.
 */
#include "platform/tasks/large_stack.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace {

TEST(RunOnLargeStack, AnExceptionBecomesAnErrorWithItsText)
{
    struct Case {
        char const* name;
        std::function<void()> job;
        char const* error; // nullptr: success
    };
    bool ran = false;
    // Each row runs on an 8 MiB stack, which leaves room for the second row's 4 MiB array.
    for (auto const& c : std::initializer_list<Case> {
             { "returns", [&] { ran = true; }, nullptr },
             { "uses 4 MiB of stack",
                 [] {
                     std::array<char, 4 * 1024 * 1024> big;
                     std::memset(big.data(), 1, big.size());
                     // The empty asm takes the buffer as input and clobbers memory, so the
                     // compiler cannot remove the array or the memset.
                     asm volatile("" : : "r"(big.data()) : "memory");
                 },
                 nullptr },
             { "throws a standard exception", [] { throw std::runtime_error("settings: bad script"); },
                 "settings: bad script" },
             { "throws something else", [] { throw 7; }, "exceção desconhecida" },
         }) {
        SCOPED_TRACE(c.name);
        auto result = platform::run_on_large_stack(8 * 1024 * 1024, c.job);
        if (c.error) {
            ASSERT_TRUE(result.is_error());
            EXPECT_EQ(result.error().message, c.error);
        } else {
            EXPECT_FALSE(result.is_error()) << result.error().message;
        }
    }
    // Success alone would not show the job ran; the flag does.
    EXPECT_TRUE(ran);
}

}
