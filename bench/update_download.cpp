// The update download as the shell runs it: lumbra::updater::download_update on a thread of its own, one progress
// event per chunk posted to the main loop through platform::MainQueue (woken with g_idle_add, as the shell's
// application does), while the main loop runs a 1 ms timeout and records the longest gap between its ticks.
//
// Usage: bench_update_download URL SIGNATURE_FILE PUBLIC_KEY_FILE
//   SIGNATURE_FILE is the .minisig file of the served file, PUBLIC_KEY_FILE the minisign public-key file.
// Prints one line of figures: the time, the peak resident size above the resident size before the download, and the
// main loop's gaps.
#include "bench_stats.h"

#include "platform/tasks/main_queue.h"
#include "updater/update_client.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

std::string base64_of_file(char const* path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    g_autofree char* encoded = g_base64_encode(reinterpret_cast<guchar const*>(bytes.data()), bytes.size());
    return encoded;
}

struct Loop {
    GMainLoop* loop { g_main_loop_new(nullptr, FALSE) };
    std::int64_t last_tick { 0 };
    std::vector<double> gaps;
    std::vector<double> idle_gaps; // the second before the download starts: the reference
    bool downloading { false };
    std::size_t events { 0 };
    std::uint64_t bytes_seen { 0 };
};

}

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL SIGNATURE_FILE PUBLIC_KEY_FILE\n", argv[0]);
        return 2;
    }
    lumbra::updater::Update update;
    update.version = "9.9.9";
    update.url = argv[1];
    update.signature = base64_of_file(argv[2]);
    update.public_key = base64_of_file(argv[3]);

    Loop loop;
    static platform::MainQueue* queue = nullptr;
    platform::MainQueue main_queue([] {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer) -> gboolean {
                queue->drain();
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
    });
    queue = &main_queue;

    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 1,
        [](gpointer data) -> gboolean {
            auto* loop = static_cast<Loop*>(data);
            auto now = bench::now_ns();
            if (loop->last_tick)
                (loop->downloading ? loop->gaps : loop->idle_gaps)
                    .push_back(static_cast<double>(now - loop->last_tick) / 1e6);
            loop->last_tick = now;
            return G_SOURCE_CONTINUE;
        },
        &loop, nullptr);

    bench::reset_peak_rss();
    long baseline = bench::status_kib("VmRSS").value_or(0);
    std::int64_t started = 0;
    std::int64_t ended = 0;
    std::int64_t last_chunk = 0; // written by the download thread only, read after it ends
    std::string outcome;
    std::size_t size = 0;
    std::thread download;

    // Started from the loop after one idle second, whose gaps are the reference for the loop's responsiveness.
    struct Start {
        Loop* loop;
        lumbra::updater::Update* update;
        std::int64_t* started;
        std::int64_t* ended;
        std::int64_t* last_chunk;
        std::string* outcome;
        std::size_t* size;
        std::thread* download;
    } start { &loop, &update, &started, &ended, &last_chunk, &outcome, &size, &download };
    g_timeout_add(
        1000,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Start*>(data);
            s->loop->downloading = true;
            *s->started = bench::now_ns();
            *s->download = std::thread([s] {
                auto result = lumbra::updater::download_update(
                    *s->update, [s](std::size_t length, std::optional<std::uint64_t>) {
                        *s->last_chunk = bench::now_ns();
                        // BENCH_NO_EVENTS: no progress events, to tell their cost from the transfer's.
                        static bool const quiet = std::getenv("BENCH_NO_EVENTS") != nullptr;
                        if (quiet)
                            return;
                        queue->post([s, length] {
                            s->loop->events += 1;
                            s->loop->bytes_seen += length;
                        });
                    });
                *s->ended = bench::now_ns();
                *s->outcome = result.is_error() ? result.error().message : "verified";
                *s->size = result.is_error() ? 0 : result.value().size();
                queue->post([s] { g_main_loop_quit(s->loop->loop); });
            });
            return G_SOURCE_REMOVE;
        },
        &start);

    g_main_loop_run(loop.loop);
    download.join();
    long peak = bench::status_kib("VmHWM").value_or(0);
    std::printf("update_download outcome=%s bytes=%zu ms=%.1f transfer_ms=%.1f after_last_chunk_ms=%.1f "
                "baseline_rss_kib=%ld peak_hwm_kib=%ld extra_kib=%ld "
                "events=%zu event_bytes=%llu ticks=%zu longest_gap_ms=%.2f p99_gap_ms=%.2f median_gap_ms=%.2f "
                "idle_longest_gap_ms=%.2f idle_p99_gap_ms=%.2f\n",
        outcome.c_str(), size, static_cast<double>(ended - started) / 1e6,
        static_cast<double>(last_chunk - started) / 1e6, static_cast<double>(ended - last_chunk) / 1e6, baseline, peak,
        peak - baseline, loop.events, static_cast<unsigned long long>(loop.bytes_seen), loop.gaps.size(),
        bench::percentile(loop.gaps, 1.0), bench::percentile(loop.gaps, 0.99), bench::percentile(loop.gaps, 0.5),
        bench::percentile(loop.idle_gaps, 1.0), bench::percentile(loop.idle_gaps, 0.99));
    return outcome == "verified" ? 0 : 1;
}
