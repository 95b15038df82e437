/*
 * Serves compiled-in files by exact path, decompressing the first matching entry into a new string
 * on each lookup.
 */
#include "platform/assets/asset_table.h"

#include <brotli/decode.h>

namespace platform {

std::optional<Asset> AssetTable::lookup(std::string_view path) const
{
    for (auto const& entry : m_entries) {
        if (entry.path != path)
            continue;
        // Sized to the recorded size; a failed decode or any other length yields nothing, not a
        // partial file.
        Asset asset { std::string(entry.size, '\0'), entry.content_type };
        size_t decoded_size = asset.bytes.size();
        auto status = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &decoded_size,
            reinterpret_cast<std::uint8_t*>(asset.bytes.data()));
        if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry.size)
            return std::nullopt;
        return asset;
    }
    return std::nullopt;
}

}
