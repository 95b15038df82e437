#!/usr/bin/python3
"""Benchmarks of the shell, each beside a reference measured in the same run. Not tests: nothing here is registered
with CTest or run in CI, and nothing here passes or fails on a figure.

Runs as root, each benchmark in its own private network and mount namespace with Xvfb and a private session bus, made
by the end-to-end harness (tests/e2e/harness.py):

    /usr/bin/python3 bench/run_bench.py startup          # start-up time and memory, beside bench_minimal_webview
    /usr/bin/python3 bench/run_bench.py time_to_app      # exec -> the product's page shown, beside the same
    /usr/bin/python3 bench/run_bench.py bridge           # app_version round trip, beside bench_bare_roundtrip
    /usr/bin/python3 bench/run_bench.py save_download    # save_download of 64 MiB, beside base64 -d
    /usr/bin/python3 bench/run_bench.py update_download  # 100 MiB update, beside curl + minisign -V

Environment: LUMBRA_BENCH_BUILD (the build directory configured with -DLUMBRA_BENCH=ON, default ./build),
LUMBRA_BENCH_RUNS (runs per program, default 7 for start-up and the time to the application, 3 otherwise),
LUMBRA_BENCH_CALLS (default 2000), LUMBRA_BENCH_COMPARE (another shell executable that joins the start-up cases),
LUMBRA_BENCH_DNS_DELAY_MS (time_to_app: a name server that answers after this delay resolves the product host).
"""

import contextlib
import os
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
from harness import Failure, Page  # noqa: E402

BUILD = os.path.abspath(os.environ.get("LUMBRA_BENCH_BUILD", os.path.join(HERE, "..", "build")))
SHELL_EXE = os.path.join(BUILD, "lumbra-desktop")
MINIMAL_EXE = os.path.join(BUILD, "bench", "bench_minimal_webview")
BARE_EXE = os.path.join(BUILD, "bench", "bench_bare_roundtrip")
BRIDGE_EXE = os.path.join(BUILD, "bench", "bench_bridge_roundtrip")
UPDATE_EXE = os.path.join(BUILD, "bench", "bench_update_download")

MIB = 1024 * 1024
PAGE_WHITE = (0xFF, 0xFF, 0xFF)
MARK_DARK = (0x0A, 0x0A, 0x0A)


def runs(default):
    return int(os.environ.get("LUMBRA_BENCH_RUNS", default))


def say(*parts):
    print(*parts, flush=True)


def parse_figures(line):
    """The key=value pairs of a bench program's result line."""
    values = {}
    for part in line.split()[1:]:
        key, sep, value = part.partition("=")
        if not sep:
            continue
        try:
            values[key] = float(value)
        except ValueError:
            values[key] = value
    return values


def run_program(sandbox, argv, marker, timeout=120, **env):
    """Runs a bench program to its end in the sandbox's session and returns the figures of its `marker` line."""
    result = subprocess.run(argv, env=sandbox.env(**env), capture_output=True, text=True, timeout=timeout,
                            stdin=subprocess.DEVNULL, start_new_session=True)
    lines = {line.split()[0]: parse_figures(line) for line in result.stdout.splitlines() if line.strip()}
    if marker in lines:
        figures = lines[marker]
        figures["_lines"] = lines
        return figures
    raise Failure(f"{argv[0]} printed no '{marker}' line (status {result.returncode}):\n{result.stdout}\n"
                  f"{result.stderr[-4000:]}")


def timed_child(argv, **kwargs):
    """Runs a command; returns (seconds, status). (The child's ru_maxrss is not reported: it counts the runner's own
    pages between fork and exec.)"""
    started = time.monotonic()
    status = subprocess.run(argv, **kwargs).returncode
    return time.monotonic() - started, status


# ---------------------------------------------------------------------------------------------------------------------
# Start-up


def region_pixels(display, box):
    """The box's pixels on the screen as BGRX bytes (one XGetImage), or None when it cannot be read."""
    xlib = display.xlib
    x0, y0, width, height = box
    pointer = xlib.x.XGetImage(xlib.connection, xlib.x.XDefaultRootWindow(xlib.connection), x0, y0, width, height,
                               0xFFFFFFFF, 2)
    if not pointer:
        return None
    try:
        image = pointer.contents
        return harness.ctypes.string_at(image.data, image.bytes_per_line * height)
    finally:
        xlib.x.XDestroyImage(pointer)


