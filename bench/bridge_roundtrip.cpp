// The shell's real page bridge, timed from the native side. The program is put together as the shell's main program
// is (the same facilities, access rules, command dispatcher, hooks and main window), except that the main window's
// start page is a benchmark page served from an asset table of its own, so that it counts as local. Calls named
// "bench_*" are the benchmark's own control messages; every other call goes through the shell's rules unchanged.
//
// Usage:
//   bench_bridge_roundtrip roundtrip [CALLS]   sequential app_version calls (default 2000): median and 99th percentile
//                                             of the time between successive arrivals on the native side
//   bench_bridge_roundtrip reachable           app_reachable once, then twice at the same time
//   bench_bridge_roundtrip save_download BYTES  save_download of BYTES random bytes whose Base64 the page holds ready
#include "bench_stats.h"

#include "lib/commands.h"
#include "lib/hooks.h"
#include "lib/probe.h"
#include "lib/settings.h"
#include "lib/shell.h"
#include "platform/desktop/opener_facility.h"
#include "platform/desktop/process.h"
#include "platform/gtk/application.h"
#include "platform/gtk/desktop/facilities.h"

#include <brotli/encode.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

// Shared by every mode: the bridge, a reveal like the boot page's, and a pause for the window to settle.
constexpr std::string_view PAGE_HEAD = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Lumbra</title>
</head><body style="background:#fff;color:#0a0a0a;font:28px sans-serif;display:grid;place-items:center;height:100vh;
margin:0"><div>Lumbra</div><script>
const bridge = window.__LUMBRA_BRIDGE__;
const settle = () => new Promise((resolve) => setTimeout(resolve, 500));
const control = (name, args = {}) => bridge.invoke(name, args);
async function reveal() {
  await bridge.invoke('event:emit', { event: 'shell-ready', payload: null });
  await settle();
}
)HTML";

constexpr std::string_view ROUNDTRIP_SCRIPT = R"JS(
(async () => {
  await reveal();
  const n = +(PARAMETER || 2000);
  for (let i = 0; i < 50; i++) await bridge.invoke('app_version');
  await control('bench_start');
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await bridge.invoke('app_version');
  await control('bench_done', { page_total_ms: performance.now() - t0 });
})();
)JS";

constexpr std::string_view REACHABLE_SCRIPT = R"JS(
(async () => {
  await reveal();
  const probe = () => bridge.invoke('app_reachable').then((v) => v, (e) => 'error: ' + e);
  let t0 = performance.now();
  const one = await probe();
  const one_ms = performance.now() - t0;
  t0 = performance.now();
  const two = await Promise.all([probe(), probe()]);
  const two_ms = performance.now() - t0;
  await control('bench_done', { one, one_ms, two, two_ms });
})();
)JS";

constexpr std::string_view SAVE_DOWNLOAD_SCRIPT = R"JS(
(async () => {
  await reveal();
  const size = +(PARAMETER || 67108864);
  const bytes = new Uint8Array(size);
  for (let at = 0; at < size; at += 65536)
    crypto.getRandomValues(bytes.subarray(at, Math.min(size, at + 65536)));
  const parts = [];
  const step = 3 * 16384;
  for (let at = 0; at < size; at += step)
    parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(at, Math.min(size, at + step)))));
  const content = parts.join('');
  const stringify_t0 = performance.now();
  JSON.stringify({ name: 'save_download', args: { filename: 'payload.bin', content } });
  const stringify_ms = performance.now() - stringify_t0;
  await control('bench_start', { text_length: content.length });
  const t0 = performance.now();
  const invoked_epoch_ms = performance.timeOrigin + t0;
  let path, error;
  try {
    path = await bridge.invoke('save_download', { filename: 'payload.bin', content });
  } catch (e) {
    error = String(e);
  }
  const page_ms = performance.now() - t0;
  const answered_epoch_ms = performance.timeOrigin + performance.now();
  await control('bench_done', { page_ms, path, error, stringify_ms, invoked_epoch_ms, answered_epoch_ms });
})();
)JS";

std::string page_for(std::string_view mode, std::string const& parameter)
{
    std::string page(PAGE_HEAD);
    std::string digits;
    for (char c : parameter) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    page += "const PARAMETER = '" + digits + "';\n";
    if (mode == "roundtrip")
        page += ROUNDTRIP_SCRIPT;
    else if (mode == "reachable")
        page += REACHABLE_SCRIPT;
    else
        page += SAVE_DOWNLOAD_SCRIPT;
    page += "</script></body></html>\n";
    return page;
}

// The benchmark page as the one entry of an asset table, compressed as the build compresses the boot page.
struct BenchAssets {
    std::vector<std::uint8_t> compressed;
    std::vector<platform::AssetEntry> entries;
    std::optional<platform::AssetTable> table;

