/*
 * Lets the first app_reachable call reuse a reachability probe started at start-up. start runs the
 * probe once and posts its answer to the main thread. take parks or answers the first call's
 * responder and marks the probe taken. answered either records the result for a later take or
 * resolves the parked responder.
 */
#include "lib/early_probe.h"

namespace lumbra {

EarlyProbeUse early_probe_use(EarlyProbeProgress const& progress, std::chrono::steady_clock::time_point now)
{
    using Stage = EarlyProbeProgress::Stage;
    switch (progress.stage) {
    case Stage::Running:
        return EarlyProbeUse::Join;
    case Stage::Answered:
        // For example, an answer at t serves a call at t+4 s but not at t+6 s.
        if (progress.reachable && now >= progress.answered_at && now - progress.answered_at <= EARLY_PROBE_MAX_AGE)
            return EarlyProbeUse::Answer;
        return EarlyProbeUse::ProbeAfresh;
    case Stage::NotStarted:
    case Stage::Taken:
        break;
    }
    return EarlyProbeUse::ProbeAfresh;
}

void EarlyProbe::start(platform::App& app, Probe probe, std::string url)
{
    if (m_progress.stage != EarlyProbeProgress::Stage::NotStarted || !probe)
        return;
    m_progress.stage = EarlyProbeProgress::Stage::Running;
    app.tasks().run_blocking<bool>([probe = std::move(probe), url = std::move(url)] { return probe(url); },
        [&app, self = shared_from_this()](std::optional<bool> reachable) {
            app.post_to_main([self, reachable = reachable.value_or(false)] { self->answered(reachable); });
        });
}

bool EarlyProbe::take(std::shared_ptr<platform::Responder> const& responder)
{
    auto use = early_probe_use(m_progress, std::chrono::steady_clock::now());
    // Marked taken whatever the use, so every later call probes for itself.
    m_progress.stage = EarlyProbeProgress::Stage::Taken;
    switch (use) {
    case EarlyProbeUse::Join:
        m_waiting = responder;
        return true;
    case EarlyProbeUse::Answer:
        responder->resolve(true);
        return true;
    case EarlyProbeUse::ProbeAfresh:
        break;
    }
    return false;
}

void EarlyProbe::answered(bool reachable)
{
    if (m_progress.stage == EarlyProbeProgress::Stage::Running) {
        m_progress.stage = EarlyProbeProgress::Stage::Answered;
        m_progress.reachable = reachable;
        m_progress.answered_at = std::chrono::steady_clock::now();
        return;
    }
    // Moving the responder out clears it, so it is resolved at most once; if the call probed
    // afresh, nothing is waiting.
    if (auto waiting = std::move(m_waiting))
        waiting->resolve(reachable);
}

}
