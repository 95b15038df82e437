#pragma once

#include <string_view>

namespace lumbra {

// Files that a product page builds itself reach the web engine as a navigation to a blob: or data: address (a link
// with a `download` attribute). Such a navigation may go ahead, as a download only, when this holds:
// - the address is blob: or data:;
// - the top-level document is a product page (https, the product's host or a subdomain, the default port);
// - for blob:, the blob's origin (written in the address) is that document's origin, so a frame of another origin
//   cannot pass its blobs off as the page's.
// A data: address carries no origin; the bytes are the page's own and go where any download goes.
bool content_download_allowed(std::string_view url, std::string_view document_url, std::string_view product_host);

}
