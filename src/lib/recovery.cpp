/*
 * Decides how the shell reacts when the web process ends or a main-frame load fails.
 * RecoveryHistory keeps the recent unrequested ends in time order and turns each new one into a
 * reboot or a give-up. offline_page_for_failure accepts only network failures on the product's
 * https host, checked by is_product_address through parse_url and host_allowed. It then builds the
 * boot page's offline address with the failed address as one escaped query value.
 */
#include "lib/recovery.h"

#include "lib/url/url.h"

namespace lumbra {

RecoveryAction RecoveryHistory::record(WebProcessEnd end, Clock::time_point now)
{
    if (end == WebProcessEnd::ByRequest)
        return RecoveryAction::None;
    // Ends are appended in call order, so with non-decreasing times the oldest is at the front and
    // expired ones are dropped from there.
    while (!m_ends.empty() && now - m_ends.front() >= RECOVERY_WINDOW)
        m_ends.pop_front();
    m_ends.push_back(now);
    // With a 60 s window and a count of 3: ends at 0 s and 20 s reboot, one at 30 s gives up; had
    // the third come at 70 s, the 0 s end would first be dropped, leaving two and a reboot.
    if (m_ends.size() < RECOVERY_GIVE_UP_COUNT)
        return RecoveryAction::Reboot;
    // The user's "Tentar de novo" on the offline screen is a fresh start: a later end boots again.
    m_ends.clear();
    return RecoveryAction::GiveUp;
}

bool is_product_address(std::string_view text, std::string_view product_host)
{
    auto parsed = parse_url(text);
    if (parsed.is_error())
        return false;
    auto const& url = parsed.value();
    if (url.scheme != "https" || !url.host || product_host.empty())
        return false;
    // Only the product host is filled in; the other three members are given empty.
    AllowedHosts const product { std::string(product_host), {}, {}, {} };
    return host_allowed(*url.host, product);
}

// Every byte but the unreserved ones is escaped, so the address survives as one query value ("+" included).
static void append_query_value(std::string& out, std::string_view value)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (unsigned char c : value) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        // High nibble then low: a space (0x20) becomes "%20" and "+" becomes "%2B".
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
}

std::string offline_page_url(std::string_view boot_page, std::string_view failed_url)
{
    std::string url(boot_page);
    url += "?failed=";
    append_query_value(url, failed_url);
    return url;
}

static bool is_network_failure(LoadFailure failure)
{
    switch (failure) {
    case LoadFailure::ConnectionRefused:
    case LoadFailure::ConnectionReset:
    case LoadFailure::NameNotResolved:
    case LoadFailure::HostUnreachable:
    case LoadFailure::TimedOut:
    case LoadFailure::Tls:
        return true;
    case LoadFailure::Cancelled:
    case LoadFailure::PolicyRefused:
    case LoadFailure::Other:
        return false;
    }
    // Reached only for a value outside the listed enumerators.
    return false;
}

std::optional<std::string> offline_page_for_failure(
    std::string_view failed_url, LoadFailure failure, std::string_view product_host, std::string_view boot_page)
{
    if (!is_network_failure(failure) || !is_product_address(failed_url, product_host))
        return std::nullopt;
    // The parse already succeeded inside is_product_address; serializing normalises the text, so
    // an explicit ":443" is dropped.
    auto normalised = parse_url(failed_url);
    return offline_page_url(boot_page, normalised.value().serialize());
}

}
