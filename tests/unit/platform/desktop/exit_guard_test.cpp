#include "platform/desktop/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

TEST(ExitGuard, TheExitWaitsUntilTheGuardGoesButNoLongerThanItsLimit)
{
    // No guard: nothing to wait for.
    auto started = std::chrono::steady_clock::now();
    platform::wait_for_exit_guards();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

    // A guard released while the exit waits ends the wait.
    std::promise<void> holding;
    auto held = std::async(std::launch::async, [&] {
        platform::ExitGuard guard(20s);
        holding.set_value();
        std::this_thread::sleep_for(200ms);
    });
    holding.get_future().wait();
    auto waiting = std::async(std::launch::async, [] { platform::wait_for_exit_guards(); });
    EXPECT_EQ(waiting.wait_for(15s), std::future_status::ready) << "the exit kept waiting after the guard went";
    held.get();

    // A guard that stays is given up on after its limit.
    std::optional<platform::ExitGuard> stuck(std::in_place, 100ms);
    auto given_up = std::async(std::launch::async, [] { platform::wait_for_exit_guards(); });
    EXPECT_EQ(given_up.wait_for(15s), std::future_status::ready) << "the exit waited past the guard's limit";
    stuck.reset();
}