    explicit BenchAssets(std::string const& page)
    {
        std::size_t size = BrotliEncoderMaxCompressedSize(page.size());
        compressed.resize(size);
        if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, page.size(),
                reinterpret_cast<std::uint8_t const*>(page.data()), &size, compressed.data())) {
            std::fprintf(stderr, "bench: brotli failed\n");
            std::exit(1);
        }
        compressed.resize(size);
        entries.push_back({ "/index.html", "text/html", compressed, page.size(), "" });
        table.emplace(std::span<platform::AssetEntry const>(entries));
    }
};

// As the shell's main program does: the settings record is built on a thread with an 8 MiB stack.
lumbra::ShellSettings build_settings_on_large_stack(std::vector<std::string> scripts)
{
    struct Job {
        std::vector<std::string> scripts;
        std::optional<lumbra::ShellSettings> settings;
    } job { std::move(scripts), std::nullopt };
    pthread_attr_t attributes;
    pthread_t thread;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    if (pthread_create(
            &thread, &attributes,
            [](void* data) -> void* {
                auto* job = static_cast<Job*>(data);
                job->settings = lumbra::build_settings(std::move(job->scripts));
                return nullptr;
            },
            &job)
        != 0) {
        std::fprintf(stderr, "bench: no settings thread\n");
        std::exit(1);
    }
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    return std::move(*job.settings);
}

// What the benchmark records on the native side.
struct Record {
    std::string mode;
    std::vector<std::int64_t> arrivals; // app_version arrivals after bench_start
    bool counting { false };
    long baseline_rss_kib { 0 };
    // The web engine's processes at bench_start, with their resident sizes then (their peaks are reset there).
    std::vector<std::pair<int, long>> children;
    std::int64_t save_arrival_ns { 0 };
    std::int64_t save_answered_ns { 0 };
    bool save_inline { false };
    // Wall-clock stamps (milliseconds since the epoch) to line up with the page's: the bridge message's arrival in
    // this process, before the shell's handler runs, and the handler's start and end.
    double message_arrival_epoch_ms { 0 };
    double save_arrival_epoch_ms { 0 };
    double save_message_epoch_ms { 0 };
    double save_answered_epoch_ms { 0 };
};

Record* g_record = nullptr;

double epoch_ms()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs before the shell's handler for every script message with reply: stamps the arrival (of the call itself
// when a large call's content came ahead of it in chunks).
gboolean on_any_message(GSignalInvocationHint*, guint, GValue const*, gpointer)
{
    g_record->message_arrival_epoch_ms = epoch_ms();
    return TRUE;
}

void finish(Record const& record, platform::Json const& page)
{
    if (record.mode == "roundtrip") {
        auto gaps = bench::gaps_ms(record.arrivals);
        double total = 0;
        for (auto gap : gaps)
            total += gap;
        std::printf("bridge_roundtrip calls=%zu median_ms=%.4f p99_ms=%.4f mean_ms=%.4f page_total_ms=%.1f\n",
            record.arrivals.size(), bench::percentile(gaps, 0.5), bench::percentile(gaps, 0.99),
            gaps.empty() ? 0.0 : total / static_cast<double>(gaps.size()), page.value("page_total_ms", 0.0));
        bench::print_tail("bridge_roundtrip", gaps);
    } else if (record.mode == "reachable") {
        std::printf("bridge_reachable one=%s one_ms=%.0f two=%s two_ms=%.0f\n",
            page.value("one", platform::Json()).dump().c_str(), page.value("one_ms", 0.0),
            page.value("two", platform::Json()).dump().c_str(), page.value("two_ms", 0.0));
    } else {
        auto peak = bench::status_kib("VmHWM").value_or(0);
        // Each process's own peak: their sum bounds the peak of all of them together from above.
        long children_extra = 0;
        for (auto const& [pid, baseline] : record.children)
            children_extra += bench::status_kib("VmHWM", pid).value_or(baseline) - baseline;
        double invoked = page.value("invoked_epoch_ms", 0.0);
        double answered = page.value("answered_epoch_ms", 0.0);
        std::printf("bridge_save_download_stages page_stringify_ms=%.0f invoke_to_ui_arrival_ms=%.0f "
                    "ui_arrival_to_dispatch_ms=%.0f dispatch_to_answer_ms=%.0f answer_to_page_ms=%.0f\n",
            page.value("stringify_ms", 0.0), record.save_message_epoch_ms - invoked,
            record.save_arrival_epoch_ms - record.save_message_epoch_ms,
            record.save_answered_epoch_ms - record.save_arrival_epoch_ms, answered - record.save_answered_epoch_ms);
        std::printf("bridge_save_download page_ms=%.1f native_ms=%.1f inline=%d baseline_rss_kib=%ld peak_hwm_kib=%ld "
                    "extra_kib=%ld children_extra_kib=%ld children=%zu path=%s error=%s\n",
            page.value("page_ms", 0.0), static_cast<double>(record.save_answered_ns - record.save_arrival_ns) / 1e6,
            record.save_inline ? 1 : 0, record.baseline_rss_kib, peak, peak - record.baseline_rss_kib, children_extra,
            record.children.size(), page.value("path", platform::Json()).dump().c_str(),
            page.value("error", platform::Json()).dump().c_str());
    }
    std::fflush(stdout);
}

}

