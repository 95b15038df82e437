#include "platform/desktop/instance.h"

namespace platform {

// Set once during start-up on the main thread, before any thread that could relaunch exists.
static std::function<void()> s_release;

void set_instance_release(std::function<void()> release) { s_release = std::move(release); }

void release_instance()
{
    if (!s_release)
        return;
    auto release = std::move(s_release);
    s_release = nullptr;
    release();
}

}
