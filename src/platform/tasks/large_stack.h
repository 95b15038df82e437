#pragma once

#include "platform/values/result.h"

#include <cstddef>
#include <functional>

namespace platform {

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it. An exception that leaves the job
// ends the thread, not the program: it comes back as an error with its text. An error also when the thread
// cannot be created.
Result<void> run_on_large_stack(std::size_t stack_bytes, std::function<void()> const& job);

}
