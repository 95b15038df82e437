/*
 * Gives pages native dialogs and process control. Message boxes and file pickers are built in GTK,
 * and process operations exit or restart the app. Each dialog operation moves the call's Responder
 * out into heap state tied to the dialog's "response" signal, so the answer arrives later on the
 * main loop and that state is freed when the signal's closure goes away. The JavaScript strings
 * are carried by the facilities: they define api.dialog and api.process over the bridge, and
 * replace window.alert and window.confirm with calls to the same "dialog:message" operation.
 */
#include "platform/gtk/desktop/desktop_services.h"
#include "platform/gtk/desktop/facilities.h"
#include "platform/gtk/internal.h"

namespace platform::gtk {

// Dialogs sit over the main window only while it is visible; otherwise they have no parent.
static GtkWindow* parent_window(GtkApp& app)
{
    auto* window = app.web_window("main");
    return window && window->is_visible() ? window->gtk_window() : nullptr;
}

void show_message_dialog(GtkApp& app, MessageDialogSpec const& spec, std::function<void(bool)> on_answer)
{
    // Any kind other than Error or Warning is shown as information.
    GtkMessageType type = spec.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
        : spec.kind == MessageKind::Warning               ? GTK_MESSAGE_WARNING
                                                          : GTK_MESSAGE_INFO;
    auto* dialog = gtk_message_dialog_new(
        parent_window(app), GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s", spec.message.c_str());
    if (!spec.title.empty())
        gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    switch (spec.buttons) {
    case MessageButtons::Ok:
        gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
        break;
    case MessageButtons::OkCancel:
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Cancelar", GTK_RESPONSE_CANCEL, "OK", GTK_RESPONSE_OK, nullptr);
        break;
    case MessageButtons::YesNo:
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Não", GTK_RESPONSE_NO, "Sim", GTK_RESPONSE_YES, nullptr);
        break;
    case MessageButtons::Custom:
        // A custom cancel button appears only when a cancel label was given. The OK button is
        // always added, labelled "OK" when no label was given.
        if (!spec.cancel_label.empty())
            gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(
            GTK_DIALOG(dialog), spec.ok_label.empty() ? "OK" : spec.ok_label.c_str(), GTK_RESPONSE_OK);
        break;
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // The answer callback lives on the heap for as long as the signal connection. The
    // destroy-notify below deletes it when the closure is released.
    auto* callback = new std::function<void(bool)>(std::move(on_answer));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) noexcept {
            auto& answer = *static_cast<std::function<void(bool)>*>(data);
            // Only OK and Yes count as yes; Cancel, No and closing the box all answer false.
            bool affirmative = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
            // The dialog is destroyed before the answer is delivered.
            gtk_widget_destroy(GTK_WIDGET(dialog));
            answer(affirmative);
        }),
        callback, [](gpointer data, GClosure*) noexcept { delete static_cast<std::function<void(bool)>*>(data); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
}

// Builds the message box from the call's arguments; title and message default to empty strings.
static MessageDialogSpec message_spec(Invocation const& call)
{
    MessageDialogSpec spec;
    spec.title = call.args.value("title", std::string());
    spec.message = call.args.value("message", std::string());
    auto kind = call.args.value("kind", std::string("info"));
    // Unknown kinds, such as "question", fall back to Info.
    spec.kind = kind == "error" ? MessageKind::Error : kind == "warning" ? MessageKind::Warning : MessageKind::Info;
    auto buttons = call.args.find("buttons");
    if (buttons != call.args.end() && buttons->is_string()) {
        auto name = buttons->get<std::string>();
        // A string naming no known set, such as "Ok" or "Retry", gives a single OK button.
        spec.buttons = name == "OkCancel" ? MessageButtons::OkCancel
            : name == "YesNo"             ? MessageButtons::YesNo
                                          : MessageButtons::Ok;
    } else if (buttons != call.args.end() && buttons->is_object()) {
        spec.buttons = MessageButtons::Custom;
        spec.ok_label = buttons->value("ok", std::string("OK"));
        spec.cancel_label = buttons->value("cancel", std::string());
    }
    return spec;
}

static Json chosen_files(GtkFileChooser* chooser, bool multiple)
{
    // GTK hands over the list and each string; both are freed after each path is copied into the
    // JSON array.
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    Json paths = Json::array();
    for (GSList* item = files; item; item = item->next) {
        paths.push_back(static_cast<char*>(item->data));
        g_free(item->data);
    }
    g_slist_free(files);
    // Multiple selection always answers an array, which may be empty. Single selection answers the
    // first path, or null when none was chosen.
    if (multiple)
        return paths;
    return paths.empty() ? Json(nullptr) : paths.front();
}

static void run_picker(GtkApp& app, Invocation& call, GtkFileChooserAction action)
{
    // Saving always picks a single file, whatever "multiple" says.
    bool multiple = action == GTK_FILE_CHOOSER_ACTION_SAVE ? false : call.args.value("multiple", false);
    auto title = call.args.value("title", std::string());
    auto* chooser = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent_window(app), action,
        action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Salvar" : "Abrir", "Cancelar");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    // A directory path becomes the starting folder. For saving, a file path is split instead:
    // "/home/u/notes.txt" starts in "/home/u" if it exists and proposes "notes.txt". Opening with
    // a non-directory path ignores it.
    if (auto path = call.args.value("defaultPath", std::string()); !path.empty()) {
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.c_str());
        } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            g_autofree char* dir = g_path_get_dirname(path.c_str());
            g_autofree char* base = g_path_get_basename(path.c_str());
            if (g_file_test(dir, G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir);
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), base);
        }
    }
    struct Pending {
        Responder responder;
        bool multiple;
    };
    // The responder moves out of the call so that the response handler can answer after this
    // function returns.
    auto* pending = new Pending { std::move(call.responder), multiple };
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
            auto* pending = static_cast<Pending*>(data);
            // Cancelling or closing the picker resolves with null rather than rejecting.
            if (response == GTK_RESPONSE_ACCEPT)
                pending->responder.resolve(chosen_files(GTK_FILE_CHOOSER(dialog), pending->multiple));
            else
                pending->responder.resolve(nullptr);
            // This drops the reference from gtk_file_chooser_native_new. Pending is freed by the
            // destroy-notify once the connection goes away.
            g_object_unref(dialog);
        }),
        pending, [](gpointer data, GClosure*) noexcept { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// In the page, `ask` and `confirm` set default buttons that the caller's options may override. The
// message, placed last, always wins and is turned to a string, with undefined becoming "".
static constexpr std::string_view DIALOG_API_SCRIPT = R"JS((() => {
  const api = window.__API__, bridge = window.__BRIDGE__;
  if (!api || !bridge) return;
  const text = (v) => String(v === undefined ? '' : v);
  api.dialog = Object.freeze({
    message: (message, options = {}) => bridge.invoke('dialog:message', { ...options, message: text(message) }),
    ask: (message, options = {}) => bridge.invoke('dialog:message', { buttons: 'YesNo', ...options, message: text(message) }),
    confirm: (message, options = {}) => bridge.invoke('dialog:message', { buttons: 'OkCancel', ...options, message: text(message) }),
    open: (options = {}) => bridge.invoke('dialog:open', options),
    save: (options = {}) => bridge.invoke('dialog:save', options),
  });
})();
)JS";

