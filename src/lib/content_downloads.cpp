/*
 * Decides whether something the web engine would turn into a download may be saved, by parsing
 * addresses and comparing them with the product host and the top-level document's origin.
 */
#include "lib/content_downloads.h"

#include "lib/recovery.h"
#include "lib/url/url.h"

namespace lumbra {

static bool same_origin(Url const& a, Url const& b)
{
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool response_download_allowed(std::string_view text, platform::DownloadStarter starter, std::string_view product_host)
{
    if (starter == platform::DownloadStarter::TopDocument)
        return true;
    auto url = parse_url(text);
    // A frame's response passes only for https on exactly the product host with no explicit port;
    // an unparsable address fails.
    return !url.is_error() && url.value().scheme == "https" && url.value().host == product_host && !url.value().port;
}

bool content_download_allowed(std::string_view text, std::string_view document_text,
    std::vector<std::string> const& loaded_since, std::string_view product_host)
{
    auto url = parse_url(text);
    if (url.is_error() || (url.value().scheme != "blob" && url.value().scheme != "data"))
        return false;
    auto document = parse_url(document_text);
    if (document.is_error() || document.value().port || !is_product_address(document_text, product_host))
        return false;
    if (url.value().scheme == "data") {
        // Every address let through since the commit must parse and share the document's origin;
        // an empty list lets the data: download through.
        for (auto const& loaded : loaded_since) {
            auto frame = parse_url(loaded);
            if (frame.is_error() || !same_origin(frame.value(), document.value()))
                return false;
        }
        return true;
    }
    // The blob's path is parsed as an address of its own, and its scheme, host and port must match
    // the document's.
    auto origin = parse_url(url.value().path);
    return !origin.is_error() && same_origin(origin.value(), document.value());
}

}
