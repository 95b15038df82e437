// Loaded by the web engine into each web process. Gives the bridge's relay a way to hand the shell a large Base64
// member's bytes: the relay passes the text piece by piece as ASCII bytes, this module decodes the pieces into a
// memory file and sends the shell the sealed file, so that the bytes cross between the processes without a copy.
#include "platform/bridge/sealed_bytes.h"
#include "platform/bridge/web_process_protocol.h"

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string_view>

namespace {

using platform::SealedBase64Writer;

// One per document's bridge world: the page to send through, and the text being decoded.
struct BulkState {
    GWeakRef page;
    SealedBase64Writer writer;

    explicit BulkState(WebKitWebPage* web_page) { g_weak_ref_init(&page, web_page); }
    ~BulkState() { g_weak_ref_clear(&page); }
    BulkState(BulkState const&) = delete;
    BulkState& operator=(BulkState const&) = delete;
};

using SharedState = std::shared_ptr<BulkState>;

// add(bytes: Uint8Array, first: boolean, last: boolean) → boolean: a first piece starts a new text; false refuses
// the text, and forgets what came of it.
gboolean on_add(JSCValue* bytes, gboolean first, gboolean last, gpointer data) noexcept
{
    auto& state = **static_cast<SharedState*>(data);
    if (first)
        state.writer.clear();
    if (!jsc_value_is_typed_array(bytes) || jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8) {
        state.writer.clear();
        return FALSE;
    }
    gsize size = 0;
    auto const* text = static_cast<char const*>(jsc_value_typed_array_get_data(bytes, &size));
    return state.writer.add(std::string_view(text ? text : "", text ? size : 0), last).is_error() ? FALSE : TRUE;
}

void on_file_answered(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    g_autoptr(JSCValue) done = static_cast<JSCValue*>(data);
    g_autoptr(WebKitUserMessage) answer
        = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    auto* parameters = answer ? webkit_user_message_get_parameters(answer) : nullptr;
    bool const taken = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN)
        && g_variant_get_boolean(parameters);
    // Whatever done() returns is only released.
    g_autoptr(JSCValue) returned = jsc_value_function_call(done, G_TYPE_BOOLEAN, taken, G_TYPE_NONE);
    (void)returned;
}

// finish(ticket: number, done: function) → boolean: sends the decoded bytes to the shell for the call that got the
// ticket, and calls done(taken) once the shell has answered; false, and no call, when there is nothing complete to
// send.
gboolean on_finish(JSCValue* ticket, JSCValue* done, gpointer data) noexcept
{
    auto& state = **static_cast<SharedState*>(data);
    auto file = state.writer.finish();
    g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&state.page));
    if (file.is_error() || !page || !jsc_value_is_number(ticket) || !jsc_value_is_function(done))
        return FALSE;
    double const number = jsc_value_to_double(ticket);
    if (!(number >= 0 && number <= 9007199254740991.0) || number != static_cast<double>(static_cast<guint64>(number)))
        return FALSE;
    int fd = file.value().release();
    g_autoptr(GUnixFDList) files = g_unix_fd_list_new_from_array(&fd, 1);
    auto* message = webkit_user_message_new_with_fd_list(
        platform::BULK_FILE_MESSAGE, g_variant_new("(t)", static_cast<guint64>(number)), files);
    webkit_web_page_send_message_to_view(page, message, nullptr, on_file_answered, g_object_ref(done));
    return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto state = std::make_shared<BulkState>(page);
    auto release = [](gpointer data) noexcept { delete static_cast<SharedState*>(data); };
    g_autoptr(JSCValue) add = jsc_value_new_function(context, "add", G_CALLBACK(on_add), new SharedState(state),
        release, G_TYPE_BOOLEAN, 3, JSC_TYPE_VALUE, G_TYPE_BOOLEAN, G_TYPE_BOOLEAN);
    g_autoptr(JSCValue) finish = jsc_value_new_function(context, "finish", G_CALLBACK(on_finish),
        new SharedState(state), release, G_TYPE_BOOLEAN, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    g_autoptr(JSCValue) native = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_set_property(native, "add", add);
    jsc_value_object_set_property(native, "finish", finish);
    jsc_context_set_value(context, platform::BULK_NATIVE_NAME, native);
}

}

// The shell's data: (world name, protocol version).
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant const* data)
{
    auto* parameters = const_cast<GVariant*>(data);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(su)")))
        return;
    char const* world_name = nullptr;
    guint32 protocol = 0;
    g_variant_get(parameters, "(&su)", &world_name, &protocol);
    if (protocol != platform::WEB_EXTENSION_PROTOCOL)
        return;
    // A world of the same name is the one the shell's scripts run in.
    auto* world = webkit_script_world_new_with_name(world_name);
    g_signal_connect(world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
    g_object_set_data_full(G_OBJECT(extension), "bridge-world", world, g_object_unref);
}
