#include "platform/gtk/application.h"
#include "platform/bridge/page_scripts.h"
#include "platform/bridge/web_process_protocol.h"
#include "platform/gtk/desktop/desktop_services.h"
#include "platform/gtk/internal.h"
#include "platform/web_engine/download_outcome.h"

#include <glib-unix.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace platform::gtk {

GtkApp::GtkApp(AppSpec spec)
    : m_spec(std::move(spec))
    , m_queue([] { g_idle_add_full(G_PRIORITY_DEFAULT, on_main_queue, nullptr, nullptr); })
    , m_main_thread(std::this_thread::get_id())
{
}

GtkApp::~GtkApp() { m_windows.clear(); }

// The queue's waker cannot capture the application (it is built before the application has an address
// that outlives the constructor), so the one application of the process is reached through this pointer,
// which only the main thread reads and writes.
static GtkApp* s_app = nullptr;

gboolean GtkApp::on_main_queue(gpointer) noexcept
{
    if (!s_app)
        return G_SOURCE_REMOVE;
    s_app->m_queue.drain();
    s_app->flush_events();
    return G_SOURCE_REMOVE;
}

void GtkApp::flush_events()
{
    for (auto& window : m_windows)
        window->flush_events();
}

void GtkApp::answer_in_order(std::function<void()> answer)
{
    // Events are delivered from the main queue: an answer overtakes none that waits there.
    if (on_main_thread() && m_queue.idle()) {
        flush_events();
        answer();
        return;
    }
    post_to_main([this, answer = std::move(answer)] {
        flush_events();
        answer();
    });
}

void GtkApp::after_events_delivered(std::function<void()> then)
{
    struct Barrier {
        std::size_t remaining;
        std::function<void()> then;
        void arrive()
        {
            if (remaining == 0)
                return;
            if (--remaining == 0)
                then();
        }
        void give_up()
        {
            if (remaining == 0)
                return;
            remaining = 0;
            then();
        }
    };
    auto barrier = std::make_shared<Barrier>(Barrier { m_windows.size() + 1, std::move(then) });
    for (auto& window : m_windows)
        window->after_events_delivered([barrier] { barrier->arrive(); });
    // A page that does not answer (a busy or stuck web process) delays the caller by a bounded time only.
    auto* held = new std::shared_ptr<Barrier>(barrier);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 5000,
        [](gpointer data) noexcept -> gboolean {
            (*static_cast<std::shared_ptr<Barrier>*>(data))->give_up();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) noexcept { delete static_cast<std::shared_ptr<Barrier>*>(data); });
    barrier->arrive();
}

Result<void> GtkApp::start()
{
    s_app = this;
    m_tasks = std::make_unique<TaskRuntime>();

    set_up_web_context();
    handle_exit_signals();

    auto builtins = builtin_facilities();
    for (auto& facility : builtins)
        m_spec.facilities.insert(m_spec.facilities.begin(), std::move(facility));

    if (m_spec.setup) {
        if (auto result = m_spec.setup(*this); result.is_error())
            return result.release_error();
    }
    // Asked without waiting, once the first page is loading: a dark desktop reaches the pages when the portal answers.
    follow_desktop_color_scheme();
    return {};
}

int GtkApp::run()
{
    m_running = true;
    gtk_main();
    m_running = false;
    end_downloads();
    wait_for_exit_guards();
    return m_exit_status;
}

void GtkApp::handle_exit_signals()
{
    for (int signal_number : { SIGTERM, SIGHUP, SIGINT }) {
        g_unix_signal_add_full(
            G_PRIORITY_HIGH, signal_number,
            [](gpointer data) noexcept -> gboolean {
                auto* entry = static_cast<std::pair<GtkApp*, int>*>(data);
                // The conventional status of a process ended by the signal, reached by the normal way out.
                entry->first->exit(128 + entry->second);
                return G_SOURCE_CONTINUE;
            },
            new std::pair<GtkApp*, int>(this, signal_number),
            [](gpointer data) noexcept { delete static_cast<std::pair<GtkApp*, int>*>(data); });
    }
}

