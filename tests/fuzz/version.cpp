// Versions: the canonical text parses back to the same version, and the order is a strict weak order (in fact
// total: equivalent versions are equal).
#include "updater/version.h"
#include "fuzz_check.h"
#include "updater/manifest.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

using lumbra::updater::Version;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<Version> versions;
    // Texts that fail to parse are skipped, so the order checks below run on zero to three
    // versions.
    for (int k = 0; k < 3; ++k) {
        auto text = input.ConsumeRandomLengthString(64);
        // The third text goes through the published-version parser, yet its canonical text must
        // still read back through the plain parser.
        auto version = k == 2 ? lumbra::updater::parse_published_version(text) : lumbra::updater::parse_version(text);
        if (version.is_error())
            continue;
        auto again = lumbra::updater::parse_version(version.value().to_string());
        FUZZ_CHECK(!again.is_error());
        FUZZ_CHECK(again.value() == version.value());
        FUZZ_CHECK(again.value().to_string() == version.value().to_string());
        versions.push_back(version.release_value());
    }
    for (auto const& a : versions) {
        FUZZ_CHECK(!(a < a));
        for (auto const& b : versions) {
            FUZZ_CHECK(!(a < b && b < a));
            // Equality must hold exactly when the canonical texts match, which makes equivalent
            // versions equal and the order total.
            FUZZ_CHECK((a == b) == (a.to_string() == b.to_string()));
            FUZZ_CHECK((a < b) == (b > a));
            FUZZ_CHECK(lumbra::updater::is_newer(a, b) == (a > b));
            for (auto const& c : versions) {
                // Every ordered triple is checked, including repeats of one version, so both
                // transitivity checks also cover pairs and single values.
                if (a < b && b < c)
                    FUZZ_CHECK(a < c);
                // Incomparability is transitive too.
                if (!(a < b) && !(b < a) && !(b < c) && !(c < b))
                    FUZZ_CHECK(!(a < c) && !(c < a));
            }
        }
    }
    return 0;
}
