#pragma once

#include "platform/app.h"
#include "updater/service.h"

#include <memory>

namespace lumbra::updater {

// The page operations of the update client: check, download, install, and download and install together.
// A checked update is kept under a numeric id until the page installs it; downloaded bytes stay in memory.
platform::Facility updater_facility(std::shared_ptr<UpdateService> const&);

}
