/*
 * Tests the early reachability probe, which is started ahead of time so that the first
 * app_reachable call can use its result while later calls probe again. MainQueueApp stands in for
 * the platform app and keeps jobs posted to the main thread in a queue until the test drains them
 * with run_main_until, so each test decides when main-thread answers arrive. GatedProbe blocks
 * every run on a shared future that the test opens, which lets a test take the early probe while
 * it is still running. It counts runs through a shared atomic, so copies of it report into one
 * counter. Answer and responder_into record what a responder was fulfilled with.
 */
#include "lib/commands.h"
#include "lib/early_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using lumbra::EarlyProbeProgress;
using lumbra::EarlyProbeUse;
using platform::Json;
using namespace std::chrono_literals;
using Stage = EarlyProbeProgress::Stage;

// An application whose main thread is the test's: jobs posted to it wait until the test runs them.
class MainQueueApp final : public platform::App {
public:
    platform::AppInfo const& info() const override { return m_info; }
    platform::TaskRuntime& tasks() override { return m_tasks; }
    // Returning true makes the code under test treat the test's own thread as the main thread.
    bool on_main_thread() const override { return true; }
    void post_to_main(std::function<void()> job) override
    {
        {
            // The lock is needed because a probe thread may post here while the test thread drains
            // the queue.
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        // Notify only after the lock is released, so the woken drain loop can take the lock at
        // once.
        m_posted.notify_all();
    }
    platform::Result<platform::Window*> create_window(platform::WindowSpec) override
    {
        return platform::Error { "no windows here" };
    }
    platform::Window* window(std::string_view) override { return nullptr; }
    void emit(std::string, Json) override { }
    void emit_to(std::string, std::string, Json) override { }
    std::uint64_t listen(std::string, std::function<void(Json const&)>) override { return 0; }
    void exit(int) override { }
    void restart(std::function<void(platform::Result<void> const&)>) override { }
    void message_dialog(platform::MessageDialogSpec, std::function<void(bool)>) override { }

    // Runs the posted jobs until `done` holds; false when it does not within 10 s.
    bool run_main_until(std::function<bool()> const& done)
    {
        // The deadline is set once, so the 10 s cover the whole loop and not each job.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            std::unique_lock lock(m_mutex);
            // This is false only when the queue is still empty at the deadline, even if `done`
            // would hold later.
            if (!m_posted.wait_until(lock, deadline, [&] { return !m_jobs.empty(); }))
                return false;
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Unlock before running the job, so a job that posts more work does not deadlock on
            // m_mutex.
            lock.unlock();
            job();
            // Counts only the jobs this loop ran, which lets a test wait for a known number of
            // main-thread jobs.
            ++m_jobs_run;
        }
        return true;
    }
    int jobs_run() const { return m_jobs_run; }

private:
    int m_jobs_run { 0 };
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_jobs;
    platform::AppInfo m_info { "Lumbra", "0.1.2", "app.lumbra", "" };
    platform::TaskRuntime m_tasks;
};

struct Answer {
    // Empty until the responder is called; tests wait on has_value().
    std::optional<bool> fulfilled;
    Json value;
};

std::shared_ptr<platform::Responder> responder_into(std::shared_ptr<Answer> const& answer)
{
    // The lambda holds a shared_ptr, so the Answer stays alive as long as the responder does.
    return std::make_shared<platform::Responder>([answer](bool fulfilled, Json value) {
        answer->fulfilled = fulfilled;
        answer->value = std::move(value);
    });
}

// A probe that answers `reachable` once the test opens its gate, counting its runs.
struct GatedProbe {
    std::shared_future<void> gate;
    bool reachable;
    // Shared, so the copies captured into lambdas or services still count into the one the test
    // reads.
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

    bool operator()(std::string_view) const
    {
        // Counted before the wait, so a run that is blocked at the gate already shows up.
        ++*runs;
        gate.wait();
        return reachable;
    }
};

}

TEST(EarlyProbe, OnlyTheFirstCallUsesItAndOnlyAFreshReachable)
{
    // A fixed instant, so the decisions never depend on the real clock.
    auto const now = std::chrono::steady_clock::time_point {} + 1h;
    struct Case {
        char const* what;
        EarlyProbeProgress progress;
        EarlyProbeUse expected;
    };
    // Only an answered, reachable result no older than EARLY_PROBE_MAX_AGE is served; exactly at
    // the limit still counts, and 1 ms past it does not. A running probe is joined. Never started,
    // unreachable or already taken all mean probing afresh.
    for (auto const& c : std::initializer_list<Case> {
             { "never started", { Stage::NotStarted, false, {} }, EarlyProbeUse::ProbeAfresh },
             { "still running", { Stage::Running, false, {} }, EarlyProbeUse::Join },
             { "reachable just now", { Stage::Answered, true, now }, EarlyProbeUse::Answer },
             { "reachable at the age limit", { Stage::Answered, true, now - lumbra::EARLY_PROBE_MAX_AGE },
                 EarlyProbeUse::Answer },
             { "reachable, older than the limit", { Stage::Answered, true, now - lumbra::EARLY_PROBE_MAX_AGE - 1ms },
                 EarlyProbeUse::ProbeAfresh },
             { "not reachable just now", { Stage::Answered, false, now }, EarlyProbeUse::ProbeAfresh },
             { "taken by an earlier call", { Stage::Taken, true, now }, EarlyProbeUse::ProbeAfresh },
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lumbra::early_probe_use(c.progress, now), c.expected);
    }
}