def region_painted(display, box):
    """True when the box on the screen shows the boot page: mostly page white, with the mark's dark text in it."""
    raw = region_pixels(display, box)
    if raw is None:
        return False
    blue, green, red = raw[0::4], raw[1::4], raw[2::4]
    pixels = box[2] * box[3]
    if min(blue.count(0xFF), green.count(0xFF), red.count(0xFF)) < pixels * 0.6:
        return False
    dark = bytes(reversed(MARK_DARK))
    at = raw.find(dark)
    found = 0
    while at != -1:
        if at % 4 == 0:
            found += 1
            if found >= 20:
                return True
        at = raw.find(dark, at + 1)
    return False


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    tree, pending = [], [root]
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending.extend(children.get(pid, []))
    return tree


def memory_kib(pid):
    """PSS and USS (private clean + private dirty) of one process, in KiB."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Pss", "Private_Clean", "Private_Dirty"):
                    values[key] = int(rest.split()[0])
    except OSError:
        pass
    return values.get("Pss", 0), values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)


def tree_memory(root):
    """The PSS of the process and everything it started, in KiB, and the programs it counted. PSS shares library
    pages with every other process mapping them (other WebKit programs on a shared machine move it), so the USS of
    the tree is kept beside it in `tree_memory.uss`."""
    total, private, names = 0, 0, []
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            continue
        pss, uss = memory_kib(pid)
        total += pss
        private += uss
    tree_memory.uss = private
    return total, names


def start_once(sandbox, argv):
    """Starts the program, waits for its painted boot page, returns (seconds, PSS KiB at once, PSS KiB 2 s later,
    the tree's programs, USS KiB at once, the UI process's PSS KiB at once)."""
    exe = argv[0]
    screen_w, screen_h = sandbox.display.size
    box = ((screen_w - 600) // 2, (screen_h - 400) // 2, 600, 400)
    env = sandbox.env()
    started = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = started + 30
        while not region_painted(sandbox.display, box):
            if process.poll() is not None:
                raise Failure(f"{exe} ended with status {process.returncode} before showing its page")
            if time.monotonic() > deadline:
                raise Failure(f"{exe} showed no painted boot page within 30 s")
            time.sleep(0.004)
        shown = time.monotonic() - started
        at_once, names = tree_memory(process.pid)
        uss = tree_memory.uss
        ui_pss, _ = memory_kib(process.pid)
        window = sandbox.display.find_window("Lumbra")
        if not window or not window.visible():
            raise Failure(f"{exe}: no viewable window named Lumbra")
        time.sleep(2)
        settled, _ = tree_memory(process.pid)
        parts = []
        for pid in process_tree(process.pid):
            part_pss, part_uss = memory_kib(pid)
            with open(f"/proc/{pid}/comm") as f:
                parts.append(f"{f.read().strip()} {part_pss / 1024:.1f}/{part_uss / 1024:.1f}")
        say(f"  {os.path.basename(exe)} 2 s after shown, PSS/USS MiB per process: {'; '.join(parts)}")
        return shown, at_once, settled, names, uss, ui_pss
    finally:
        harness._kill_group(process)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def case_startup(sandbox):
    count = runs(7)
    # The minimal program runs in the same sandbox as the shell; unconfined, it shows what the sandbox costs.
    programs = compared_programs([("shell", [SHELL_EXE]), ("minimal", [MINIMAL_EXE]),
                                  ("minimal-unconfined", [MINIMAL_EXE, "--unconfined"])])
    keys = ("time", "pss", "pss2", "uss", "ui")
    figures = {name: {key: [] for key in keys} for name, _ in programs}
    for name, argv in programs:  # a first start of each warms the file cache; not counted
        start_once(sandbox, argv)
    for run in range(count):
        order = programs if run % 2 == 0 else list(reversed(programs))
        for name, argv in order:
            values = start_once(sandbox, argv)
            shown, pss, settled, names, uss, ui = values
            for key, value in zip(keys, (shown, pss, settled, uss, ui)):
                figures[name][key].append(value)
            say(f"run {run + 1} {name}: shown after {shown * 1000:.0f} ms, PSS {pss / 1024:.1f} MiB "
                f"({settled / 1024:.1f} MiB 2 s later; UI process {ui / 1024:.1f} MiB), USS {uss / 1024:.1f} MiB, "
                f"over {', '.join(names)}")
    minimal = {key: statistics.median(values) for key, values in figures["minimal"].items()}
    for name, _ in programs:
        f = figures[name]
        median = {key: statistics.median(values) for key, values in f.items()}
        say(f"startup {name}, medians over {count} runs: shown after {median['time'] * 1000:.0f} ms "
            f"({min(f['time']) * 1000:.0f}-{max(f['time']) * 1000:.0f}, x{median['time'] / minimal['time']:.2f}); "
            f"PSS when shown {median['pss'] / 1024:.1f} MiB ({min(f['pss']) / 1024:.1f}-{max(f['pss']) / 1024:.1f}, "
            f"x{median['pss'] / minimal['pss']:.2f}); 2 s later {median['pss2'] / 1024:.1f} MiB "
            f"(x{median['pss2'] / minimal['pss2']:.2f}); UI process {median['ui'] / 1024:.1f} MiB "
            f"(x{median['ui'] / minimal['ui']:.2f}); USS {median['uss'] / 1024:.1f} MiB "
            f"(x{median['uss'] / minimal['uss']:.2f})")
    say(f"load average {load_average()}")


# ---------------------------------------------------------------------------------------------------------------------
# Time to the application

# The bench build's product host (the default origin); the runner serves it on loopback with a CA of its own.
PRODUCT_HOST = "lumbra.app"
PRODUCT_URL = f"https://{PRODUCT_HOST}/login"
# The product page's colour, found nowhere on the boot page.
PRODUCT_COLOUR = (0x25, 0x63, 0xEB)
PRODUCT_PAGE = ('<!doctype html><html lang="pt-BR"><head><meta charset="utf-8"><title>Lumbra</title>'
                '<style>html, body { margin: 0; height: 100%%; background: #%02x%02x%02x; }</style></head>'
                '<body></body></html>' % PRODUCT_COLOUR)


def region_filled(display, box, colour):
    """True when at least nine tenths of the box on the screen is exactly `colour`."""
    raw = region_pixels(display, box)
    if raw is None:
        return False
    pixel = bytes(reversed(colour)) + b"\x00"
    pixel_x = bytes(reversed(colour)) + b"\xff"
    return raw.count(pixel) + raw.count(pixel_x) >= box[2] * box[3] * 0.9


class SlowNameServer:
    """A name server on 127.0.0.1:53 that answers every query after `delay` seconds, each in a thread of its own: the
    product host's A query with 127.0.0.1, its AAAA query with no address, any other name with "no such name". It
    stands for a resolver a network away, which loopback alone does not have. Every query adds a stamp."""

    def __init__(self, delay, stamps):
        self.delay, self.stamps = delay, stamps
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 53))
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                query, peer = self.socket.recvfrom(512)
            except OSError:
                return
            threading.Thread(target=self._answer, args=(query, peer), daemon=True).start()

    def _answer(self, query, peer):
        at = 12
        labels = []
        while at < len(query) and query[at]:
            labels.append(query[at + 1:at + 1 + query[at]].decode(errors="replace"))
            at += 1 + query[at]
        question = query[12:at + 5]
        kind = int.from_bytes(query[at + 1:at + 3], "big")
        name = ".".join(labels).lower()
        self.stamps.append((time.monotonic(), f"dns query {'A' if kind == 1 else 'AAAA' if kind == 28 else kind}"))
        time.sleep(self.delay)
        known = name == PRODUCT_HOST
        flags = 0x8180 if known else 0x8183
        answers = b""
        if known and kind == 1:
            answers = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + socket.inet_aton("127.0.0.1")
        header = query[:2] + struct.pack(">HHHHH", flags, 1, 1 if answers else 0, 0, 0)
        with contextlib.suppress(OSError):
            self.socket.sendto(header + question + answers, peer)

    def close(self):
        self.socket.close()


def serve_product_host(sandbox):
    """Points the product host at loopback, trusts a CA that signed a certificate for it, and serves the product
    page there. Returns the server and the list of (monotonic time, what) stamps that it fills as connections are
    accepted and the page is asked for. With LUMBRA_BENCH_DNS_DELAY_MS the name comes from a name server that
    answers after that delay instead of from /etc/hosts."""
    stamps = []
    delay_ms = float(os.environ.get("LUMBRA_BENCH_DNS_DELAY_MS", "0"))
    if delay_ms > 0:
        resolv = os.path.join(sandbox.dir, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.1\noptions attempts:1 timeout:5\n")
        harness.run(["mount", "--bind", resolv, "/etc/resolv.conf"])
        sandbox.name_server = SlowNameServer(delay_ms / 1000, stamps)
    else:
        hosts = os.path.join(sandbox.dir, "hosts-product")
        with open("/etc/hosts") as f:
            text = f.read()
        with open(hosts, "w") as f:
            f.write(text + f"127.0.0.1\t{PRODUCT_HOST}\n")
        harness.run(["mount", "--bind", hosts, "/etc/hosts"])
    ca = harness.TestCA(os.path.join(sandbox.dir, "product-ca"), hosts=(PRODUCT_HOST, "www." + PRODUCT_HOST))
    harness.run(["mount", "--bind", ca.bundle, harness.SYSTEM_BUNDLE])

    def login(request):
        stamps.append((time.monotonic(), "request"))
        return Page(PRODUCT_PAGE)(request)

    server = harness.HttpsServer(ca.server_context(), {"/login": login})
    sandbox.servers.append(server)
    accept = server.server.get_request

    def stamped_accept():
        connection = accept()
        stamps.append((time.monotonic(), "accept"))
        return connection

    server.server.get_request = stamped_accept
    return server, stamps


def reach_app_once(sandbox, argv, stamps):
    """Starts the program, waits until the product page fills the screen's centre in a viewable window, and returns
    (seconds, {stage: seconds}) with the first accepted connection and the page's request, from exec."""
    screen_w, screen_h = sandbox.display.size
    box = ((screen_w - 600) // 2, (screen_h - 400) // 2, 600, 400)
    stamps.clear()
    started = time.monotonic()
    process = subprocess.Popen(argv, env=sandbox.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = started + 30
        while not region_filled(sandbox.display, box, PRODUCT_COLOUR):
            if process.poll() is not None:
                raise Failure(f"{argv[0]} ended with status {process.returncode} before showing the product page")
            if time.monotonic() > deadline:
                raise Failure(f"{argv[0]} showed no product page within 30 s")
            time.sleep(0.004)
        shown = time.monotonic() - started
        window = sandbox.display.find_window("Lumbra")
        if not window or not window.visible():
            raise Failure(f"{argv[0]}: no viewable window named Lumbra")
        stages = {}
        for number, (at, what) in enumerate(list(stamps)):
            stages[f"{what} {number + 1}"] = at - started
        names = []
        for pid in process_tree(process.pid):
            with contextlib.suppress(OSError), open(f"/proc/{pid}/comm") as f:
                names.append(f.read().strip())
        return shown, stages, names
    finally:
        harness._kill_group(process)


def compared_programs(programs):
    """The programs of a start-up case, with the shell executable named in LUMBRA_BENCH_COMPARE (another build, such
    as the one before a change) after the shell as "compared"."""
    other = os.environ.get("LUMBRA_BENCH_COMPARE")
    if other:
        programs.insert(1, ("compared", [os.path.abspath(other)] + programs[0][1][1:]))
    return programs


def case_time_to_app(sandbox):
    count = runs(7)
    server, stamps = serve_product_host(sandbox)
    programs = compared_programs([("shell", [SHELL_EXE]), ("minimal", [MINIMAL_EXE, PRODUCT_URL])])
    times = {name: [] for name, _ in programs}
    for name, argv in programs:  # a first start of each warms the file cache; not counted
        reach_app_once(sandbox, argv, stamps)
    for run in range(count):
        order = programs if run % 2 == 0 else list(reversed(programs))
        for name, argv in order:
            shown, stages, names = reach_app_once(sandbox, argv, stamps)
            times[name].append(shown)
            detail = ", ".join(f"{what} {at * 1000:.0f} ms" for what, at in stages.items())
            say(f"run {run + 1} {name}: product page shown after {shown * 1000:.0f} ms ({detail}; processes "
                f"{', '.join(names)})")
    m = statistics.median(times["minimal"])
    load = load_average()
    delay = float(os.environ.get("LUMBRA_BENCH_DNS_DELAY_MS", "0"))
    if delay > 0:
        say(f"names resolved by a name server answering after {delay:g} ms")
    figures = "; ".join(f"{name} {statistics.median(t) * 1000:.0f} ms ({min(t) * 1000:.0f}-{max(t) * 1000:.0f}, "
                        f"x{statistics.median(t) / m:.2f})" for name, t in times.items())
    say(f"time_to_app medians over {count} runs: {figures}; load average {load}")
    server.stop()
    if getattr(sandbox, "name_server", None):
        sandbox.name_server.close()


# ---------------------------------------------------------------------------------------------------------------------
# Bridge


def case_bridge(sandbox):
    count = runs(3)
    calls = os.environ.get("LUMBRA_BENCH_CALLS", "2000")
    results = {"bridge": [], "bare": [], "relay": []}
    programs = {
        "bridge": ([BRIDGE_EXE, "roundtrip", calls], "bridge_roundtrip"),
        "bare": ([BARE_EXE, calls], "bare_roundtrip"),
        # The bare round trip through an isolated world and DOM events, as any bridge that frames cannot reach.
        "relay": ([BARE_EXE, calls, "relay"], "bare_roundtrip"),
    }
    names = list(programs)
    for run in range(count):
        for name in (names if run % 2 == 0 else list(reversed(names))):
            argv, marker = programs[name]
            figures = run_program(sandbox, argv, marker)
            results[name].append(figures)
            say(f"run {run + 1} {name}: {int(figures['calls'])} calls, median {figures['median_ms']:.3f} ms, "
                f"p99 {figures['p99_ms']:.3f} ms, mean {figures['mean_ms']:.3f} ms")
            tail = figures["_lines"].get(marker + "_tail")
            if tail:
                say("  slowest 1% (call:ms): " + " ".join(f"{k[2:]}:{v:.2f}" for k, v in tail.items() if k.startswith("at")))
    for key in ("median_ms", "p99_ms"):
        b, r, f = (statistics.median(x[key] for x in results[n]) for n in ("bridge", "bare", "relay"))
        say(f"bridge {key} (median of {count} runs): shell bridge {b:.3f} ms vs bare {r:.3f} ms (x{b / r:.2f}); "
            f"bare through a relay {f:.3f} ms (x{f / r:.2f})")

    # Two reachability probes at once against a port that never answers: the product host points at a stalled port.
    hosts = os.path.join(sandbox.dir, "hosts-product")
    with open("/etc/hosts") as f:
        text = f.read()
    with open(hosts, "w") as f:
        f.write(text + "127.0.0.1\tlumbra.app\n")
    harness.run(["mount", "--bind", hosts, "/etc/hosts"])
    sandbox.stall_port(443)
    figures = run_program(sandbox, [BRIDGE_EXE, "reachable"], "bridge_reachable", timeout=60)
    say(f"app_reachable against a stalled port: one call {figures['one']} after {figures['one_ms']:.0f} ms; "
        f"two at once {figures['two']} after {figures['two_ms']:.0f} ms")


# ---------------------------------------------------------------------------------------------------------------------
# save_download


def case_save_download(sandbox):
    count = runs(3)
    size = int(os.environ.get("LUMBRA_BENCH_SAVE_BYTES", 64 * MIB))
    shell_ms, extra, together, decode_s = [], [], [], []
    for run in range(count):
        for name in os.listdir(sandbox.downloads):
            os.unlink(os.path.join(sandbox.downloads, name))
        figures = run_program(sandbox, [BRIDGE_EXE, "save_download", str(size)], "bridge_save_download", timeout=300)
        path = figures["path"].strip('"')
        if not os.path.isfile(path) or os.path.getsize(path) != size:
            raise Failure(f"save_download wrote no {size}-byte file: {figures}")
        # The reference decodes the same text: the canonical Base64 of the bytes the page sent.
        text = os.path.join(sandbox.dir, "payload.b64")
        with open(text, "wb") as out:
            subprocess.run(["base64", "-w0", path], stdout=out, check=True)
        target = os.path.join(sandbox.downloads, "reference.bin")
        with open(text, "rb") as source, open(target, "wb") as out:
            seconds, status = timed_child(["base64", "-d"], stdin=source, stdout=out)
        if status != 0 or os.path.getsize(target) != size:
            raise Failure("base64 -d failed")
        shell_ms.append(figures["page_ms"])
        extra.append(figures["extra_kib"])
        together.append(figures["extra_kib"] + figures["children_extra_kib"])
        decode_s.append(seconds)
        say(f"run {run + 1}: save_download {figures['page_ms']:.0f} ms from invoke to answer (native part "
            f"{figures['native_ms']:.0f} ms), peak UI memory {figures['extra_kib'] / 1024:.0f} MiB above "
            f"{figures['baseline_rss_kib'] / 1024:.0f} MiB, web engine's {figures['children']:.0f} processes "
            f"{figures['children_extra_kib'] / 1024:.0f} MiB; base64 -d {seconds * 1000:.0f} ms")
        stages = figures["_lines"].get("bridge_save_download_stages")
        if stages:
            say("  stages: " + ", ".join(f"{key} {value:.0f}" for key, value in stages.items()))
        os.unlink(text)
    s, r = statistics.median(shell_ms), statistics.median(decode_s) * 1000
    e, t = statistics.median(extra) / 1024, statistics.median(together) / 1024
    say(f"save_download {size / MIB:.0f} MiB (median of {count}): {s:.0f} ms ({min(shell_ms):.0f}-{max(shell_ms):.0f}) "
        f"vs base64 -d {r:.0f} ms (x{s / r:.2f}); peak extra memory {e:.0f} MiB in the UI process, {t:.0f} MiB with "
        f"the web engine's processes = x{t / (size / MIB):.2f} the file size")


# ---------------------------------------------------------------------------------------------------------------------
# Update download


def case_update_download(sandbox):
    count = runs(3)
    size = int(os.environ.get("LUMBRA_BENCH_UPDATE_BYTES", 100 * MIB))
    work = os.path.join(sandbox.dir, "update")
    os.makedirs(work)
    payload = os.path.join(work, "update.bin")
    with open(payload, "wb") as f:
        f.write(os.urandom(size))
    public, secret = os.path.join(work, "key.pub"), os.path.join(work, "key.sec")
    harness.run(["minisign", "-G", "-W", "-p", public, "-s", secret])
    harness.run(["minisign", "-S", "-s", secret, "-m", payload], timeout=120)
    signature = payload + ".minisig"
    with open(payload, "rb") as f:
        server = sandbox.serve({"/update.bin": Page(f.read(), content_type="application/octet-stream")})
    url = harness.TEST_ORIGIN + "/update.bin"
    shell, reference = [], []
    for run in range(count):
        figures = run_program(sandbox, [UPDATE_EXE, url, signature, public], "update_download", timeout=300,
                              DISPLAY=None)
        if figures["outcome"] != "verified" or int(figures["bytes"]) != size:
            raise Failure(f"the update download failed: {figures}")
        fetched = os.path.join(work, "fetched.bin")
        curl_seconds, status = timed_child(["curl", "-sS", "-o", fetched, url], stdin=subprocess.DEVNULL)
        verify_seconds, verify_status = timed_child(["minisign", "-V", "-q", "-p", public, "-x", signature, "-m",
                                                      fetched], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        seconds = curl_seconds + verify_seconds
        if status != 0 or verify_status != 0:
            raise Failure("curl or minisign failed")
        os.unlink(fetched)
        shell.append(figures)
        reference.append(seconds)
        say(f"run {run + 1}: download_update {figures['ms']:.0f} ms (transfer {figures['transfer_ms']:.0f} ms, then "
            f"{figures['after_last_chunk_ms']:.0f} ms to the verified result), peak {figures['extra_kib'] / 1024:.0f} MiB above "
            f"baseline, {int(figures['events'])} progress events, main loop longest gap "
            f"{figures['longest_gap_ms']:.2f} ms (p99 {figures['p99_gap_ms']:.2f} ms; idle second before: longest "
            f"{figures['idle_longest_gap_ms']:.2f} ms, p99 {figures['idle_p99_gap_ms']:.2f} ms); curl + minisign -V "
            f"{seconds * 1000:.0f} ms (curl {curl_seconds * 1000:.0f} ms, minisign {verify_seconds * 1000:.0f} ms)")
    s = statistics.median(f["ms"] for f in shell)
    r = statistics.median(reference) * 1000
    e = statistics.median(f["extra_kib"] for f in shell) / 1024
    g = max(f["longest_gap_ms"] for f in shell)
    say(f"update download {size / MIB:.0f} MiB (median of {count}): {s:.0f} ms vs curl + minisign -V {r:.0f} ms "
        f"(x{s / r:.2f}); peak extra memory {e:.0f} MiB = x{e / (size / MIB):.2f} the file size; longest main-loop "
        f"gap over all runs {g:.2f} ms")
    server.stop()


if __name__ == "__main__":
    for exe in (SHELL_EXE, MINIMAL_EXE, BARE_EXE, BRIDGE_EXE, UPDATE_EXE):
        if not os.access(exe, os.X_OK):
            print(f"missing {exe}: configure with -DLUMBRA_BENCH=ON and build the bench programs", file=sys.stderr)
    harness.main()
