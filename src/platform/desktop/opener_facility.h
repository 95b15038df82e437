#pragma once

#include "platform/app.h"

#include <functional>
#include <string_view>

namespace platform {

// Opens URLs that the scope allows with the desktop's handler, and reveals files in the file manager. Its
// scripts add the API namespace and send new-window link clicks to the desktop.
Facility opener_facility(std::function<bool(std::string_view url)> scope_allows);

}