TEST(EarlyProbe, TheFirstCallJoinsTheProbeUnderWay)
{
    MainQueueApp app;
    std::promise<void> open;
    GatedProbe probe { open.get_future().share(), true };
    std::string probed;
    auto early = std::make_shared<lumbra::EarlyProbe>();
    early->start(
        app,
        [&probed, probe](std::string_view url) {
            probed = url;
            return probe(url);
        },
        "https://lumbra.test");

    auto first = std::make_shared<Answer>();
    auto second = std::make_shared<Answer>();
    // The probe is still blocked at the gate, so take joins it and keeps the responder to answer
    // later.
    EXPECT_TRUE(early->take(responder_into(first)));
    // The second call keeps its responder, to answer from a probe of its own.
    auto second_responder = responder_into(second);
    // False means the responder was left alone for the caller to answer.
    EXPECT_FALSE(early->take(second_responder));
    EXPECT_FALSE(first->fulfilled);

    open.set_value();
    ASSERT_TRUE(app.run_main_until([&] { return first->fulfilled.has_value(); }));
    EXPECT_EQ(*first->fulfilled, true);
    EXPECT_EQ(first->value, Json(true));
    EXPECT_EQ(probed, "https://lumbra.test");
    // One run shows that the refused second take started no probe of its own.
    EXPECT_EQ(*probe.runs, 1);
    EXPECT_FALSE(second_responder->answered());
}

TEST(EarlyProbe, AnAnswerInBeforeTheCallServesOnlyReachable)
{
    for (bool reachable : { true, false }) {
        SCOPED_TRACE(reachable);
        MainQueueApp app;
        std::promise<void> open;
        // The gate opens before start, so the probe answers as soon as it runs.
        open.set_value();
        GatedProbe probe { open.get_future().share(), reachable };
        auto early = std::make_shared<lumbra::EarlyProbe>();
        early->start(app, probe, "https://lumbra.test");
        // The only job posted to the main thread is the probe's answer.
        ASSERT_TRUE(app.run_main_until([&] { return app.jobs_run() == 1; }));

        auto answer = std::make_shared<Answer>();
        auto responder = responder_into(answer);
        // Only a reachable answer is served; an unreachable one makes take return false and leaves
        // the responder unanswered.
        EXPECT_EQ(early->take(responder), reachable);
        EXPECT_EQ(responder->answered(), reachable);
        if (reachable) {
            EXPECT_EQ(answer->value, Json(true));
        }
    }
}

TEST(EarlyProbe, LaterCallsOfTheCommandProbeAfresh)
{
    MainQueueApp app;
    std::promise<void> open;
    GatedProbe probe { open.get_future().share(), true };
    lumbra::CommandServices services;
    // The same probe backs both the early probe and the fresh probes, so runs counts all of them.
    services.probe_reachable = probe;
    services.early_probe = std::make_shared<lumbra::EarlyProbe>();
    services.early_probe->start(app, services.probe_reachable, std::string(LUMBRA_APP_ORIGIN));

    std::vector<std::future<Json>> answers;
    for (int i = 0; i < 3; ++i) {
        auto promise = std::make_shared<std::promise<Json>>();
        answers.push_back(promise->get_future());
        platform::Invocation call { "app_reachable", Json::object(), {},
            platform::Responder([promise](bool, Json value) { promise->set_value(std::move(value)); }) };
        ASSERT_TRUE(lumbra::handle_app_command(services, app, call));
    }
    // The gate opens only after all three calls, so the first call joins the probe that is still
    // running and the others' probes also wait.
    open.set_value();
    // The first call's answer comes through the main thread; the later calls' own probes answer from the task
    // runtime.
    ASSERT_TRUE(app.run_main_until([&] { return answers.front().wait_for(0s) == std::future_status::ready; }));
    for (auto& answer : answers) {
        // Later answers can come from other threads, so they are awaited with a timeout rather
        // than drained.
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(answer.get(), Json(true));
    }
    // One probe ahead for the first call, one of its own for each later call.
    EXPECT_EQ(*probe.runs, 3);
}

TEST(EarlyProbe, AProbeThatBreaksDownAnswersFalse)
{
    MainQueueApp app;
    auto early = std::make_shared<lumbra::EarlyProbe>();
    std::promise<void> open;
    auto gate = open.get_future().share();
    early->start(
        app,
        [gate](std::string_view) -> bool {
            gate.wait();
            throw std::runtime_error("broken");
        },
        "https://lumbra.test");
    auto answer = std::make_shared<Answer>();
    // The probe is still waiting at the gate, so this take joins it.
    EXPECT_TRUE(early->take(responder_into(answer)));
    open.set_value();
    ASSERT_TRUE(app.run_main_until([&] { return answer->fulfilled.has_value(); }));
    // A probe that throws is reported as fulfilled with false (unreachable), not as a failed call.
    EXPECT_EQ(*answer->fulfilled, true);
    EXPECT_EQ(answer->value, Json(false));
}
