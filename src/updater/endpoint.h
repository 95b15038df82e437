#pragma once

#include "platform/values/result.h"
#include "updater/bundle_kind.h"

#include <span>
#include <string>
#include <string_view>

namespace lumbra::updater {

// The running version as it goes into an endpoint: bytes 0-31, 127, "+" and every non-ASCII byte become %XX.
std::string percent_encode_version(std::string_view version);

// Forms the request URL from an endpoint template: the percent-encoded placeholders ("%7B%7Bcurrent_version%7D%7D",
// "%7B%7Btarget%7D%7D", "%7B%7Barch%7D%7D", "%7B%7Bbundle_type%7D%7D") are replaced first, then the plain ones
// ("{{current_version}}", ...), by the encoded running version, "linux", "x86_64" and the bundle kind's name (or
// "unknown"). The result must parse as a URL; the error is the URL parser's message.
platform::Result<std::string> form_endpoint_url(
    std::string_view endpoint, std::string_view current_version, BundleKind kind);

// The start-up check of the configured endpoints: each must use the scheme https. Fails with "The configured
// updater endpoint must use a secure protocol like `https`." (or the URL parser's message for an endpoint that does
// not parse).
platform::Result<void> validate_update_endpoints(std::span<std::string const> endpoints);

}
