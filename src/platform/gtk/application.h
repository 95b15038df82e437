#pragma once

#include "platform/app.h"
#include "platform/values/result.h"

namespace platform::gtk {

// Initialises GTK, builds the application from its description, runs its setup and then the main loop.
// Returns the exit status, or the error that stopped start-up (no display, a failed setup).
Result<int> run_application(AppSpec spec);

}
