#pragma once

#include <functional>
#include <string_view>

namespace platform::desktop {

// What a page asks the web engine for.
enum class PermissionKind {
    Notifications,
    ClipboardRead, // reading what another program put on the clipboard
    Geolocation,
    UserMedia, // camera and microphone
    DisplayCapture, // the screen
};

// The frame whose user input came last, which is the frame that asks: reading the clipboard needs a user's gesture.
enum class RequestingFrame {
    Top,
    SameOrigin, // a frame of the top-level document's origin
    OtherOrigin,
    Unknown, // no input seen since the document was shown
};

enum class PermissionVerdict { Allow, Deny };

// The program's rule: whether a top-level document at this address may use the desktop's services.
using TrustedDocument = std::function<bool(std::string_view url)>;

// Notifications and reading the clipboard are allowed to a trusted top-level document, the clipboard only when the
// input that asks came from that document or a frame of its origin (the engine itself refuses notifications to frames
// of another origin before it asks). Everything else is refused: the camera, the microphone, the screen, the location.
PermissionVerdict decide_permission(
    PermissionKind, std::string_view document_url, RequestingFrame, TrustedDocument const& trusted);

}
