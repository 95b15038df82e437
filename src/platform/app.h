#pragma once

#include "platform/assets/asset_table.h"
#include "platform/bridge/invocation.h"
#include "platform/bridge/page_scripts.h"
#include "platform/desktop/process.h"
#include "platform/tasks/task_runtime.h"
#include "platform/values/result.h"
#include "platform/web_engine/web_view_events.h"

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

class App;

// Which document a download the web engine is about to start comes from: the top-level document's own navigation, or
// a frame's.
enum class DownloadStarter {
    TopDocument,
    Frame,
};

struct DownloadDecision {
    enum class Kind {
        Proceed, // save to the path (absolute); a file there is the hook's reservation, removed if it goes unused
        CancelSilently, // cancel; no finish is reported
        Fail, // cancel and report the download as failed
    };
    Kind kind { Kind::CancelSilently };
    std::string path;
};

// What the shell decides about the web view's traffic. Every hook runs on the main thread.
struct WebViewHooks {
    // true: the navigation proceeds.
    std::function<bool(App&, std::string const& url)> navigation;
    // Requests for a new window; none is ever created.
    std::function<void(App&, std::string const& url)> new_window;
    // Where a download goes; the suggested name is the one the web engine proposes.
    std::function<DownloadDecision(App&, std::string const& url, std::string const& suggested_name)> download_request;
    std::function<void(App&, std::string const& url, std::optional<std::string> const& path, bool success)>
        download_finished;
    // The web process ended: the address to load in a new one, or nothing to leave the view as it is.
    std::function<std::optional<std::string>(App&, WebProcessEnd)> web_process_ended;
    // A load of the main frame failed: the address to show instead, or nothing for the engine's own handling.
    std::function<std::optional<std::string>(App&, std::string const& url, LoadFailure)> load_failed;
    // A navigation to `url` made while `document_url` is the top-level document, after the navigations
    // `loaded_since` (their addresses, frames' among them) were let through since that document was committed:
    // true lets it through as a download only (were it to turn out a page, it is refused); false leaves it to the
    // navigation hook.
    std::function<bool(
        App&, std::string const& url, std::string const& document_url, std::vector<std::string> const& loaded_since)>
        download_navigation;
    // A response to `url` that the web engine would save as a download (an attachment, or a type it cannot show):
    // true lets the download start; false refuses it before anything is written or reported.
    std::function<bool(App&, std::string const& url, DownloadStarter)> download_response;
};

struct WindowSpec {
    std::string label;
    std::string title;
    int width { 800 };
    int height { 600 };
    int min_width { 0 };
    int min_height { 0 };
    bool visible { true };
    bool centered { true };
    std::string start_asset { "/index.html" };
    std::span<std::uint8_t const> icon_rgba; // square, 8-bit RGBA, rows top to bottom
    int icon_size { 0 };
    WebViewHooks hooks;
};

// The native window. Main thread only.
class Window {
public:
    virtual ~Window() = default;
    virtual std::string const& label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // Gives focus, raises, and brings the window back from a minimised state.
    virtual void present() = 0;
    virtual bool is_visible() const = 0;
};

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo, Custom };

struct MessageDialogSpec {
    std::string title;
    std::string message;
    MessageKind kind { MessageKind::Info };
    MessageButtons buttons { MessageButtons::Ok };
    std::string ok_label; // Custom only: the affirmative button
    std::string cancel_label; // Custom only: the dismissing button (none when empty)
};

// A facility: a group of page operations named "<name>:<operation>", with the scripts it adds to pages.
struct Facility {
    using Operation = std::function<void(App&, Invocation&)>;
    std::string name;
    // Added to the public page API when it is exposed (may use __BRIDGE__ and __API__ placeholders).
    std::string api_script;
    // Always added to the top-level document of every page (may use the same placeholders).
    std::vector<std::string> page_scripts;
    std::unordered_map<std::string, Operation> operations;
};

struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
    std::string bundle_type;
};

struct AppSpec {
    AppInfo info;
    PageScriptNames script_names;
    bool expose_page_api { true };
    AssetTable const* assets { nullptr };
    std::string asset_scheme { "app" };
    std::string storage_name; // folder name for persistent browsing data under the XDG data and cache homes
    std::vector<Facility> facilities;
    // Runs before any dispatch; false refuses the call.
    std::function<bool(std::string_view operation, Caller const&)> access_check;
    // Program commands (names without ":"); false when the name is not one of them.
    std::function<bool(App&, Invocation&)> command_handler;
    std::function<Result<void>(App&)> setup;
    // Base64 text members that a call may carry beyond MAX_CALL_BYTES, as (operation, member): a file's content.
    // Read them with take_base64_argument: they may arrive already decoded.
    BulkMembers bulk_members;
    // The folder of the module that the web processes load to take large members over as files; empty for none,
    // and then such members travel as text.
    std::string web_extensions_dir;
    // One instance per user session: a valid application identifier claims it on the session bus; empty for none.
    std::string instance_id;
    // Main thread: a later start of the program asked this instance to come forward, and then ended.
    std::function<void(App&)> second_start;
    // Main thread, before the first web process: the web processes run without the web engine's sandbox, for
    // this reason (one line).
    std::function<void(std::string const& reason)> web_sandbox_unavailable;
    // Whether a top-level document at this address may show notifications and read the clipboard without a prompt;
    // frames of another origin never may, and the camera, the microphone, the screen and the location are always
    // refused. Null: no page may. Main thread.
    std::function<bool(std::string_view url)> desktop_services_allowed;
    // Origins ("https://host") whose pages find notifications granted from their first load.
    std::vector<std::string> notification_origins;
};

class App {
public:
    virtual ~App() = default;

    virtual AppInfo const& info() const = 0;
    virtual TaskRuntime& tasks() = 0;
    virtual bool on_main_thread() const = 0;
    // Queues the job for the main thread, in the order posted; any thread.
    virtual void post_to_main(std::function<void()>) = 0;

    virtual Result<Window*> create_window(WindowSpec) = 0; // main thread
    virtual Window* window(std::string_view label) = 0; // main thread

    // Events, from any thread, delivered in the order emitted: to the shell's subscribers and to every page
    // listener (emit), or to the page listeners of one window (emit_to).
    virtual void emit(std::string event, Json payload) = 0;
    virtual void emit_to(std::string target, std::string event, Json payload) = 0;
    // Subscribes on the main thread; the callback runs there for every later emission of the event.
    virtual std::uint64_t listen(std::string event, std::function<void(Json const&)>) = 0;

    // Ends the main loop; the process exits with the status. Any thread.
    virtual void exit(int status) = 0;
    // Starts the program again (relaunch_detached) and, once the new process runs, ends the main loop normally
    // with status 0. When it cannot be started, the reason goes to standard error as one line and the program
    // carries on. Either outcome is then handed to `on_outcome` on the main thread. Any thread.
    virtual void restart(std::function<void(Result<void> const&)> on_outcome = {}) = 0;

    // Shows a message dialog without waiting; the answer (true for the affirmative button) arrives later on a
    // thread of its own. Any thread.
    virtual void message_dialog(MessageDialogSpec, std::function<void(bool)> on_answer) = 0;

    // Runs the function on the main thread and waits for its result; runs it directly when already there.
    template <typename F> auto run_on_main(F&& function) -> std::invoke_result_t<F>
    {
        if (on_main_thread())
            return function();
        using R = std::invoke_result_t<F>;
        std::promise<R> promise;
        auto future = promise.get_future();
        post_to_main([&] {
            if constexpr (std::is_void_v<R>) {
                function();
                promise.set_value();
            } else {
                promise.set_value(function());
            }
        });
        return future.get();
    }
};

}