// The replaced alert swallows failures. The replaced confirm resolves to true only for an
// affirmative answer, and to false on error.
static constexpr std::string_view ALERT_CONFIRM_SCRIPT = R"JS((() => {
  const bridge = window.__BRIDGE__;
  if (!bridge) return;
  const text = (v) => String(v === undefined ? '' : v);
  window.alert = (message) => { bridge.invoke('dialog:message', { message: text(message) }).catch(() => {}); };
  window.confirm = (message) => bridge.invoke('dialog:message', { message: text(message), buttons: 'OkCancel' })
    .then((answer) => answer === true, () => false);
})();
)JS";

Facility dialog_facility()
{
    // The facility carries the api.dialog script and the alert/confirm script for the page.
    Facility facility { "dialog", std::string(DIALOG_API_SCRIPT), { std::string(ALERT_CONFIRM_SCRIPT) }, {} };
    facility.operations["message"] = [](App& app, Invocation& call) {
        auto message = call.args.find("message");
        // The message must be a string; a missing member and a wrong type are rejected with
        // different texts.
        if (message == call.args.end() || !message->is_string())
            return call.responder.reject(argument_error_text(
                call.name, "message", message == call.args.end() ? "the member is missing" : "expected a string"));
        // std::function needs a copyable callable, so the moved-out Responder is shared rather
        // than held by value.
        auto responder = std::make_shared<Responder>(std::move(call.responder));
        show_message_dialog(
            static_cast<GtkApp&>(app), message_spec(call), [responder](bool answer) { responder->resolve(answer); });
    };
    facility.operations["open"] = [](App& app, Invocation& call) {
        // With "directory" true, the picker chooses a folder instead of files.
        bool directory = call.args.value("directory", false);
        run_picker(static_cast<GtkApp&>(app), call,
            directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
    };
    facility.operations["save"]
        = [](App& app, Invocation& call) { run_picker(static_cast<GtkApp&>(app), call, GTK_FILE_CHOOSER_ACTION_SAVE); };
    return facility;
}

static constexpr std::string_view PROCESS_API_SCRIPT = R"JS((() => {
  const api = window.__API__, bridge = window.__BRIDGE__;
  if (!api || !bridge) return;
  api.process = Object.freeze({
    exit: (code = 0) => bridge.invoke('process:exit', { code }),
    relaunch: () => bridge.invoke('process:restart', {}),
  });
})();
)JS";

Facility process_facility()
{
    Facility facility { "process", std::string(PROCESS_API_SCRIPT), {}, {} };
    facility.operations["exit"] = [](App& app, Invocation& call) {
        auto code = call.args.find("code");
        // Only JSON integers are accepted as exit codes; 1.5 or "1" is rejected.
        if (code == call.args.end() || !code->is_number_integer())
            return call.responder.reject(argument_error_text(
                call.name, "code", code == call.args.end() ? "the member is missing" : "expected an integer"));
        // The call is abandoned before exiting rather than resolved.
        call.responder.abandon();
        app.exit(static_cast<int>(code->get<std::int64_t>()));
    };
    facility.operations["restart"] = [](App& app, Invocation& call) {
        // Unanswered when the new instance runs (this process is ending); rejected with the reason otherwise.
        auto responder = std::make_shared<Responder>(std::move(call.responder));
        app.restart([responder](Result<void> const& started) {
            // A failed start rejects with its message; a successful one leaves the call
            // unanswered.
            if (started.is_error())
                responder->reject(started.error().message);
            else
                responder->abandon();
        });
    };
    return facility;
}

}
