// The probe's address parsing: a literal host is one that inet_pton reads whole, and no host holds a NUL.
#include "fuzz_check.h"
#include "lib/probe.h"

#include <arpa/inet.h>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto address = lumbra::probe_address(std::string_view(reinterpret_cast<char const*>(data), size));
    if (!address)
        return 0;
    FUZZ_CHECK(address->host.find('\0') == std::string::npos);
    unsigned char buffer[16];
    switch (address->kind) {
    case lumbra::ProbeHostKind::Ipv4:
        FUZZ_CHECK(::inet_pton(AF_INET, address->host.c_str(), buffer) == 1);
        break;
    case lumbra::ProbeHostKind::Ipv6:
        FUZZ_CHECK(::inet_pton(AF_INET6, address->host.c_str(), buffer) == 1);
        break;
    case lumbra::ProbeHostKind::Name:
        break;
    }
    return 0;
}
