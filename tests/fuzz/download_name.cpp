// Download naming: whatever the web engine proposes, whatever the URL or the page's file name, the name is one
// usable path component: never empty, ".", "..", and never holding a "/" or a NUL.
#include "fuzz_check.h"
#include "lib/downloads.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

static bool usable(std::string const& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    auto proposed = input.ConsumeRandomLengthString(256);
    auto url_path = input.ConsumeRandomLengthString(256);
    auto filename = input.ConsumeRemainingBytesAsString();
    // The web engine's proposal and the URL come as C strings: they never hold a NUL.
    proposed = proposed.substr(0, proposed.find('\0'));
    url_path = url_path.substr(0, url_path.find('\0'));
    FUZZ_CHECK(usable(lumbra::download_request_name(proposed, url_path)));
    auto saved = lumbra::save_download_name(filename);
    if (saved.is_error())
        FUZZ_CHECK(filename.find('\0') != std::string::npos);
    else
        FUZZ_CHECK(usable(saved.value()));
    return 0;
}
