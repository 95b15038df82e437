#pragma once

#include "lib/navigation.h"
#include "platform/web_engine/web_view_events.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

using platform::LoadFailure;
using platform::WebProcessEnd;

enum class RecoveryAction {
    None, // leave the view as it is
    Reboot, // run the boot page again in the same window
    GiveUp, // show the offline screen and stop retrying
};

// Web-process ends inside this window count towards giving up; this many of them in it give up.
inline constexpr auto RECOVERY_WINDOW = std::chrono::seconds(60);
inline constexpr std::size_t RECOVERY_GIVE_UP_COUNT = 3;

// The recent ends of the web process, and what to do about a new one. The clock is the caller's.
class RecoveryHistory {
public:
    using Clock = std::chrono::steady_clock;

    // Records an end at `now` (ends the shell asked for are not counted) and decides: boot again, unless this is
    // the third end within a minute, after which the history starts afresh.
    RecoveryAction record(WebProcessEnd, Clock::time_point now);

private:
    std::deque<Clock::time_point> m_ends;
};

// True for an https address on the product's host or a subdomain of it, any port: the only addresses that the
// offline screen may offer to load again.
bool is_product_address(std::string_view url, std::string_view product_host);

// The boot page's address showing the offline screen for `failed_url`, whose "Tentar de novo" loads it again.
// `boot_page` is the boot page's own address (scheme, host and path, nothing after).
std::string offline_page_url(std::string_view boot_page, std::string_view failed_url);

// What to show when a load of the main frame fails: the offline screen for a product address that failed for a
// network reason; nothing (the web engine's own handling) otherwise, cancelled and refused loads included.
std::optional<std::string> offline_page_for_failure(
    std::string_view failed_url, LoadFailure, std::string_view product_host, std::string_view boot_page);

}
