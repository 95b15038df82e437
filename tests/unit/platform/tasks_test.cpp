/*
 * Tests TaskRuntime's timers (spawn_after) and blocking jobs (run_blocking, which calls back with
 * an optional result). Also tests MainQueue, where posts from any thread call a wake function and
 * drain runs the posted jobs in order. Each wait has a timeout, so a runtime that never answers
 * fails the test instead of hanging it.
 */
#include "platform/tasks/main_queue.h"
#include "platform/tasks/task_runtime.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(TaskRuntime, RunsTimersInTheOrderTheyFallDue)
{
    platform::TaskRuntime runtime;
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> done;
    auto record = [&](int n) {
        std::lock_guard lock(mutex);
        order.push_back(n);
        if (order.size() == 3)
            done.set_value();
    };
    // The timers are spawned out of order; only their delays decide the order they run in.
    runtime.spawn_after(150ms, [&] { record(3); });
    runtime.spawn_after(50ms, [&] { record(1); });
    runtime.spawn_after(100ms, [&] { record(2); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
}

TEST(TaskRuntime, BlockingJobsRunSideBySide)
{
    // Each job waits for all the others: they can only finish if every one of them has a thread at once.
    platform::TaskRuntime runtime(2);
    constexpr int jobs = 8;
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    std::promise<void> done;
    std::atomic<int> finished { 0 };
    for (int i = 0; i < jobs; ++i) {
        runtime.run_blocking<bool>(
            [&] {
                std::unique_lock lock(mutex);
                ++started;
                changed.notify_all();
                // The wait returns true once all eight have started; after 10 s it returns false,
                // which fails the callback's check.
                return changed.wait_for(lock, 10s, [&] { return started == jobs; });
            },
            [&](std::optional<bool> met) {
                EXPECT_EQ(met, true);
                if (++finished == jobs)
                    done.set_value();
            });
    }
    ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
}

TEST(TaskRuntime, AJobThatThrowsAnswersNothing)
{
    platform::TaskRuntime runtime;
    std::promise<std::optional<int>> result;
    // A throwing job still gets its callback, with an empty optional.
    runtime.run_blocking<int>([]() -> int { throw std::runtime_error("broken"); },
        [&](std::optional<int> value) { result.set_value(value); });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(future.get().has_value());
}

TEST(MainQueue, KeepsTheOrderAndWakesOncePerBurst)
{
    int wakes = 0;
    // Counts how often the queue calls its wake function.
    platform::MainQueue queue([&] { ++wakes; });
    std::vector<int> seen;
    std::thread producer([&] {
        for (int i = 0; i < 10000; ++i)
            queue.post([&seen, i] { seen.push_back(i); });
    });
    producer.join();
    // Ten thousand posts with no drain between them cause a single wake.
    EXPECT_EQ(wakes, 1);
    queue.drain();
    ASSERT_EQ(seen.size(), 10000u);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
    // Posting from a job while draining joins the same drain.
    queue.post([&] { queue.post([&] { seen.push_back(-1); }); });
    queue.drain();
    EXPECT_EQ(seen.back(), -1);
    EXPECT_EQ(wakes, 2);
}

}
