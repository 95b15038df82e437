#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The body length a download response announced, as it will be stored: the engine's content length when known
// (neither 0 nor the engine's "unknown", which is -1 seen as unsigned) and the body is not content-coded (a coded
// body's announced length is that of the coded bytes, not of the file written).
std::optional<std::uint64_t> announced_download_length(std::uint64_t content_length, std::string_view content_encoding);

enum class EngineVerdict { Finished, Failed };
enum class DownloadOutcome { Complete, Failed };

// A download is complete when the engine says it finished and, where a length was announced, at least that many
// bytes arrived: a server that closes the connection early can still leave the engine reporting `finished`.
DownloadOutcome download_outcome(std::optional<std::uint64_t> announced, std::uint64_t received, EngineVerdict);

}