int main(int argc, char** argv)
{
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "0", 1);
    setenv("WEBKIT_FORCE_COMPOSITING_MODE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    platform::set_program_arguments(argc, argv);

    Record record;
    record.mode = argc > 1 ? argv[1] : "roundtrip";
    if (record.mode != "roundtrip" && record.mode != "reachable" && record.mode != "save_download") {
        std::fprintf(stderr, "usage: %s roundtrip [CALLS] | reachable | save_download BYTES\n", argv[0]);
        return 2;
    }
    std::string hash = argc > 2 ? argv[2] : "";
    if (record.mode == "roundtrip" && !hash.empty())
        record.arrivals.reserve(static_cast<std::size_t>(std::atol(hash.c_str())) + 1);

    auto const policy = lumbra::build_web_policy();
    std::vector<platform::Facility> facilities;
    facilities.push_back(platform::opener_facility(
        [&policy](std::string_view url) { return lumbra::opener_scope_allows(policy.grants.scopes.opener, url); }));
    facilities.push_back(platform::gtk::process_facility());
    facilities.push_back(platform::gtk::dialog_facility());
    std::vector<std::string> api_scripts;
    for (auto name : { "dialog", "opener", "process", "updater" }) {
        for (auto const& facility : facilities) {
            if (facility.name == name)
                api_scripts.push_back(facility.api_script);
        }
    }
    auto settings = build_settings_on_large_stack(std::move(api_scripts));
    BenchAssets assets(page_for(record.mode, hash));
    settings.assets = &*assets.table;

    lumbra::CommandServices services;
    services.probe_reachable = lumbra::probe_reachable;
    services.save_download = lumbra::save_download_command;

    platform::AppSpec spec;
    spec.info = { settings.product_name, settings.version, settings.identifier, "" };
    spec.script_names = { "__LUMBRA_BRIDGE__", "__LUMBRA__" };
    spec.expose_page_api = settings.expose_page_api;
    spec.assets = settings.assets;
    spec.asset_scheme = std::string(lumbra::ASSET_SCHEME);
    spec.storage_name = settings.package_name;
    spec.facilities = std::move(facilities);
    spec.bulk_members = { { "save_download", "content" } };
    // The shell's web-process module, as the program finds it beside itself.
    spec.web_extensions_dir = BENCH_WEB_EXTENSIONS_DIR;
    spec.access_check = [&policy](std::string_view operation, platform::Caller const& caller) {
        return operation.starts_with("bench_") || lumbra::page_call_allowed(policy, operation, caller);
    };
    spec.command_handler = [&services, &record](platform::App& app, platform::Invocation& call) {
        auto stamp = bench::now_ns();
        if (call.name == "app_version") {
            if (record.counting)
                record.arrivals.push_back(stamp);
        } else if (call.name == "save_download") {
            record.save_arrival_ns = stamp;
            record.save_arrival_epoch_ms = epoch_ms();
            record.save_message_epoch_ms = record.message_arrival_epoch_ms;
            bool handled = lumbra::handle_app_command(services, app, call);
            record.save_answered_ns = bench::now_ns();
            record.save_answered_epoch_ms = epoch_ms();
            record.save_inline = call.responder.answered();
            return handled;
        } else if (call.name == "bench_start") {
            record.arrivals.clear();
            record.counting = true;
            if (record.mode == "save_download") {
                bench::reset_peak_rss();
                record.baseline_rss_kib = bench::status_kib("VmRSS").value_or(0);
                record.children.clear();
                for (int pid : bench::descendants()) {
                    bench::reset_peak_rss(pid);
                    record.children.emplace_back(pid, bench::status_kib("VmRSS", pid).value_or(0));
                }
            }
            call.responder.resolve(nullptr);
            return true;
        } else if (call.name == "bench_done") {
            record.counting = false;
            finish(record, call.args);
            call.responder.resolve(nullptr);
            app.exit(0);
            return true;
        }
        return lumbra::handle_app_command(services, app, call);
    };
    g_record = &record;
    spec.setup = [&settings, &policy](platform::App& app) {
        g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER));
        g_signal_add_emission_hook(
            g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER), 0, on_any_message,
            nullptr, nullptr);
        lumbra::ShellHooks hooks;
        hooks.web_view = lumbra::web_view_hooks(policy);
        return lumbra::setup_shell(app, settings, hooks);
    };
    auto status = platform::gtk::run_application(std::move(spec));
    if (status.is_error()) {
        std::fprintf(stderr, "bench: %s\n", status.error().message.c_str());
        return 1;
    }
    std::fflush(stdout);
    std::_Exit(status.value());
}
