#pragma once

#include "platform/app.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lumbra {

// How old a "reachable" that came in before the page asked may be and still answer the page's call.
inline constexpr std::chrono::milliseconds EARLY_PROBE_MAX_AGE { 5000 };

// Where the probe started ahead of the first app_reachable call stands when a call arrives.
struct EarlyProbeProgress {
    enum class Stage {
        NotStarted,
        Running,
        Answered,
        Taken, // a call has already come: every later call probes for itself
    };
    Stage stage { Stage::NotStarted };
    bool reachable { false };
    std::chrono::steady_clock::time_point answered_at {};
};

enum class EarlyProbeUse {
    Join, // still running: the call gets its answer when it comes
    Answer, // the call gets its answer at once
    ProbeAfresh, // the call probes for itself
};

// What the early probe does for a call arriving at `now`. Only the first call may use it, while it runs or when it
// said "reachable" at most EARLY_PROBE_MAX_AGE before the call. A "not reachable" that came in before the page asked
// is not used: the network may have come up since, and a fresh probe that fails again costs no more than it.
EarlyProbeUse early_probe_use(EarlyProbeProgress const&, std::chrono::steady_clock::time_point now);

// The reachability probe of the boot page's first app_reachable call, started at start-up so that the name
// resolution and the connection run while the boot page loads rather than after it asks. It lives on the main
// thread: started and taken there, and its answer is handed there.
class EarlyProbe : public std::enable_shared_from_this<EarlyProbe> {
public:
    using Probe = std::function<bool(std::string_view url)>;

    // Runs `probe` for `url` on the pool for blocking work; a probe that breaks down is the answer false.
    void start(platform::App&, Probe, std::string url);
    // For an app_reachable call: true when the early probe answers the call (at once, or when it ends); false when
    // the call must probe for itself. Only the first call is ever answered.
    bool take(std::shared_ptr<platform::Responder> const&);

private:
    void answered(bool reachable);

    EarlyProbeProgress m_progress;
    std::shared_ptr<platform::Responder> m_waiting;
};

}
