/*
 * Tests decide_permission, which takes the kind of permission, the requesting document's URL, the
 * kind of frame asking, and a rule saying which documents are accepted. For an accepted document,
 * notifications pass from any frame, but the clipboard read passes only for the top frame or a
 * same-origin one. Geolocation, user media and display capture are refused even there. Without a
 * rule every kind is refused.
 */
#include "platform/desktop/permissions.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

using namespace platform::desktop;

namespace {

constexpr std::string_view PRODUCT = "https://lumbra.app/painel";
constexpr std::string_view OTHER = "https://accounts.example/login";

// The rule used by the table accepts only the exact PRODUCT URL, so every OTHER row is refused.
bool trusted(std::string_view url) { return url == PRODUCT; }

TEST(Permissions, OnlyNotificationsAndTheClipboardForTrustedDocuments)
{
    struct Case {
        PermissionKind kind;
        std::string_view document;
        RequestingFrame frame;
        PermissionVerdict expected;
    };
    using enum PermissionKind;
    using enum RequestingFrame;
    constexpr auto ALLOW = PermissionVerdict::Allow;
    constexpr auto DENY = PermissionVerdict::Deny;
    // Rows have no names, so their index is traced to identify a failing row.
    int row = 0;
    for (auto const& c : std::initializer_list<Case> {
             { Notifications, PRODUCT, Top, ALLOW },
             { Notifications, PRODUCT, Unknown, ALLOW },
             { Notifications, OTHER, Top, DENY },
             { ClipboardRead, PRODUCT, Top, ALLOW },
             { ClipboardRead, PRODUCT, SameOrigin, ALLOW },
             { ClipboardRead, PRODUCT, OtherOrigin, DENY },
             { ClipboardRead, PRODUCT, Unknown, DENY },
             { ClipboardRead, OTHER, Top, DENY },
             { Geolocation, PRODUCT, Top, DENY },
             { UserMedia, PRODUCT, Top, DENY },
             { DisplayCapture, PRODUCT, Top, DENY },
         }) {
        SCOPED_TRACE(row++);
        EXPECT_EQ(decide_permission(c.kind, c.document, c.frame, trusted), c.expected);
    }
}

TEST(Permissions, WithoutARuleNothingIsAllowed)
{
    // With an empty rule, even the kinds the table allows for PRODUCT are refused.
    EXPECT_EQ(
        decide_permission(PermissionKind::Notifications, PRODUCT, RequestingFrame::Top, {}), PermissionVerdict::Deny);
    EXPECT_EQ(
        decide_permission(PermissionKind::ClipboardRead, PRODUCT, RequestingFrame::Top, {}), PermissionVerdict::Deny);
}

}
