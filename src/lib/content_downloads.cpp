#include "lib/content_downloads.h"

#include "lib/recovery.h"
#include "lib/url.h"

namespace lumbra {

bool content_download_allowed(std::string_view text, std::string_view document_text, std::string_view product_host)
{
    auto url = parse_url(text);
    if (url.is_error() || (url.value().scheme != "blob" && url.value().scheme != "data"))
        return false;
    auto document = parse_url(document_text);
    if (document.is_error() || document.value().port || !is_product_address(document_text, product_host))
        return false;
    if (url.value().scheme == "data")
        return true;
    auto origin = parse_url(url.value().path);
    if (origin.is_error())
        return false;
    auto const& blob = origin.value();
    auto const& page = document.value();
    return blob.scheme == page.scheme && blob.host == page.host && blob.port == page.port;
}

}
