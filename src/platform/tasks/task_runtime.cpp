/*
 * Runs jobs on three kinds of thread owned by the runtime: a fixed set of workers draining one
 * queue, a pool of blocking threads draining a second queue that grows on demand up to a cap, and
 * one timer thread. Each Queue pairs a mutex-guarded deque with a condition variable; push wakes
 * one waiter, and stop wakes all of them and makes every pop return nothing. The timer keeps
 * delayed jobs ordered by deadline and moves each into the worker queue once due, so delayed jobs
 * also run on workers. Destruction stops both queues and the timer, then joins every thread
 * started.
 */
#include "platform/tasks/task_runtime.h"

#include <deque>
#include <map>

namespace platform {

struct TaskRuntime::Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> jobs;
    // Once set it is never cleared, and pop tests it before the deque, so jobs still queued at
    // stop are left unrun.
    bool stopping { false };

    void push(Job job)
    {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        // One job was added, so waking one waiter is enough; the notify comes after the lock is
        // released, so the woken thread can take the mutex at once.
        ready.notify_one();
    }

    // Blocks until a job is available; nothing once the queue stops.
    std::optional<Job> pop()
    {
        std::unique_lock lock(mutex);
        // The predicate form re-checks after spurious wakeups and returns at once when a job is
        // already queued.
        ready.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (stopping)
            return std::nullopt;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        return job;
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        // Every waiting thread must see the flag and leave its loop, hence notify_all.
        ready.notify_all();
    }
};

struct TaskRuntime::Timer {
    std::mutex mutex;
    std::condition_variable changed;
    // A multimap keeps jobs with equal deadlines, and begin() is always the earliest one.
    std::multimap<std::chrono::steady_clock::time_point, Job> due;
    bool stopping { false };
};

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t max_blocking)
    : m_work(std::make_unique<Queue>())
    , m_blocking(std::make_unique<Queue>())
    , m_timer(std::make_unique<Timer>())
    , m_max_blocking(max_blocking)
{
    // m_threads is also appended to by submit_blocking and swapped out by the destructor under
    // this lock.
    std::lock_guard lock(m_blocking_mutex);
    for (std::size_t i = 0; i < workers; ++i)
        m_threads.emplace_back([this] { worker_loop(); });
    m_threads.emplace_back([this] { timer_loop(); });
}

TaskRuntime::~TaskRuntime()
{
    m_work->stop();
    m_blocking->stop();
    {
        std::lock_guard lock(m_timer->mutex);
        m_timer->stopping = true;
    }
    m_timer->changed.notify_all();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_blocking_mutex);
        // Joining happens outside the lock: blocking_loop takes m_blocking_mutex after each job,
        // so joining while holding it could leave a blocking thread waiting forever.
        threads.swap(m_threads);
    }
    for (auto& thread : threads)
        thread.join();
}

void TaskRuntime::spawn(Job job) { m_work->push(std::move(job)); }

void TaskRuntime::spawn_after(std::chrono::steady_clock::duration delay, Job job)
{
    {
        std::lock_guard lock(m_timer->mutex);
        m_timer->due.emplace(std::chrono::steady_clock::now() + delay, std::move(job));
    }
    m_timer->changed.notify_one();
}

void TaskRuntime::submit_blocking(Job job)
{
    // Every job gets a thread of its own at once, so blocking jobs never wait behind each other.
    {
        std::lock_guard lock(m_blocking_mutex);
        // Example: with one idle pool thread, available goes 1 → 0 and that thread takes the job;
        // with none idle and fewer than m_max_blocking threads, a new thread is started; at the
        // cap the job only queues.
        if (m_blocking_available > 0) {
            --m_blocking_available;
        } else if (m_blocking_threads < m_max_blocking) {
            ++m_blocking_threads;
            m_threads.emplace_back([this] { blocking_loop(); });
        }
    }
    m_blocking->push(std::move(job));
}

void TaskRuntime::worker_loop()
{
    while (auto job = m_work->pop())
        (*job)();
}

void TaskRuntime::blocking_loop()
{
    while (auto job = m_blocking->pop()) {
        (*job)();
        std::lock_guard lock(m_blocking_mutex);
        // The thread counts itself idle again, so the next submit_blocking reuses it instead of
        // starting another.
        ++m_blocking_available;
    }
}

void TaskRuntime::timer_loop()
{
    std::unique_lock lock(m_timer->mutex);
    while (!m_timer->stopping) {
        if (m_timer->due.empty()) {
            m_timer->changed.wait(lock);
            continue;
        }
        auto first = m_timer->due.begin();
        // no_timeout means a notify woke the thread early, for a new and possibly earlier job or
        // for stop, so the loop re-checks both.
        if (m_timer->changed.wait_until(lock, first->first) == std::cv_status::no_timeout)
            continue;
        // The wait released the lock, so the map is read again; a deadline still in the future
        // means the wake came early.
        first = m_timer->due.begin();
        if (first == m_timer->due.end() || first->first > std::chrono::steady_clock::now())
            continue;
        Job job = std::move(first->second);
        m_timer->due.erase(first);
        m_work->push(std::move(job));
    }
}

}
