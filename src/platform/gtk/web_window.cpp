#include "platform/bridge/web_process_protocol.h"
#include "platform/gtk/desktop/desktop_services.h"
#include "platform/gtk/internal.h"
#include "platform/values/text.h"

#include <gio/gunixfdlist.h>

#include <chrono>
#include <cmath>

namespace platform::gtk {

// A page that navigates without end keeps no more than this many addresses in memory.
constexpr std::size_t MAX_REMEMBERED_NAVIGATIONS = 64;
// How often announced large calls that wait past their time are dropped.
constexpr guint LARGE_CALL_SWEEP_SECONDS = 5;

static WebKitUserScript* top_frame_script(std::string const& source, char const* world = nullptr)
{
    if (world)
        return webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
    return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

WebWindow::WebWindow(GtkApp& app, WindowSpec spec)
    : m_app(app)
    , m_spec(std::move(spec))
{
    m_content.reset(webkit_user_content_manager_new());
    install_scripts(m_content.get());

    m_view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager", m_content.get(), nullptr));
    // Held until this object goes, so that its signal handlers can be taken off the view whenever that is.
    m_view_ref = adopt_ref(G_OBJECT(m_view));
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));

    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "close", G_CALLBACK(on_close), this);
    g_signal_connect(m_view, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    connect_web_view_recovery(*this);
    connect_desktop_services(*this);

    // The page loads first: the engine starts its processes at this call and the UI process waits for them, so the
    // rest of the window is put together while they start, not before.
    auto start = m_app.spec().asset_scheme + "://localhost" + m_spec.start_asset;
    webkit_web_view_load_uri(m_view, start.c_str());

    gtk_window_set_title(m_window, m_spec.title.c_str());
    gtk_window_set_default_size(m_window, m_spec.width, m_spec.height);
    // The minimum inner size is the web view's size request: geometry hints on the window would make GTK
    // renegotiate the window's size on every turn of the web view's updates, which slows the page bridge.
    if (m_spec.min_width > 0 || m_spec.min_height > 0)
        gtk_widget_set_size_request(GTK_WIDGET(m_view), m_spec.min_width, m_spec.min_height);
    if (m_spec.centered)
        gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
    if (m_spec.icon_size > 0
        && m_spec.icon_rgba.size() == static_cast<std::size_t>(m_spec.icon_size * m_spec.icon_size * 4)) {
        // The pixels are compiled in and outlive the pixbuf, so it borrows them.
        GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(m_spec.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
            m_spec.icon_size, m_spec.icon_size, m_spec.icon_size * 4, nullptr, nullptr));
        gtk_window_set_icon(m_window, icon.get());
    }
    gtk_container_add(GTK_CONTAINER(m_window), add_find_bar(m_window, m_view));
    connect_zoom_keys(m_window, m_view);
    if (m_spec.visible)
        gtk_widget_show(GTK_WIDGET(m_window));
}

WebWindow::~WebWindow()
{
    // The view and its content manager may outlive this object (the engine holds them while it finishes): nothing
    // they send may reach it any more.
    g_signal_handlers_disconnect_by_data(m_view_ref.get(), this);
    g_signal_handlers_disconnect_by_data(m_content.get(), this);
    if (m_large_calls_expiry)
        g_source_remove(m_large_calls_expiry);
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(GTK_WIDGET(m_window));
    }
}

void WebWindow::install_scripts(WebKitUserContentManager* content)
{
    auto const& spec = m_app.spec();
    auto const& names = spec.script_names;
    std::string world(BRIDGE_WORLD);
    std::string handler(BRIDGE_HANDLER);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), world.c_str());
    auto signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), this);

    auto add = [&](std::string const& source, char const* in_world = nullptr) {
        g_autoptr(WebKitUserScript) script = top_frame_script(source, in_world);
        webkit_user_content_manager_add_script(content, script);
    };
    add(bridge_world_script(spec.bulk_members), world.c_str());
    add(page_bridge_script(names, spec.bulk_members));
    if (spec.expose_page_api) {
        add(core_api_script(names));
        for (auto const& facility : spec.facilities) {
            if (!facility.api_script.empty())
                add(expand_page_script(facility.api_script, names));
        }
    }
    for (auto const& facility : spec.facilities) {
        for (auto const& script : facility.page_scripts)
            add(expand_page_script(script, names));
    }
}

