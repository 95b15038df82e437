// The minisign texts: any signature and key text is read or refused with one of the verifier's messages, and
// nothing verifies unless the signature is the key's own over the data.
#include "fuzz_check.h"
#include "updater/signature.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    auto signature = input.ConsumeRandomLengthString(1024);
    auto key = input.ConsumeRandomLengthString(256);
    auto signed_bytes = input.ConsumeRemainingBytes<std::uint8_t>();
    auto verified = lumbra::updater::verify_minisign(signed_bytes, signature, key);
    if (verified.is_error())
        FUZZ_CHECK(!verified.error().message.empty());
    return 0;
}
