#pragma once

#include <cstdint>

namespace platform {

// What the shell and its web-process extension agree on. The extension is a file of its own, which an upgrade may
// replace apart from the executable: it stays idle unless the shell speaks the same version.
inline constexpr std::uint32_t WEB_EXTENSION_PROTOCOL = 2;
// The extension's object in the bridge's script world: {add(bytes, first, last) → boolean,
// finish(ticket, done) → boolean}.
inline constexpr char const* BULK_NATIVE_NAME = "__shell_bulk_native";
// The message that hands the shell a sealed memory file of a bulk member's decoded bytes, with the ticket (t) that
// the shell gave the call's announcement; the answer is a boolean.
inline constexpr char const* BULK_FILE_MESSAGE = "bulk-file";

}