// What the shell knows of a download of the engine, kept on the download itself.
struct DownloadState {
    GtkApp* app;
    // A copy: the download may end after its window has gone.
    WebViewHooks hooks;
    std::string url {};
    std::optional<std::string> path {};
    bool failed { false };
    bool silent { false };
    // The network process created the file.
    bool created { false };
};

static DownloadState& download_state(WebKitDownload* download)
{
    return *static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "platform-download"));
}

// The longest the way out waits for downloads to reach their files; their names are removed either way.
constexpr guint DOWNLOAD_END_WAIT_MS = 2000;

void GtkApp::end_downloads()
{
    m_ending = true;
    if (m_downloads.empty())
        return;
    std::vector<GObjectPtr<WebKitDownload>> downloads;
    for (auto* download : m_downloads)
        downloads.emplace_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
    // Downloads are not cancelled on the way out: the engine's cancellation of a download can crash the program when
    // it crosses the download's own end. Each is left to run until its file exists (a download that asks for its
    // destination from now on is refused then), and its names are removed while the network process still writes:
    // the data goes to a file without a name, the final renaming finds nothing to rename, and the network process ends
    // with the program.
    bool expired = false;
    guint timer = g_timeout_add(
        DOWNLOAD_END_WAIT_MS,
        [](gpointer data) noexcept -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    auto settled = [this] {
        return std::all_of(m_downloads.begin(), m_downloads.end(),
            [](WebKitDownload* download) { return download_state(download).created; });
    };
    while (!settled() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(timer);
    for (auto& download : downloads) {
        char const* destination = webkit_download_get_destination(download.get());
        g_autofree char* path = destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
        if (!path)
            continue;
        g_unlink(path);
        g_autofree char* partial = g_strconcat(path, ".wkdownload", nullptr);
        g_unlink(partial);
    }
}

std::uint64_t GtkApp::keep_reply(WebKitScriptMessageReply* reply, JSCContext* context)
{
    auto call = next_id();
    m_replies.emplace(
        call, KeptReply { decltype(KeptReply::reply)(webkit_script_message_reply_ref(reply)), adopt_ref(context) });
    return call;
}

void GtkApp::send_reply(std::uint64_t call, bool fulfilled, Json const& value)
{
    auto kept = m_replies.extract(call);
    if (kept.empty())
        return;
    auto& [reply, context] = kept.mapped();
    Json message
        = fulfilled ? Json { { "ok", true }, { "value", value } } : Json { { "ok", false }, { "error", value } };
    auto text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    g_autoptr(JSCValue) result = jsc_value_new_string(context.get(), text.c_str());
    webkit_script_message_reply_return_value(reply.get(), result);
}

void GtkApp::post_to_main(std::function<void()> job) { m_queue.post(std::move(job)); }

Result<Window*> GtkApp::create_window(WindowSpec spec)
{
    if (web_window(spec.label))
        return Error { "a window labelled " + spec.label + " already exists" };
    auto window = std::make_unique<WebWindow>(*this, std::move(spec));
    if (!window->web_view())
        return Error { "the web view could not be created" };
    m_windows.push_back(std::move(window));
    return static_cast<Window*>(m_windows.back().get());
}

WebWindow* GtkApp::web_window(std::string_view label)
{
    for (auto& window : m_windows) {
        if (window->label() == label)
            return window.get();
    }
    return nullptr;
}

Window* GtkApp::window(std::string_view label) { return web_window(label); }

void GtkApp::window_destroyed(WebWindow* destroyed)
{
    for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
        if (it->get() != destroyed)
            continue;
        // The widget is already gone; the object goes at the next turn of the loop.
        post_to_main([owned = std::shared_ptr<WebWindow>(it->release())] {});
        m_windows.erase(it);
        break;
    }
    if (m_windows.empty())
        exit(0);
}

void GtkApp::emit(std::string event, Json payload)
{
    post_to_main([this, event = std::move(event), payload = std::move(payload)] { deliver(event, payload, {}); });
}

void GtkApp::emit_to(std::string target, std::string event, Json payload)
{
    post_to_main([this, target = std::move(target), event = std::move(event), payload = std::move(payload)] {
        deliver(event, payload, target);
    });
}

void GtkApp::deliver(std::string const& event, Json const& payload, std::optional<std::string> const& target)
{
    if (!target) {
        if (auto it = m_subscribers.find(event); it != m_subscribers.end()) {
            auto subscribers = it->second;
            for (auto& [id, callback] : subscribers)
                callback(payload);
        }
    }
    for (auto& window : m_windows) {
        if (target && window->label() != *target)
            continue;
        if (window->listens(event))
            window->queue_event(event, payload);
    }
}

std::uint64_t GtkApp::listen(std::string event, std::function<void(Json const&)> callback)
{
    auto id = next_id();
    m_subscribers[event].emplace_back(id, std::move(callback));
    return id;
}

void GtkApp::exit(int status)
{
    post_to_main([this, status] {
        m_exit_status = status;
        if (m_running)
            gtk_main_quit();
    });
}

void GtkApp::restart(std::function<void(Result<void> const&)> on_outcome)
{
    post_to_main([this, on_outcome = std::move(on_outcome)] {
        // A second request while the loop ends would start a second instance: it shares the first one's outcome.
        if (m_relaunched) {
            if (on_outcome)
                on_outcome({});
            return;
        }
        auto started = relaunch_detached();
        if (started.is_error()) {
            std::fprintf(stderr, "%s\n", started.error().message.c_str());
            std::fflush(stderr);
        } else {
            m_relaunched = true;
            m_exit_status = 0;
            if (m_running)
                gtk_main_quit();
        }
        if (on_outcome)
            on_outcome(started);
    });
}

void GtkApp::message_dialog(MessageDialogSpec spec, std::function<void(bool)> on_answer)
{
    // Shown once the pages have the events emitted before it, so that what the dialog follows from is already on
    // the page behind it.
    post_to_main([this, spec = std::move(spec), on_answer = std::move(on_answer)]() mutable {
        after_events_delivered([this, spec = std::move(spec), on_answer = std::move(on_answer)]() mutable {
            show_message_dialog(*this, spec, [this, on_answer = std::move(on_answer)](bool answer) mutable {
                m_tasks->spawn([on_answer = std::move(on_answer), answer] { on_answer(answer); });
            });
        });
    });
}

bool GtkApp::may_call(std::string const& operation, Caller const& caller) const
{
    return m_spec.access_check && m_spec.access_check(operation, caller);
}

void GtkApp::dispatch(Invocation call)
{
    if (!may_call(call.name, call.caller)) {
        call.responder.reject(refused_text(call.name));
        return;
    }
    auto colon = call.name.find(':');
    if (colon == std::string::npos) {
        if (!m_spec.command_handler || !m_spec.command_handler(*this, call))
            call.responder.reject(unknown_operation_text(call.name));
        return;
    }
    auto facility_name = std::string_view(call.name).substr(0, colon);
    auto operation_name = call.name.substr(colon + 1);
    for (auto& facility : m_spec.facilities) {
        if (facility.name != facility_name)
            continue;
        auto operation = facility.operations.find(operation_name);
        if (operation == facility.operations.end())
            break;
        operation->second(*this, call);
        return;
    }
    call.responder.reject(unknown_operation_text(call.name));
}

// The body length the download's response announced, when it is known and is the length of the file written.
static std::optional<std::uint64_t> announced_length(WebKitDownload* download)
{
    auto* response = webkit_download_get_response(download);
    if (!response)
        return std::nullopt;
    auto* headers = webkit_uri_response_get_http_headers(response);
    char const* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    return announced_download_length(webkit_uri_response_get_content_length(response), encoding ? encoding : "");
}

void GtkApp::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept
{
    auto* app = static_cast<GtkApp*>(data);
    // Downloads belong to the window whose web view started them; the shell has one.
    WebWindow* owner = nullptr;
    for (auto& window : app->m_windows) {
        if (window->web_view() == webkit_download_get_web_view(download))
            owner = window.get();
    }
    if (!owner)
        owner = app->m_windows.empty() ? nullptr : app->m_windows.front().get();
    if (!owner || app->m_ending) {
        webkit_download_cancel(download);
        return;
    }
    app->m_downloads.insert(WEBKIT_DOWNLOAD(g_object_ref(download)));
    auto* state = new DownloadState { app, owner->spec_hooks() };
    auto* request = webkit_download_get_request(download);
    state->url = request ? webkit_uri_request_get_uri(request) : "";
    g_object_set_data_full(G_OBJECT(download), "platform-download", state,
        [](gpointer p) noexcept { delete static_cast<DownloadState*>(p); });
    webkit_download_set_allow_overwrite(download, TRUE);

    g_signal_connect(download, "decide-destination",
        G_CALLBACK(+[](WebKitDownload* download, gchar* suggested, gpointer data) noexcept -> gboolean {
            auto* state = static_cast<DownloadState*>(data);
            if (!state->hooks.download_request || state->app->m_ending) {
                state->silent = true;
                webkit_download_cancel(download);
                return TRUE;
            }
            auto decision = state->hooks.download_request(*state->app, state->url, suggested ? suggested : "");
            if (decision.kind != DownloadDecision::Kind::Proceed) {
                state->silent = decision.kind == DownloadDecision::Kind::CancelSilently;
                webkit_download_cancel(download);
                return TRUE;
            }
            state->path = decision.path;
            g_autofree char* uri = g_filename_to_uri(decision.path.c_str(), nullptr, nullptr);
            if (!uri) {
                // The hook reserved the file; nothing will ever be written to it.
                ::unlink(decision.path.c_str());
                webkit_download_cancel(download);
                return TRUE;
            }
            webkit_download_set_destination(download, uri);
            return TRUE;
        }),
        state);
    g_signal_connect(download, "created-destination", G_CALLBACK(+[](WebKitDownload*, gchar*, gpointer data) noexcept {
        static_cast<DownloadState*>(data)->created = true;
    }),
        state);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer data) noexcept {
        static_cast<DownloadState*>(data)->failed = true;
    }),
        state);
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* download, gpointer data) noexcept {
        auto* state = static_cast<DownloadState*>(data);
        // Dropped last: the state lives on the download.
        GObjectPtr<WebKitDownload> held;
        if (state->app->m_downloads.erase(download) != 0)
            held.reset(download);
        auto outcome = download_outcome(announced_length(download), webkit_download_get_received_data_length(download),
            state->failed ? EngineVerdict::Failed : EngineVerdict::Finished);
        // A failed download leaves nothing under the name reserved for it, a partial file included.
        if (outcome == DownloadOutcome::Failed && state->path)
            g_unlink(state->path->c_str());
        if (state->silent || !state->hooks.download_finished)
            return;
        if (outcome == DownloadOutcome::Failed)
            state->hooks.download_finished(*state->app, state->url, std::nullopt, false);
        else
            state->hooks.download_finished(*state->app, state->url, state->path, true);
    }),
        state);
}

Result<int> run_application(AppSpec spec)
{
    if (!gtk_init_check(nullptr, nullptr))
        return Error { "não foi possível iniciar o GTK (nenhuma tela disponível)" };
    auto app = std::make_unique<GtkApp>(std::move(spec));
    auto role = claim_single_instance(app->spec().instance_id, [raw = app.get()] {
        if (raw->spec().second_start)
            raw->spec().second_start(*raw);
    });
    if (role == InstanceRole::Secondary)
        return 0;
    if (auto started = app->start(); started.is_error())
        return started.release_error();
    int status = app->run();
    // The process ends here; tearing the web engine down would only add work on the way out.
    (void)app.release();
    return status;
}

}
