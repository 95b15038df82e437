#pragma once

#include <functional>

namespace platform {

// The single-instance claim of this process, if any, registers how to give it up; relaunch_detached gives it up
// first, so that the new process can claim it while this one is still on its way out.
void set_instance_release(std::function<void()>);
// Gives the claim up; does nothing when there is none or it is already given up.
void release_instance();

}
