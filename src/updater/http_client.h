#pragma once

#include "platform/values/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumbra::updater {

// How one GET of the update client behaves.
struct HttpRequest {
    std::string url;
    std::string accept; // the Accept header's value
    // A connection that cannot be made, or a response that sends nothing, for this long ends the request.
    std::chrono::seconds stall_timeout { 60 };
    // The most body bytes taken; a longer body ends the request with `too_large`.
    std::uint64_t max_body { 0 };
    std::string too_large;
};

// The final response, after redirects: its status and its raw Content-Length value, if any.
struct HttpResponse {
    unsigned status { 0 };
    std::optional<std::string> content_length;
};

// Decides, once the final response's head has arrived, whether its body is read; an error ends the request.
using OnHttpResponse = std::function<platform::Result<bool>(HttpResponse const&)>;
// Receives the body piece by piece, in order; an error ends the request.
using OnHttpBody = std::function<platform::Result<void>(std::span<std::uint8_t const>)>;

// Sends a GET through a new HTTP client that follows the desktop's proxy settings and checks certificates and host
// names against the system's trust store. Redirects are followed up to 10 times and only to https addresses. Blocks
// until the body has been read or the request failed; the error of a failed request is the HTTP stack's message.
// Returns the final status.
platform::Result<unsigned> http_get(HttpRequest const&, OnHttpResponse const&, OnHttpBody const&);

// The error for a redirect to an address that is not https.
std::string insecure_redirect_message(std::string_view url);

// Whether the text is an absolute https URL.
bool is_https_url(std::string_view url);

}