void WebWindow::show() { gtk_widget_show(GTK_WIDGET(m_window)); }
void WebWindow::hide() { gtk_widget_hide(GTK_WIDGET(m_window)); }
void WebWindow::present() { gtk_window_present(m_window); }
bool WebWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(m_window)); }

Caller WebWindow::caller() const
{
    Caller caller;
    caller.url = m_document_uri;
    caller.window_label = m_spec.label;
    caller.webview_label = m_spec.label;
    g_autofree char* scheme = g_uri_parse_scheme(m_document_uri.c_str());
    caller.origin = scheme && g_ascii_strcasecmp(scheme, m_app.spec().asset_scheme.c_str()) == 0
        ? Caller::Origin::Local
        : Caller::Origin::Remote;
    return caller;
}

void WebWindow::add_listener(std::string const& event, std::uint64_t handler) { m_listeners[event].insert(handler); }

void WebWindow::remove_listener(std::string const& event, std::uint64_t handler)
{
    auto it = m_listeners.find(event);
    if (it == m_listeners.end())
        return;
    it->second.erase(handler);
    if (it->second.empty())
        m_listeners.erase(it);
}

bool WebWindow::listens(std::string const& event) const { return m_listeners.contains(event); }

void WebWindow::queue_event(std::string const& event, Json const& payload)
{
    m_event_batch += m_event_batch.empty() ? "[" : ",";
    m_event_batch += Json::array({ event, payload }).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void WebWindow::flush_events()
{
    if (m_event_batch.empty())
        return;
    m_event_batch += "]";
    // Sent without waiting for the previous delivery: pages receive bursts in order and at full speed.
    auto script = "__shell_deliver(" + Json(m_event_batch).dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
    m_event_batch.clear();
    std::string world(BRIDGE_WORLD);
    webkit_web_view_evaluate_javascript(
        m_view, script.c_str(), static_cast<gssize>(script.size()), world.c_str(), nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::after_events_delivered(std::function<void()> then)
{
    flush_events();
    // Evaluations run in the order sent, so this one finishes after every delivery before it.
    auto* held = new std::function<void()>(std::move(then));
    std::string world(BRIDGE_WORLD);
    webkit_web_view_evaluate_javascript(
        m_view, "0", -1, world.c_str(), nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) noexcept {
            std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
            // Finished, whatever the outcome: the value is only released.
            g_autoptr(JSCValue) value
                = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            (void)value;
            (*then)();
        },
        held);
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept
{
    auto* self = static_cast<WebWindow*>(data);
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    // A new document: its rights and its listeners start afresh.
    auto const* uri = webkit_web_view_get_uri(view);
    self->m_document_uri = uri ? uri : "";
    self->m_loaded_since_commit.clear();
    // A document restored from the back/forward cache brings its frames back without a navigation of theirs, so
    // what they are is unknown: an empty address stands for that, and it matches no origin.
    if (std::exchange(self->m_history_pending, false))
        self->m_loaded_since_commit.emplace_back();
    self->m_download_only.clear();
    self->m_listeners.clear();
    self->m_event_batch.clear();
    self->m_large_calls.clear();
}

// Whether the engine's own handling of this response is a download: an attachment, or a type it cannot show.
static bool becomes_download(WebKitResponsePolicyDecision* decision)
{
    if (!webkit_response_policy_decision_is_mime_type_supported(decision))
        return true;
    auto* response = webkit_response_policy_decision_get_response(decision);
    auto* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    char const* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (!disposition)
        return false;
    while (*disposition == ' ' || *disposition == '\t')
        ++disposition;
    return g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

gboolean WebWindow::on_decide_policy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) noexcept
{
    auto* self = static_cast<WebWindow*>(data);
    auto const& hooks = self->m_spec.hooks;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        auto* request = webkit_response_policy_decision_get_request(response);
        std::string url = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
        // A navigation let through as a download only that turns out to be a page instead: refused here, before
        // it commits. (A download never reaches this point.)
        bool refused = self->m_download_only.contains(url);
        // A response the engine would save instead of showing: who asked for it decides whether it may.
        if (!refused && hooks.download_response && becomes_download(response)) {
            auto starter = webkit_response_policy_decision_is_main_frame_main_resource(response)
                ? DownloadStarter::TopDocument
                : DownloadStarter::Frame;
            refused = !hooks.download_response(self->m_app, url, starter);
        }
        if (!refused)
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !hooks.navigation)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = webkit_navigation_action_get_request(action);
    std::string url = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD)
        self->m_history_pending = true;
    // Only a link with a `download` attribute turns such a navigation into a download; any other becomes a page
    // load, which the response decision above refuses.
    if (hooks.download_navigation && self->m_download_only.size() < MAX_REMEMBERED_NAVIGATIONS
        && hooks.download_navigation(self->m_app, url, self->m_document_uri, self->m_loaded_since_commit)) {
        self->m_download_only.insert(url);
        webkit_policy_decision_use(decision);
    } else if (hooks.navigation(self->m_app, url)) {
        // Past the limit, the last entry stands for "more": an empty address, which matches no origin.
        auto& loaded = self->m_loaded_since_commit;
        if (loaded.size() < MAX_REMEMBERED_NAVIGATIONS)
            loaded.push_back(url);
        else
            loaded.back().clear();
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) noexcept
{
    auto* self = static_cast<WebWindow*>(data);
    auto* request = webkit_navigation_action_get_request(action);
    std::string url = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    if (self->m_spec.hooks.new_window)
        self->m_spec.hooks.new_window(self->m_app, url);
    return nullptr;
}

// A JavaScript string's exact UTF-8 bytes, NULs included: the C-string form would end at the first NUL.
static std::string string_bytes(JSCValue* value)
{
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    auto const* data = bytes ? static_cast<char const*>(g_bytes_get_data(bytes, &size)) : nullptr;
    return data ? std::string(data, size) : std::string();
}

static bool is_bulk_member(AppSpec const& spec, std::string_view operation, std::string_view member)
{
    for (auto const& [bulk_operation, bulk_member] : spec.bulk_members) {
        if (bulk_operation == operation && bulk_member == member)
            return true;
    }
    return false;
}

// Reads the relay's message, {name, args} as JSON text or (for a large call) as an object, into the bridge's terms,
// under the same rules and limits for both forms. An object's text members are taken as they are; only its other
// members go through JSON, so a large file's Base64 is neither serialised nor parsed again.
static Result<CallMessage> call_message_from_script(JSCValue* message, AppSpec const& spec)
{
    if (jsc_value_is_string(message))
        return parse_call_message(string_bytes(message));
    if (!jsc_value_is_object(message) || jsc_value_is_array(message))
        return Error { "malformed call: the message is not a JSON object" };
    g_autoptr(JSCValue) name = jsc_value_object_get_property(message, "name");
    if (!jsc_value_is_string(name))
        return Error { "malformed call: the operation name must be a string" };
    auto name_text = string_bytes(name);
    g_autoptr(JSCValue) args = jsc_value_object_get_property(message, "args");
    if (!jsc_value_is_object(args) || jsc_value_is_array(args) || jsc_value_is_null(args))
        return Error { "malformed call: the arguments of " + name_text + " must be an object" };

    std::size_t size = name_text.size();
    Json object = Json::object();
    g_auto(GStrv) members = jsc_value_object_enumerate_properties(args);
    for (auto** member = members; member && *member; ++member) {
        // Member names come as C strings: one with a NUL comes cut short and names nothing, so it is left out as
        // the commands leave out a member they do not know.
        if (!jsc_value_object_has_property(args, *member))
            continue;
        std::string key(*member);
        size += key.size();
        g_autoptr(JSCValue) value = jsc_value_object_get_property(args, *member);
        if (jsc_value_is_string(value)) {
            auto text = string_bytes(value);
            if (!is_bulk_member(spec, name_text, key))
                size += text.size();
            if (size > MAX_CALL_BYTES)
                return Error { call_too_large_text() };
            object[key] = std::move(text);
            continue;
        }
        g_autofree char* json = jsc_value_to_json(value, 0);
        std::string_view json_text = json ? json : "null";
        size += json_text.size();
        if (size > MAX_CALL_BYTES)
            return Error { call_too_large_text() };
        // The member sits two levels down: in the arguments, in the message.
        auto parsed = parse_call_json(json_text, 2);
        if (parsed.is_error())
            return parsed.release_error();
        object[key] = parsed.release_value();
    }
    return CallMessage { std::move(name_text), std::move(object) };
}

// A whole number that a script value holds exactly, or nothing.
static std::optional<std::uint64_t> whole_number(JSCValue* value)
{
    if (!value || !jsc_value_is_number(value))
        return std::nullopt;
    double const number = jsc_value_to_double(value);
    if (!(number >= 0 && number <= 9007199254740991.0) || std::floor(number) != number)
        return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

// A member of the relay's message object, or null when the message is not an object.
static JSCValue* message_member(JSCValue* message, char const* name)
{
    if (!jsc_value_is_object(message) || jsc_value_is_array(message))
        return nullptr;
    return jsc_value_object_get_property(message, name);
}

// The member whose bytes the message says came ahead of it, or empty.
static std::string handed_over_member(JSCValue* message)
{
    if (!jsc_value_is_object(message) || jsc_value_is_array(message))
        return {};
    g_autoptr(JSCValue) member = jsc_value_object_get_property(message, "bulk");
    return jsc_value_is_string(member) ? string_bytes(member) : std::string();
}

gboolean WebWindow::on_bridge_message(
    WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) noexcept
{
    auto* self = static_cast<WebWindow*>(data);
    auto* app = &self->m_app;
    auto call_id = app->keep_reply(reply, jsc_value_get_context(message));
    auto const& spec = app->spec();
    if (g_autoptr(JSCValue) announced = message_member(message, "announce");
        announced && !jsc_value_is_undefined(announced)) {
        self->announce_large_call(message, call_id);
        return TRUE;
    }
    auto parsed = call_message_from_script(message, spec);
    if (parsed.is_error()) {
        app->send_reply(call_id, false, parsed.error().message);
        return TRUE;
    }
    auto call = parsed.release_value();

    // Bytes sent ahead belong to the call that names their ticket, and to no other; other calls, small ones of the
    // same operation included, may arrive between them and it. A call that names a ticket ends it, whether its
    // bytes came ahead or its text came in it after all.
    std::map<std::string, SealedFile, std::less<>> decoded;
    auto const member = handed_over_member(message);
    g_autoptr(JSCValue) ticket_value = message_member(message, "ticket");
    auto const ticket = whole_number(ticket_value);
    auto file = ticket ? self->m_large_calls.take(*ticket, call.name, member, std::chrono::steady_clock::now())
                       : std::nullopt;
    if (!member.empty()) {
        if (!file || !is_bulk_member(spec, call.name, member) || call.args.contains(member)) {
            app->send_reply(call_id, false, "malformed call: the text of a large member did not arrive whole");
            return TRUE;
        }
        decoded.emplace(member, std::move(*file));
    }

    // The responder may answer from any thread; it carries only the call's number to the main thread.
    Responder responder([app, call_id](bool fulfilled, Json value) {
        app->answer_in_order(
            [app, call_id, fulfilled, value = std::move(value)] { app->send_reply(call_id, fulfilled, value); });
    });
    Invocation invocation { std::move(call.name), std::move(call.args), self->caller(), std::move(responder),
        std::move(decoded) };
    try {
        self->m_app.dispatch(std::move(invocation));
    } catch (...) {
        // The responder, dropped on the way out, rejects the call.
    }
    return TRUE;
}

void WebWindow::announce_large_call(JSCValue* message, std::uint64_t reply)
{
    auto const& spec = m_app.spec();
    auto parsed = call_message_from_script(message, spec);
    if (parsed.is_error()) {
        m_app.send_reply(reply, false, parsed.error().message);
        return;
    }
    auto const& call = parsed.value();
    g_autoptr(JSCValue) member_value = jsc_value_object_get_property(message, "announce");
    auto const member = jsc_value_is_string(member_value) ? string_bytes(member_value) : std::string();
    if (!is_bulk_member(spec, call.name, member) || call.args.contains(member)) {
        m_app.send_reply(reply, false, "malformed call: the text of a large member did not arrive whole");
        return;
    }
    // The check that the call itself passes: a document that may not make the call hands over nothing at all.
    if (!m_app.may_call(call.name, caller())) {
        m_app.send_reply(reply, false, refused_text(call.name));
        return;
    }
    g_autoptr(JSCValue) size_value = jsc_value_object_get_property(message, "size");
    auto const size = whole_number(size_value);
    auto const ticket
        = size ? m_large_calls.announce(call.name, member, *size, std::chrono::steady_clock::now()) : std::nullopt;
    watch_large_calls();
    m_app.send_reply(reply, true, ticket ? Json(*ticket) : Json(nullptr));
}

void WebWindow::watch_large_calls()
{
    if (!m_large_calls.empty() && !m_large_calls_expiry)
        m_large_calls_expiry = g_timeout_add_seconds(LARGE_CALL_SWEEP_SECONDS, on_large_calls_expiry, this);
}

gboolean WebWindow::on_large_calls_expiry(gpointer data) noexcept
{
    auto* self = static_cast<WebWindow*>(data);
    self->m_large_calls.expire(std::chrono::steady_clock::now());
    if (!self->m_large_calls.empty())
        return G_SOURCE_CONTINUE;
    self->m_large_calls_expiry = 0;
    return G_SOURCE_REMOVE;
}

// The web process's module hands over a bulk member's bytes, decoded, as a sealed memory file ahead of its call,
// naming the ticket that the call's announcement got. The file is taken only as the announcement allows; anything
// else is closed unread, and the call it names finds no file. The answer tells the relay whether to send the call
// as taken care of, or with its text after all.
gboolean WebWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) noexcept
{
    auto* self = static_cast<WebWindow*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), BULK_FILE_MESSAGE) != 0)
        return FALSE;
    auto* parameters = webkit_user_message_get_parameters(message);
    auto* files = webkit_user_message_get_fd_list(message);
    bool taken = false;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) {
        guint64 ticket = 0;
        g_variant_get(parameters, "(t)", &ticket);
        Result<SealedFile> file = Error { "not one file" };
        if (files && g_unix_fd_list_get_length(files) == 1) {
            UniqueFd fd(g_unix_fd_list_get(files, 0, nullptr));
            if (fd.valid())
                file = SealedFile::adopt(std::move(fd));
        }
        taken = self->m_large_calls.offer(ticket, std::move(file), std::chrono::steady_clock::now())
            == LargeCallTable::Offer::Taken;
    }
    webkit_user_message_send_reply(message, webkit_user_message_new(BULK_FILE_MESSAGE, g_variant_new_boolean(taken)));
    return TRUE;
}

// A page's window.close(): the window closes as its close button would close it.
void WebWindow::on_close(WebKitWebView*, gpointer data) noexcept
{
    auto* self = static_cast<WebWindow*>(data);
    if (self->m_window)
        gtk_widget_destroy(GTK_WIDGET(self->m_window));
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) noexcept
{
    auto* self = static_cast<WebWindow*>(data);
    self->m_window = nullptr;
    self->m_app.window_destroyed(self);
}

}
