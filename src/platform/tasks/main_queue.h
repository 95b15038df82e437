#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace platform {

// Jobs for the main thread, posted from any thread and run in the order posted. The waker is called only
// when the queue goes from empty to non-empty, so a burst of posts costs one wake-up of the main loop.
class MainQueue {
public:
    using Job = std::function<void()>;

    explicit MainQueue(std::function<void()> waker)
        : m_waker(std::move(waker))
    {
    }

    void post(Job job)
    {
        bool wake;
        {
            std::lock_guard lock(m_mutex);
            wake = m_jobs.empty() && !m_draining;
            m_jobs.push_back(std::move(job));
        }
        if (wake)
            m_waker();
    }

    // True when no job waits: everything posted so far has run or is running now.
    bool idle() const
    {
        std::lock_guard lock(m_mutex);
        return m_jobs.empty();
    }

    // Runs every queued job, including those posted meanwhile; called on the main thread.
    void drain()
    {
        std::deque<Job> batch;
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_jobs.empty()) {
                    m_draining = false;
                    return;
                }
                m_draining = true;
                batch.swap(m_jobs);
            }
            for (auto& job : batch)
                job();
            batch.clear();
        }
    }

private:
    mutable std::mutex m_mutex;
    std::deque<Job> m_jobs;
    bool m_draining { false };
    std::function<void()> m_waker;
};

}
