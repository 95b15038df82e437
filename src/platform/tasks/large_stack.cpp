/*
 * Runs a job on a new thread with a chosen stack size and blocks until it ends. The Run on the
 * caller's stack carries the job in and any failure text out. This is sound because the join keeps
 * the caller waiting until the thread is done with it.
 */
#include "platform/tasks/large_stack.h"

#include <cstring>
#include <exception>
#include <optional>
#include <pthread.h>
#include <string>

namespace platform {

namespace {
struct Run {
    std::function<void()> const* job;
    std::optional<std::string> failure;
};

// An exception leaving a thread's start function ends the program, so every kind is caught and
// kept as text.
void* run_job(void* data) noexcept
{
    auto* run = static_cast<Run*>(data);
    try {
        (*run->job)();
    } catch (std::exception const& exception) {
        run->failure = exception.what();
    } catch (...) {
        run->failure = "exceção desconhecida";
    }
    return nullptr;
}
}

Result<void> run_on_large_stack(std::size_t stack_bytes, std::function<void()> const& job)
{
    Run run { &job, std::nullopt };
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0)
        return Error { std::string("não foi possível criar a thread: ") + std::strerror(error) };
    // If the size is refused, no thread is made and this call's error is the one reported.
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    if (error == 0)
        error = pthread_create(&thread, &attributes, run_job, &run);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return Error { std::string("não foi possível criar a thread: ") + std::strerror(error) };
    // Only after the join may run.failure be read.
    pthread_join(thread, nullptr);
    if (run.failure)
        return Error { *run.failure };
    return {};
}

}
