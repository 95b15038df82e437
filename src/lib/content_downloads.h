#pragma once

#include "platform/app.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// Files that a product page builds itself reach the web engine as a navigation to a blob: or data: address (a link
// with a `download` attribute). Such a navigation may go ahead, as a download only, when this holds:
// - the address is blob: or data:;
// - the top-level document is a product page (https, the product's host or a subdomain, the default port);
// - for blob:, the blob's origin (written in the address) is that document's origin, so a frame of another origin
//   cannot pass its blobs off as the page's;
// - for data:, which carries no origin and whose frame the web engine does not name, nothing of another origin has
//   been let into the document since it was committed (`loaded_since`: the addresses of the navigations let
//   through since then, frames' among them), so no frame of another origin can be the one asking.
bool content_download_allowed(std::string_view url, std::string_view document_url,
    std::vector<std::string> const& loaded_since, std::string_view product_host);

// A response that becomes a download (an attachment, or a type the engine cannot show) is saved when the top-level
// document's own navigation asked for it, or when a frame did and the response comes from the product's own origin
// (https, the product's host exactly, the default port). A frame of any other origin, allowed ones included (the
// sign-in host, a loopback page), gets no download: it could otherwise write files and send the product page
// `download-finished` events.
bool response_download_allowed(std::string_view url, platform::DownloadStarter, std::string_view product_host);

}
