#include "platform/desktop/permissions.h"
#include "platform/gtk/desktop/desktop_services.h"

#include <optional>

namespace platform::gtk {

namespace {

using desktop::PermissionKind;
using desktop::RequestingFrame;

constexpr char const* INPUT_WORLD = "desktop-services";
constexpr char const* INPUT_HANDLER = "desktopInput";
constexpr char const* INPUT_STATE = "desktop-services-input";

// In every frame, in a script world the page's own scripts cannot reach: reports each trusted user input with the
// frame's origin. A request that needs a user's gesture (reading the clipboard) then comes from the frame of the
// latest input; the engine does not say which frame asks, and while it asks the page can run nothing.
constexpr char const* INPUT_SCRIPT = R"JS((() => {
    const handler = window.webkit.messageHandlers.desktopInput;
    const where = window === window.top ? "top " : "frame ";
    const report = (event) => { if (event.isTrusted) handler.postMessage(where + window.origin); };
    window.addEventListener("pointerdown", report, { capture: true });
    window.addEventListener("keydown", report, { capture: true });
    // The first field of the document that takes the focus: spelling is wanted from now on.
    const editable = (target) => target instanceof HTMLTextAreaElement || target.isContentEditable
        || (target instanceof HTMLInputElement && /^(text|search|email|url|)$/.test(target.type));
    const editing = (event) => {
        if (!editable(event.target))
            return;
        window.removeEventListener("focusin", editing, true);
        handler.postMessage("edit " + where.trim());
    };
    window.addEventListener("focusin", editing, true);
})();)JS";

// In every frame, in the page's world: the engine answers "denied" to Notification.requestPermission() in a document
// whose origin it was given as granted at start, though Notification.permission reads "granted" there; the standard
// answer for an origin already granted is "granted", without asking.
constexpr char const* NOTIFICATION_SCRIPT = R"JS((() => {
    const Notification = window.Notification;
    if (typeof Notification !== "function" || typeof Notification.requestPermission !== "function")
        return;
    const request = Notification.requestPermission;
    Object.defineProperty(Notification, "requestPermission", {
        configurable: true,
        writable: true,
        value: function requestPermission(callback) {
            if (Notification.permission !== "granted")
                return request.apply(this, arguments);
            if (typeof callback === "function")
                queueMicrotask(() => callback("granted"));
            return Promise.resolve("granted");
        },
    });
})();)JS";

struct InputState {
    bool seen { false };
    bool top { false };
    std::string origin;
};

InputState& input_state(WebKitWebView* view)
{
    auto* state = static_cast<InputState*>(g_object_get_data(G_OBJECT(view), INPUT_STATE));
    if (!state) {
        state = new InputState;
        g_object_set_data_full(
            G_OBJECT(view), INPUT_STATE, state, [](gpointer p) noexcept { delete static_cast<InputState*>(p); });
    }
    return *state;
}

// An origin in one spelling ("https://host" without a default port), or nothing for an unreadable one.
std::optional<std::string> origin_of(char const* uri)
{
    if (!uri || !*uri)
        return std::nullopt;
    auto* origin = webkit_security_origin_new_for_uri(uri);
    if (!origin)
        return std::nullopt;
    g_autofree char* text = webkit_security_origin_to_string(origin);
    webkit_security_origin_unref(origin);
    if (!text)
        return std::nullopt;
    return std::string(text);
}

RequestingFrame requesting_frame(InputState const& input, std::string const& document_url)
{
    if (!input.seen)
        return RequestingFrame::Unknown;
    if (input.top)
        return RequestingFrame::Top;
    auto frame = origin_of(input.origin.c_str());
    auto document = origin_of(document_url.c_str());
    return frame && document && *frame == *document ? RequestingFrame::SameOrigin : RequestingFrame::OtherOrigin;
}

std::optional<PermissionKind> permission_kind(WebKitPermissionRequest* request)
{
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return PermissionKind::Notifications;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return PermissionKind::ClipboardRead;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        return PermissionKind::Geolocation;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        return webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))
            ? PermissionKind::DisplayCapture
            : PermissionKind::UserMedia;
    }
    return std::nullopt;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) noexcept
{
    auto* window = static_cast<WebWindow*>(data);
    auto kind = permission_kind(request);
    // Requests of other kinds keep the engine's own answer.
    if (!kind)
        return FALSE;
    // The document committed in the view, not an address still being loaded into it.
    auto document = window->caller().url;
    auto verdict = desktop::decide_permission(
        *kind, document, requesting_frame(input_state(view), document), window->app().spec().desktop_services_allowed);
    if (verdict == desktop::PermissionVerdict::Allow)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_input(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply*, gpointer data) noexcept
{
    // Left unanswered: the frame's promise settles with undefined, and nothing waits for it.
    auto* window = static_cast<WebWindow*>(data);
    if (!jsc_value_is_string(message))
        return FALSE;
    g_autofree char* text = jsc_value_to_string(message);
    std::string_view report(text ? text : "");
    auto space = report.find(' ');
    if (space == std::string_view::npos)
        return FALSE;
    if (report.substr(0, space) == "edit") {
        // The dictionaries load when the application's pages first need them: loading one holds this thread for a
        // noticeable time and takes tens of MiB.
        auto const& allowed = window->app().spec().desktop_services_allowed;
        if (allowed && allowed(window->caller().url))
            set_spelling_languages(window->app().web_context());
        return FALSE;
    }
    auto& input = input_state(window->web_view());
    input.seen = true;
    input.top = report.substr(0, space) == "top";
    input.origin = std::string(report.substr(space + 1));
    return FALSE;
}

void on_committed(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept
{
    // A new document: input seen in the one before says nothing about it.
    if (event == WEBKIT_LOAD_COMMITTED)
        input_state(view) = {};
}

}

void connect_desktop_services(WebWindow& window)
{
    auto* view = window.web_view();
    auto* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, INPUT_HANDLER, INPUT_WORLD);
    auto signal = std::string("script-message-with-reply-received::") + INPUT_HANDLER;
    // The window takes these off the view and its content manager when it goes, as it does with its own.
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_input), &window);
    g_autoptr(WebKitUserScript) input
        = webkit_user_script_new_for_world(INPUT_SCRIPT, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, INPUT_WORLD, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, input);
    g_autoptr(WebKitUserScript) notification = webkit_user_script_new(NOTIFICATION_SCRIPT,
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, notification);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_committed), &window);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &window);
    // Taken off when the native window goes, which may be before the view.
    g_signal_connect_object(
        view, "show-notification", G_CALLBACK(on_show_notification), window.gtk_window(), GConnectFlags(0));
}

}
