/*
 * An App for unit tests whose window calls fail or find nothing and whose dialog, exit, restart
 * and listener calls do nothing. It records each emitted event in order for the test to read back.
 */
#pragma once

#include "platform/app.h"

namespace lumbra::testing {

// The parts of the application that the commands use: a real task runtime; the main thread is the caller's.
class TestApp final : public platform::App {
public:
    platform::AppInfo const& info() const override { return m_info; }
    platform::TaskRuntime& tasks() override { return m_tasks; }
    bool on_main_thread() const override { return true; }
    // The job runs at once on the calling thread, before post_to_main returns, in line with
    // on_main_thread answering true.
    void post_to_main(std::function<void()> job) override { job(); }
    platform::Result<platform::Window*> create_window(platform::WindowSpec) override
    {
        return platform::Error { "no windows here" };
    }
    platform::Window* window(std::string_view) override { return nullptr; }
    void emit(std::string event, platform::Json payload) override
    {
        // emit and events() share m_events under one mutex, so events can be recorded from task
        // threads while the test reads them.
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::move(event), std::move(payload));
    }
    void emit_to(std::string, std::string, platform::Json) override { }
    std::uint64_t listen(std::string, std::function<void(platform::Json const&)>) override { return 0; }
    void exit(int) override { }
    void restart(std::function<void(platform::Result<void> const&)>) override { }
    void message_dialog(platform::MessageDialogSpec, std::function<void(bool)>) override { }

    std::vector<std::pair<std::string, platform::Json>> events()
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy taken under the lock, so the caller can inspect it while more events
        // arrive.
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, platform::Json>> m_events;
    platform::AppInfo m_info { "Lumbra", "0.1.2", "app.lumbra", "" };
    platform::TaskRuntime m_tasks;
};

}
