#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {

// Worker threads for tasks, a timer that never occupies a worker while it waits, and a growing pool for
// blocking work (name resolution, connections, downloads) so that blocking never starves the workers.
class TaskRuntime {
public:
    using Job = std::function<void()>;

    explicit TaskRuntime(std::size_t workers = 2, std::size_t max_blocking = 64);
    ~TaskRuntime();
    TaskRuntime(TaskRuntime const&) = delete;
    TaskRuntime& operator=(TaskRuntime const&) = delete;

    // Runs the job on a worker thread.
    void spawn(Job);
    // Runs the job on a worker thread once the delay has passed.
    void spawn_after(std::chrono::steady_clock::duration, Job);
    // Runs the blocking job on the blocking pool, then hands its result (or nothing, when the job threw)
    // to the continuation on a worker thread.
    template <typename T> void run_blocking(std::function<T()> job, std::function<void(std::optional<T>)> then)
    {
        submit_blocking([job = std::move(job), then = std::move(then), this]() mutable {
            std::optional<T> result;
            try {
                result = job();
            } catch (...) {
            }
            spawn([then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); });
        });
    }
    // Runs the job on the blocking pool.
    void submit_blocking(Job);

private:
    struct Queue;
    struct Timer;
    void worker_loop();
    void blocking_loop();
    void timer_loop();

    std::unique_ptr<Queue> m_work;
    std::unique_ptr<Queue> m_blocking;
    std::unique_ptr<Timer> m_timer;
    std::vector<std::thread> m_threads;
    std::mutex m_blocking_mutex;
    std::size_t m_blocking_threads { 0 };
    // Pool threads waiting for work and not yet promised to a queued job.
    std::size_t m_blocking_available { 0 };
    std::size_t m_max_blocking;
};

}
