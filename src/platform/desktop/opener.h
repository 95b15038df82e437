#pragma once

#include "platform/values/result.h"

#include <string>
#include <string_view>

namespace platform {

// Starts `xdg-open` (found on PATH) with `url` as its only argument, as a detached process: no shell is involved,
// the caller never waits for the handler, and no zombie is left behind. Fails only when the program could not be
// started (not found, not executable, fork failure) or when `url` could be mistaken for an option or is cut by a
// NUL byte; what the handler does afterwards is not observed.
Result<void> open_url_detached(std::string_view url);

// Asks the desktop's file manager over the session D-Bus to show the item at the absolute `path` selected in its
// folder (org.freedesktop.FileManager1.ShowItems). When that fails, opens the containing folder (the parent of the
// lexically normalised path, with symbolic links resolved) with `open_url_detached` instead and returns that
// outcome; when that parent does not exist or is not a directory (a file, or a link to one) nothing is started and
// the call fails with a text that says so.
Result<void> reveal_item_in_dir(std::string_view path);

// The "file://" URI of an absolute path, every byte other than unreserved characters and "/" percent-encoded.
std::string file_uri_from_path(std::string_view path);

}
