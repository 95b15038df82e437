/*
 * Maps a page's permission request to a verdict. Trust in the top-level document's address grants
 * notifications and clipboard reads, and every other kind falls through to Deny.
 */
#include "platform/desktop/permissions.h"

namespace platform::desktop {

PermissionVerdict decide_permission(
    PermissionKind kind, std::string_view document_url, RequestingFrame frame, TrustedDocument const& trusted)
{
    // An empty rule function counts as untrusted, so without a rule every request is denied.
    auto trusted_document = [&] { return trusted && trusted(document_url); };
    switch (kind) {
    case PermissionKind::Notifications:
        return trusted_document() ? PermissionVerdict::Allow : PermissionVerdict::Deny;
    case PermissionKind::ClipboardRead:
        if (frame != RequestingFrame::Top && frame != RequestingFrame::SameOrigin)
            return PermissionVerdict::Deny;
        return trusted_document() ? PermissionVerdict::Allow : PermissionVerdict::Deny;
    case PermissionKind::Geolocation:
    case PermissionKind::UserMedia:
    case PermissionKind::DisplayCapture:
        break;
    }
    return PermissionVerdict::Deny;
}

}
