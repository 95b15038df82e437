#pragma once

#include "lib/early_probe.h"
#include "platform/app.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

// The answer of check_for_updates: both members always present, "available" first.
struct UpdateCheck {
    std::optional<std::string> available;
    std::optional<std::string> error;
};
platform::Json to_json(UpdateCheck const&);

// What the program's commands need of the rest of the program.
struct CommandServices {
    // Blocking; runs on the pool for blocking work.
    std::function<bool(std::string_view url)> probe_reachable;
    // The probe started ahead of the first app_reachable call, when start-up started one; main thread only.
    std::shared_ptr<EarlyProbe> early_probe;
    // Runs inline on the main thread; the path written, or the error text.
    // `content` is the call's Base64 text, or the bytes the bridge already decoded from it.
    std::function<platform::Result<std::string>(
        platform::App&, std::string const& filename, platform::Base64Argument content)>
        save_download;
    // Blocking, on the pool for blocking work; never fails (failures travel inside the answer).
    std::function<UpdateCheck()> check_for_updates;
};

// The dispatcher of the program's six commands. Returns false, answering nothing, for any other name.
bool handle_app_command(CommandServices const&, platform::App&, platform::Invocation&);

// APP_ORIGIN without trailing "/", followed by "/login".
std::string app_url(std::string_view origin);

}
