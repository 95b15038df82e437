/*
 * Derives the length a download can be checked against, then judges from it and the engine's
 * verdict whether the download is complete.
 */
#include "platform/web_engine/download_outcome.h"

#include <cstdint>
#include <limits>

namespace platform {

std::optional<std::uint64_t> announced_download_length(std::uint64_t content_length, std::string_view content_encoding)
{
    // Zero, and any value above the int64 maximum, count as unknown.
    if (content_length == 0 || content_length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    // A blank or all-space encoding counts as none; otherwise the trimmed value must be "identity"
    // in any letter case, e.g. " Identity " passes while "gzip" gives nothing.
    auto first = content_encoding.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
        auto last = content_encoding.find_last_not_of(" \t");
        auto coding = content_encoding.substr(first, last - first + 1);
        auto identity = std::string_view("identity");
        bool is_identity = coding.size() == identity.size();
        for (std::size_t i = 0; is_identity && i < coding.size(); ++i)
            is_identity = (coding[i] | 0x20) == identity[i];
        if (!is_identity)
            return std::nullopt;
    }
    return content_length;
}

DownloadOutcome download_outcome(std::optional<std::uint64_t> announced, std::uint64_t received, EngineVerdict verdict)
{
    if (verdict == EngineVerdict::Failed)
        return DownloadOutcome::Failed;
    // Receiving more than announced still counts as complete; only a shortfall fails.
    if (announced && received < *announced)
        return DownloadOutcome::Failed;
    return DownloadOutcome::Complete;
}

}
