#pragma once

#include "platform/app.h"
#include "platform/bridge/large_calls.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/tasks/main_queue.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>

namespace platform::gtk {

class GtkApp;

// The native window with its web view, the page bridge's native end and the web view's hooks.
class WebWindow final : public Window {
public:
    WebWindow(GtkApp&, WindowSpec);
    ~WebWindow() override;

    std::string const& label() const override { return m_spec.label; }
    void show() override;
    void hide() override;
    void present() override;
    bool is_visible() const override;

    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_view; }
    Caller caller() const;
    WebViewHooks const& spec_hooks() const { return m_spec.hooks; }
    GtkApp& app() const { return m_app; }

    // Page listeners of the document shown now; forgotten when another document is committed.
    void add_listener(std::string const& event, std::uint64_t handler);
    void remove_listener(std::string const& event, std::uint64_t handler);
    bool listens(std::string const& event) const;
    void queue_event(std::string const& event, Json const& payload);
    void flush_events();
    // Sends the queued events and calls `then` once the page has run every delivery sent so far (or could not).
    void after_events_delivered(std::function<void()> then);

private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer) noexcept;
    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer) noexcept;
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept;
    static gboolean on_bridge_message(
        WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) noexcept;
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer) noexcept;
    static gboolean on_large_calls_expiry(gpointer) noexcept;
    static void on_close(WebKitWebView*, gpointer) noexcept;
    static void on_destroy(GtkWidget*, gpointer) noexcept;

    void install_scripts(WebKitUserContentManager*);
    // The relay announces a large call of the document shown now: answers the ticket that its memory file and
    // then the call itself name, null when no more may wait (the call then carries its text), or rejects it as the
    // call itself would be rejected.
    void announce_large_call(JSCValue* message, std::uint64_t reply);
    void watch_large_calls();

    GtkApp& m_app;
    WindowSpec m_spec;
    GtkWindow* m_window { nullptr };
    WebKitWebView* m_view { nullptr };
    GObjectPtr<GObject> m_view_ref;
    GObjectPtr<WebKitUserContentManager> m_content;
    std::string m_document_uri;
    // Since the document was committed: the navigations let through, and those let through as downloads only.
    std::vector<std::string> m_loaded_since_commit;
    // A history navigation was let through since the last commit: the next document may come back from the
    // back/forward cache with frames that load nothing anew.
    bool m_history_pending { false };
    std::set<std::string> m_download_only;
    std::map<std::string, std::set<std::uint64_t>> m_listeners;
    std::string m_event_batch; // a JSON array under construction, empty when nothing waits
    // Large calls of the document shown now that wait for their memory file or for the call itself.
    LargeCallTable m_large_calls;
    guint m_large_calls_expiry { 0 }; // the source that drops what waits past its time; 0 while nothing waits
};

class GtkApp final : public App {
public:
    explicit GtkApp(AppSpec);
    ~GtkApp() override;

    Result<void> start();
    int run();

    AppInfo const& info() const override { return m_spec.info; }
    TaskRuntime& tasks() override { return *m_tasks; }
    bool on_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }
    void post_to_main(std::function<void()>) override;
    Result<Window*> create_window(WindowSpec) override;
    Window* window(std::string_view label) override;
    void emit(std::string event, Json payload) override;
    void emit_to(std::string target, std::string event, Json payload) override;
    std::uint64_t listen(std::string event, std::function<void(Json const&)>) override;
    void exit(int status) override;
    void restart(std::function<void(Result<void> const&)> on_outcome) override;
    void message_dialog(MessageDialogSpec, std::function<void(bool)> on_answer) override;

    AppSpec const& spec() const { return m_spec; }
    WebKitWebContext* web_context() const { return m_context.get(); }
    // Keeps a page call's reply until it is answered and returns the call's number; main thread only. The answer
    // is made in `context`, the script context its message came in: the engine reads it with its own, and a value
    // of another context (another virtual machine) corrupts the engine's heap.
    std::uint64_t keep_reply(WebKitScriptMessageReply*, JSCContext* context);
    // Answers a kept reply, {ok, value} or {ok, error} as JSON text, and lets it go; main thread only.
    void send_reply(std::uint64_t call, bool fulfilled, Json const& value);
    WebWindow* web_window(std::string_view label);
    std::uint64_t next_id() { return ++m_last_id; }
    void window_destroyed(WebWindow*);
    // Whether the access rules let this caller make this call.
    bool may_call(std::string const& operation, Caller const&) const;
    // Runs one page call: access check, then the facility or the program's command handler.
    void dispatch(Invocation);
    // Sends a page its answer after every event emitted before it, so that the page has them first: at once when
    // nothing waits for the main thread, otherwise behind what waits. Any thread.
    void answer_in_order(std::function<void()> answer);

private:
    void set_up_web_context();
    static gboolean on_main_queue(gpointer) noexcept;
    static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer) noexcept;
    // On the way out: cancels the downloads in progress, waits a bounded time for them to end, and removes what they
    // wrote (the reserved name and the engine's partial file beside it).
    void end_downloads();
    // SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, Ctrl+C) end the program the normal way.
    void handle_exit_signals();
    void deliver(std::string const& event, Json const& payload, std::optional<std::string> const& target);
    void flush_events();
    // Calls `then` once every page has run the event deliveries sent so far, or after a bounded wait.
    void after_events_delivered(std::function<void()> then);

    AppSpec m_spec;
    std::unique_ptr<TaskRuntime> m_tasks;
    MainQueue m_queue;
    std::thread::id m_main_thread;
    GObjectPtr<WebKitWebContext> m_context;
    // Replies and what they hold stay on the main thread, whichever thread answers the call.
    struct KeptReply {
        Handle<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
        GObjectPtr<JSCContext> context;
    };
    std::unordered_map<std::uint64_t, KeptReply> m_replies;
    std::vector<std::unique_ptr<WebWindow>> m_windows;
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::function<void(Json const&)>>>> m_subscribers;
    std::uint64_t m_last_id { 0 };
    int m_exit_status { 0 };
    bool m_relaunched { false };
    bool m_running { false };
    // Downloads that have started and not finished, each held by a reference; once the main loop has ended no new
    // one gets a destination.
    std::set<WebKitDownload*> m_downloads;
    bool m_ending { false };
};

// Recovers the window's web view from a dead web process and from failed loads through its hooks.
void connect_web_view_recovery(WebWindow&);

// Built-in facilities of the platform: events, windows, web views, application information, paths.
std::vector<Facility> builtin_facilities();

}
