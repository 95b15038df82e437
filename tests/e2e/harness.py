"""End-to-end harness: runs the built shell under Xvfb, in a private network and mount namespace, against a loopback
https server that answers for the test host.

A test file defines functions named `case_<name>(sandbox)` and ends with `harness.main()`. Each case runs in its own
process: `python3 test_x.py <name>` re-executes itself under `unshare` (as root), sets up the namespace and calls the
case with a `Sandbox`. A case fails by raising (an `assert` or `Failure`); the process then exits with status 1 and
prints the shell's captured output. Exit status 77 means the case was skipped (not root, or no `unshare`).

Only the Python standard library and command-line tools are used: openssl, unshare, ip, mount, Xvfb, dbus-daemon,
xdotool and xwininfo, plus libX11 through ctypes for screenshots and for the window manager's close message.
"""

import contextlib
import ctypes
import ctypes.util
import http.server
import inspect
import json
import os
import shutil
import signal
import socket
import ssl
import select
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import traceback
import zlib

TEST_HOST = "lumbra.test"
TEST_ORIGIN = "https://" + TEST_HOST
SIGNIN_HOST = "accounts.lumbra-signin.test"
SUBDOMAINS = ("www", "app", "api", "cdn", "deep.app")
SERVED_HOSTS = (TEST_HOST,) + tuple(f"{s}.{TEST_HOST}" for s in SUBDOMAINS) + (SIGNIN_HOST,)
# Hosts outside the shell's allowed list that still resolve to the loopback server, with a valid certificate, so that a
# navigation the shell wrongly let through would show up as a request.
OUTSIDE_HOSTS = ("outside.test", "www.outside.test", "xlumbra.test", "lumbra.test.outside.test")

SKIP = 77
INSIDE_VARIABLE = "LUMBRA_E2E_INSIDE"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
# Where a desktop login keeps the per-user runtime folders; a tmpfs of its own inside every case.
RUN_USER = "/run/user"
X11_SOCKETS = "/tmp/.X11-unix"
SCREEN_SIZE = (1920, 1080)

# Colours of the boot page, as (r, g, b).
LIGHT_BG = (0xFF, 0xFF, 0xFF)
DARK_BG = (0x0A, 0x0A, 0x0A)
LIGHT_ACCENT = (0x0A, 0x0A, 0x0A)
DARK_ACCENT = (0xFA, 0xFA, 0xFA)


class Failure(AssertionError):
    pass


def log(*parts):
    print("[e2e %s]" % time.strftime("%H:%M:%S"), *parts, file=sys.stderr, flush=True)


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls `predicate` until it returns a true value, which is returned; raises Failure after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def run(argv, timeout=30, check=True, env=None, input=None):
    """Runs a short command-line tool to completion; every call is bounded by `timeout`."""
    stdin = None if input is not None else subprocess.DEVNULL
    result = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=env, input=input, stdin=stdin)
    if check and result.returncode != 0:
        raise Failure(f"{argv[0]} failed with status {result.returncode}: {result.stderr.strip()}")
    return result


# The kernel delivers SIGKILL to a child whose parent dies, so that a harness killed by a CTest timeout leaves nothing
# behind; `unshare --pid` then takes the whole namespace with it.
_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def _kill_group(process, grace=2.0):
    """Ends a child started in its own session, with everything it started, and reaps it."""
    if process.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGKILL)
    with contextlib.suppress(subprocess.TimeoutExpired):
        process.wait(timeout=grace)


# ---------------------------------------------------------------------------------------------------------------------
# Certificates


class TestCA:
    """A throwaway certificate authority and one leaf certificate for the served hosts, made with the openssl tool."""

    def __init__(self, directory, hosts=SERVED_HOSTS + OUTSIDE_HOSTS):
        self.directory = directory
        self.ca_cert = os.path.join(directory, "ca.pem")
        self.ca_key = os.path.join(directory, "ca.key")
        self.leaf_cert = os.path.join(directory, "leaf.pem")
        self.leaf_key = os.path.join(directory, "leaf.key")
        self.bundle = os.path.join(directory, "ca-certificates.crt")
        os.makedirs(directory, exist_ok=True)

        run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", self.ca_key, "-out", self.ca_cert, "-days", "2", "-subj", "/CN=Lumbra e2e test CA",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        csr = os.path.join(directory, "leaf.csr")
        run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", self.leaf_key, "-out", csr, "-subj", "/CN=" + hosts[0]])
        extensions = os.path.join(directory, "leaf.ext")
        names = ",".join(["DNS:" + h for h in hosts] + ["DNS:*." + hosts[0], "IP:127.0.0.1"])
        with open(extensions, "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n"
                    f"subjectAltName={names}\n")
        run(["openssl", "x509", "-req", "-in", csr, "-CA", self.ca_cert, "-CAkey", self.ca_key, "-CAcreateserial",
             "-days", "2", "-sha256", "-extfile", extensions, "-out", self.leaf_cert])

        with open(self.bundle, "w") as out:
            with open(SYSTEM_BUNDLE) as system:
                out.write(system.read())
            with open(self.ca_cert) as ca:
                out.write("\n" + ca.read())

    def server_context(self):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(self.leaf_cert, self.leaf_key)
        return context


# ---------------------------------------------------------------------------------------------------------------------
# The https server


class Page:
    """A fixed answer for a route."""

    def __init__(self, body, content_type="text/html; charset=utf-8", status=200, headers=None):
        self.body = body.encode() if isinstance(body, str) else body
        self.content_type = content_type
        self.status = status
        self.headers = dict(headers or {})

    def __call__(self, request):
        headers = {"Content-Type": self.content_type, **self.headers}
        return self.status, headers, self.body


class Request:
    def __init__(self, method, path, headers, body, host):
        self.method = method
        self.path = path
        self.route = path.split("?", 1)[0].split("#", 1)[0]
        self.headers = headers
        self.body = body
        self.host = host

    def __repr__(self):
        return f"{self.method} {self.host}{self.path}"


# A test page reports to the harness with: fetch("/report", {method: "POST", body: JSON.stringify(value)}).
REPORT_SCRIPT = """<script>
function report(value) {
    return fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" },
                              body: JSON.stringify(value) });
}
</script>"""


# A route answer's header, not sent, that says how a cut-off answer ends: "close" (the default: the socket is shut
# down, so over TLS the client sees the connection end without a close_notify) or "reset" (a TCP reset).
CUT_HEADER = "X-Harness-Cut"


class HttpsServer:
    """A threaded https server on 127.0.0.1:443 inside the namespace, for every served host.

    `routes` maps a path (without query) to a callable taking a `Request` and returning (status, headers, body).
    Every request is recorded; POST /report stores its JSON body for `wait_report`.

    With `context` None the server speaks plain http; an `address` whose host holds a ":" is an IPv6 one. A route that
    names its own Content-Length larger than its body is answered with the body it has, and then the connection is
    closed: the client sees a response cut off in the middle.
    """

    def __init__(self, context, routes=None, address=("127.0.0.1", 443)):
        self.address = address
        self.routes = dict(routes or {})
        self.requests = []
        self.reports = []
        self.changed = threading.Condition()
        harness = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            timeout = 15

            def log_message(self, format, *args):
                pass

            def _handle(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                request = Request(self.command, self.path, dict(self.headers), body, self.headers.get("Host", ""))
                with harness.changed:
                    harness.requests.append(request)
                    harness.changed.notify_all()
                if request.route == "/report" and self.command == "POST":
                    try:
                        value = json.loads(body or b"null")
                    except ValueError:
                        value = {"unparsed": body.decode(errors="replace")}
                    with harness.changed:
                        harness.reports.append(value)
                        harness.changed.notify_all()
                    answer = (204, {}, b"")
                elif self.command == "OPTIONS":
                    answer = (204, {"Access-Control-Allow-Methods": "GET, POST, OPTIONS",
                                    "Access-Control-Allow-Headers": "Content-Type"}, b"")
                else:
                    route = harness.routes.get(request.route)
                    answer = route(request) if route else (404, {"Content-Type": "text/plain"}, b"not found")
                status, headers, payload = answer
                self.send_response(status)
                headers = {"Access-Control-Allow-Origin": "*", "Cache-Control": "no-store", **headers}
                cut = headers.pop(CUT_HEADER, "close")
                for name, value in headers.items():
                    self.send_header(name, value)
                declared = next((v for k, v in headers.items() if k.lower() == "content-length"), None)
                if declared is None:
                    self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                if self.command == "HEAD":
                    return
                # A body given as a list is sent part by part; a callable part is called (it may wait for something
                # the client does once it has the parts before it) instead of sent.
                parts = payload if isinstance(payload, list) else [payload]
                for part in parts:
                    if callable(part):
                        self.wfile.flush()
                        part()
                    else:
                        self.wfile.write(part)
                sent = sum(len(part) for part in parts if not callable(part))
                if declared is not None and int(declared) > sent:
                    self.wfile.flush()
                    self.close_connection = True
                    with contextlib.suppress(OSError):
                        if cut == "reset":
                            # Closed with nothing left to linger: the kernel sends a TCP reset, not a FIN.
                            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                            self.connection.close()
                        else:
                            self.connection.shutdown(socket.SHUT_RDWR)

            do_GET = do_POST = do_HEAD = do_OPTIONS = do_PUT = do_DELETE = _handle

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True
            address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET

            def get_request(self):
                # The handshake happens in the request's own thread, so a connection that never speaks TLS (such as
                # the shell's reachability probe) cannot stall the accept loop.
                connection, peer = self.socket.accept()
                connection.settimeout(Handler.timeout)
                if context is None:
                    return connection, peer
                return context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), peer

            def handle_error(self, request, client_address):
                pass

        self.server = Server(address, Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()

    def route(self, path, handler):
        self.routes[path] = handler

    def paths(self):
        with self.changed:
            return [r.path for r in self.requests]

    def wait_request(self, predicate, timeout=20, check=None):
        """Waits for a request matching `predicate` (a path, or a callable taking a Request) and returns it.
        `check`, when given, runs about ten times a second while waiting and may raise (for instance when the shell
        has ended and no request can come any more)."""
        test = (lambda r: r.route == predicate) if isinstance(predicate, str) else predicate
        return self._wait(lambda: next((r for r in self.requests if test(r)), None), timeout, f"request {predicate}",
                          check)

    def wait_report(self, predicate=lambda value: True, timeout=20, check=None):
        """Waits for a POST /report whose JSON value satisfies `predicate` and returns that value; `check` as for
        `wait_request`."""
        return self._wait(lambda: next((v for v in self.reports if predicate(v)), None), timeout, "a page report",
                          check)

    def _wait(self, find, timeout, what, check=None):
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                found = find()
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure(f"timed out after {timeout:g} s waiting for {what}; requests seen: {self.requests}")
                if check:
                    check()
                    left = min(left, 0.1)
                self.changed.wait(left)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=5)


# ---------------------------------------------------------------------------------------------------------------------
# Driving a page from the test

DRIVER_ROUTE = "/__driver/next"

# The page asks the test for its next command with a long poll on the product origin, runs it as the body of an async
# function, and reports the outcome. Every document has its own token, so a command never reaches a page that has
# already been replaced, and a page that answers with its token is provably the same document.
DRIVER_SCRIPT = """<script>
(() => {
    const base = %(origin)s;
    const token = Math.random().toString(36).slice(2) + "-" + Date.now().toString(36);
    const report = (value) => fetch(base + "/report", { method: "POST", headers: { "Content-Type": "text/plain" },
                                                        body: JSON.stringify(value) });
    const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
    window.__driver = { token, report };
    // The last command run: the test keeps handing a command out until a later poll says it was run, since a
    // navigation can stop the very poll that carried it.
    let last = 0;
    const loop = async () => {
        for (let failures = 0; failures < 50;) {
            let command;
            try {
                const answer = await fetch(base + "%(route)s?token=" + token + "&after=" + last, { cache: "no-store" });
                if (answer.status !== 200)
                    continue;
                command = await answer.json();
                failures = 0;
            } catch (error) {
                failures++;
                await new Promise((resolve) => setTimeout(resolve, 100));
                continue;
            }
            if (command.id <= last)
                continue;
            last = command.id;
            let value = null, error = null;
            try {
                value = await new AsyncFunction(command.js)();
            } catch (e) {
                error = String(e && e.message || e);
            }
            // A navigation that the command started stops the page's loads in flight, this report's among them
            // when the navigation ends in a download or is refused late: it is sent again until it gets through.
            const done = { driver: "done", token, id: command.id, value: value === undefined ? null : value, error };
            for (let attempt = 0; attempt < 50; attempt++) {
                try {
                    await report(done);
                    break;
                } catch (e) {
                    await new Promise((resolve) => setTimeout(resolve, 100));
                }
            }
        }
    };
    const start = () => report({ driver: "ready", token, url: location.href }).then(loop);
    if (document.readyState === "complete")
        start();
    else
        addEventListener("load", start);
})();
</script>"""


class DrivenPage:
    """One document that runs the driver script, known by its token."""

    def __init__(self, driver, token, url):
        self.driver, self.token, self.url = driver, token, url

    def start(self, js):
        """Sends `js` (the body of an async function) to the page and returns the command's id without waiting."""
        return self.driver.send(self.token, js)

    def wait(self, command, timeout=20, check=None):
        """Waits for the outcome of a command; returns its value, raises Failure when it threw. `check` runs while
        waiting, as in `wait_report`."""
        done = self.driver.server.wait_report(
            lambda v: v.get("driver") == "done" and v.get("token") == self.token and v.get("id") == command, timeout,
            check=check)
        if done.get("error") is not None:
            raise Failure(f"the page's command {command} failed: {done['error']}")
        return done.get("value")

    def run(self, js, timeout=20, check=None):
        return self.wait(self.start(js), timeout, check)


class PageDriver:
    """Serves the command channel of pages that include `script()`; the reports go to `server`."""

    def __init__(self, server, origin=TEST_ORIGIN, poll=10.0):
        self.server = server
        self.origin = origin
        self.poll = poll
        self.queues = {}
        self.claimed = set()
        self.next_id = 1
        self.changed = threading.Condition()
        server.route(DRIVER_ROUTE, self._next)

    def script(self):
        return DRIVER_SCRIPT % {"origin": json.dumps(self.origin), "route": DRIVER_ROUTE}

    def page(self, body="", head="", title="Lumbra e2e"):
        """A route answer: an html document with the driver script, then `head` and `body`."""
        return Page('<!doctype html><html lang="pt-BR"><head><meta charset="utf-8"><title>' + title + '</title>'
                    + self.script() + head + '</head><body style="margin:0">' + body + '</body></html>')

    def wait_page(self, url=None, timeout=30):
        """Waits for a document not handed out before to report that it is ready; `url` is its exact location or a
        predicate on it."""
        test = (lambda u: u == url) if isinstance(url, str) else (url or (lambda u: True))

        def fresh(value):
            return value.get("driver") == "ready" and value.get("token") not in self.claimed and test(value.get("url"))

        ready = self.server.wait_report(fresh, timeout)
        self.claimed.add(ready["token"])
        return DrivenPage(self, ready["token"], ready["url"])

    def send(self, token, js):
        with self.changed:
            command = self.next_id
            self.next_id += 1
            self.queues.setdefault(token, []).append({"id": command, "js": js})
            self.changed.notify_all()
        return command

    def _next(self, request):
        # A command stays queued until the page's next poll says it ran it ("after"): the poll that carried it may
        # have been stopped on its way by a navigation the page started, and the command is then handed out again.
        query = urllib.parse.parse_qs(request.path.partition("?")[2])
        token = query.get("token", [""])[0]
        try:
            after = int(query.get("after", ["0"])[0])
        except ValueError:
            after = 0
        deadline = time.monotonic() + self.poll
        with self.changed:
            queue = self.queues.setdefault(token, [])
            while queue and queue[0]["id"] <= after:
                queue.pop(0)
            while not queue:
                left = deadline - time.monotonic()
                if left <= 0:
                    return 204, {}, b""
                self.changed.wait(left)
            command = queue[0]
        return 200, {"Content-Type": "application/json"}, json.dumps(command).encode()


# ---------------------------------------------------------------------------------------------------------------------
# Programs that must not really run


class RecordingTool:
    """A stand-in for a program that must not run here (such as the desktop's URL handler): a small script that
    appends its arguments, as one JSON array per line, to a log and exits with status 0."""

    def __init__(self, directory, name, log_path):
        self.path = os.path.join(directory, name)
        self.log = log_path
        with open(self.path, "w") as f:
            f.write("#!%s\n"
                    "import json, os, sys\n"
                    "line = (json.dumps(sys.argv[1:]) + '\\n').encode()\n"
                    "fd = os.open(%r, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)\n"
                    "os.write(fd, line)\n"
                    "os.close(fd)\n" % (sys.executable, log_path))
        os.chmod(self.path, 0o755)

    def calls(self):
        """Every call so far, as its list of arguments, in the order the log received them."""
        try:
            with open(self.log) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def wait_call(self, predicate, timeout=20):
        """Waits for a call whose argument list satisfies `predicate` (or equals it, when it is a list)."""
        test = (lambda args: args == predicate) if isinstance(predicate, list) else predicate
        return wait_until(lambda: next((c for c in self.calls() if test(c)), None), timeout,
                          f"a call of {os.path.basename(self.path)} matching {predicate}; calls: {self.calls()}")

    def running(self):
        """The process ids of the copies of this tool that are still running."""
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                with contextlib.suppress(OSError):
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        if self.path.encode() in f.read().split(b"\0"):
                            found.append(int(entry))
        return found

    def settle(self, timeout=10):
        """Waits until no copy of the tool is running, so that every call started so far is in the log."""
        wait_until(lambda: not self.running(), timeout, f"{os.path.basename(self.path)} to finish")
        return self.calls()


class StalledPort:
    """A listener whose accept queue is kept full, so that new connection attempts get no answer at all (the kernel
    drops their SYNs): a reachability probe against it waits for its own time-out."""

    def __init__(self, address=("127.0.0.1", 443)):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(address)
        self.listener.listen(0)
        self.fillers = []
        for _ in range(8):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            filler.connect_ex(address)
            self.fillers.append(filler)
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.settimeout(1.0)
        try:
            probe.connect(address)
            stalled = False
        except (socket.timeout, TimeoutError):
            stalled = True
        except OSError:
            stalled = False
        finally:
            probe.close()
        if not stalled:
            self.close()
            raise Failure("could not stall connections to %s:%d" % address)

    def close(self):
        for s in self.fillers + [self.listener]:
            s.close()


# ---------------------------------------------------------------------------------------------------------------------
# X11


class Image:
    """A screenshot as packed RGB rows."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def save_png(self, path):
        rows = b"".join(b"\x00" + self.data[y * self.width * 3:(y + 1) * self.width * 3] for y in range(self.height))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 6))
                    + chunk(b"IEND", b""))

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.data[at:at + 3])

    def find_run(self, colour, length, box=None):
        """The centre (x, y) of the first horizontal run of at least `length` pixels of exactly `colour`, or None."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        needle = bytes(colour) * length
        for y in range(y0, y1):
            row = self.data[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
            at = row.find(needle)
            while at != -1 and at % 3:
                at = row.find(needle, at + 1)
            if at != -1:
                start = at // 3
                end = start
                while end < (x1 - x0) and row[end * 3:end * 3 + 3] == bytes(colour):
                    end += 1
                return x0 + (start + end) // 2, y
        return None


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class Xlib:
    """The few libX11 calls the command-line tools do not offer, through ctypes."""

    def __init__(self, display):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        # Xlib's default error handler ends the process; a failed request (such as one for a window that is already
        # gone) is recorded instead and turned into a Failure by the caller.
        self.errors = []
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._handler = handler_type(lambda connection, event: self.errors.append("X error") or 0)
        x.XSetErrorHandler.argtypes = [handler_type]
        x.XSetErrorHandler.restype = ctypes.c_void_p
        x.XSetErrorHandler(self._handler)
        self.x = x
        self.connection = x.XOpenDisplay(display.encode())
        if not self.connection:
            raise Failure(f"cannot open display {display}")

    def close(self):
        if self.connection:
            self.x.XCloseDisplay(self.connection)
            self.connection = None

    def send_delete_window(self, window):
        """Delivers WM_DELETE_WINDOW to `window`, which is what a window manager does when its close button is
        pressed. There is no window manager under Xvfb, and `xdotool windowclose` destroys the window instead, which
        a toolkit treats as the loss of its window rather than as a request to close it."""
        x, connection = self.x, self.connection
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        del self.errors[:]
        sent = x.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
        x.XSync(connection, 0)
        if not sent or self.errors:
            raise Failure(f"could not send WM_DELETE_WINDOW to window {window}")

    def grab_screen(self, width, height):
        """The root window's pixels as an Image."""
        x = self.x
        ALL_PLANES, Z_PIXMAP = 0xFFFFFFFF, 2
        pointer = x.XGetImage(self.connection, x.XDefaultRootWindow(self.connection), 0, 0, width, height,
                              ALL_PLANES, Z_PIXMAP)
        if not pointer:
            raise Failure("XGetImage failed")
        try:
            image = pointer.contents
            if image.bits_per_pixel != 32 or image.byte_order != 0:
                raise Failure(f"unexpected screen format: {image.bits_per_pixel} bits, byte order {image.byte_order}")
            raw = ctypes.string_at(image.data, image.bytes_per_line * height)
            if image.bytes_per_line != width * 4:
                raw = b"".join(raw[row * image.bytes_per_line:row * image.bytes_per_line + width * 4]
                               for row in range(height))
            rgb = bytearray(width * height * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]
            return Image(width, height, bytes(rgb))
        finally:
            x.XDestroyImage(pointer)


class Display:
    """A private Xvfb server; the display number is chosen by the server itself."""

    def __init__(self, size=SCREEN_SIZE):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            # -br: a black root window, which no page colour is mistaken for.
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % size, "-nolisten", "tcp", "-noreset",
             "-br"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            start_new_session=True, preexec_fn=_die_with_parent)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise Failure("Xvfb did not report its display in time")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise Failure("Xvfb ended before reporting its display: " + self.process.stderr.read().decode())
                number += chunk
        finally:
            os.close(read_end)
        self.name = ":" + number.decode().strip()
        self.size = size
        self.xlib = Xlib(self.name)

    def x(self, *argv, timeout=15, check=True):
        env = dict(os.environ, DISPLAY=self.name)
        return run(list(argv), timeout=timeout, check=check, env=env)

    def screenshot(self):
        return self.xlib.grab_screen(*self.size)

    def find_window(self, title="Lumbra"):
        """The top-level window with this exact title, mapped or not, or None. Toolkits may give helper windows the
        same title; the one a user would see is the largest."""
        result = self.x("xdotool", "search", "--name", "^%s$" % title, check=False)
        best = None
        for window in (Window(self, int(w)) for w in result.stdout.split()):
            info = window.info()
            if not info:
                continue
            area = int(info.get("Width", 0)) * int(info.get("Height", 0))
            if best is None or area > best[0]:
                best = (area, window)
        return best[1] if best else None

    def top_level_windows(self):
        """Every child window of the root window (the top-level windows, as there is no window manager to reparent
        them), mapped or not."""
        result = self.x("xwininfo", "-root", "-children", check=False)
        windows = []
        for line in result.stdout.splitlines():
            word = line.strip().split(" ", 1)[0]
            if word.startswith("0x"):
                windows.append(Window(self, int(word, 16)))
        return windows

    def wait_for_other_window(self, exclude=(), timeout=20, check=lambda: None):
        """Waits for a viewable top-level window whose id is not in `exclude` (such as a dialog next to the main
        window) and returns it; `check` runs on every poll and may raise."""
        excluded = {w.id if isinstance(w, Window) else w for w in exclude}

        def found():
            check()
            return next((w for w in self.top_level_windows() if w.id not in excluded and w.visible()), None)

        return wait_until(found, timeout, "another window to be shown", interval=0.05)

    def viewable_windows(self):
        """The top-level windows (children of the root window) that are mapped and viewable."""
        tree = self.x("xwininfo", "-root", "-children")
        ids = [int(line.split()[0], 16) for line in tree.stdout.splitlines() if line.strip().startswith("0x")]
        return [w for w in (Window(self, i) for i in ids) if w.visible()]

    def wait_for_window(self, title="Lumbra", visible=True, timeout=20, check=lambda: None):
        """Waits for a window with this title (viewable, when `visible`); `check` runs on every poll and may raise."""

        def ready():
            check()
            window = self.find_window(title)
            return window if window and (not visible or window.visible()) else None

        return wait_until(ready, timeout, f"window '{title}'" + (" to be visible" if visible else ""), interval=0.02)

    def stop(self):
        self.xlib.close() if hasattr(self, "xlib") else None
        _kill_group(self.process)


class Window:
    def __init__(self, display, wid):
        self.display = display
        self.id = wid

    def info(self):
        result = self.display.x("xwininfo", "-id", str(self.id), check=False)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            key, sep, value = line.strip().partition(":")
            if sep:
                values[key.strip()] = value.strip()
        return values

    def title(self):
        result = self.display.x("xdotool", "getwindowname", str(self.id), check=False)
        return result.stdout.rstrip("\n") if result.returncode == 0 else None

    def map_state(self):
        info = self.info()
        return info.get("Map State") if info else None

    def visible(self):
        return self.map_state() == "IsViewable"

    def geometry(self):
        """(x, y, width, height) of the window on the root window."""
        info = self.info()
        if not info:
            raise Failure("the window is gone")
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]), int(info["Width"]),
                int(info["Height"]))

    def focus(self):
        self.display.x("xdotool", "windowfocus", "--sync", str(self.id))

    def wait_gone(self, timeout=20):
        """Waits until the window is unmapped or destroyed."""
        wait_until(lambda: not self.visible(), timeout, f"window {self.id} to go away")

    def key(self, *keys):
        """Types keys (xdotool key names) into the focused window, one after the other."""
        for k in keys:
            self.display.x("xdotool", "key", "--clearmodifiers", k)

    def type_text(self, text):
        """Types `text` into the focused window as keystrokes."""
        self.display.x("xdotool", "type", "--clearmodifiers", "--delay", "20", text)

    def click(self, x, y, button=1, modifiers=()):
        """Clicks at (x, y) relative to the window, holding the keys `modifiers` (xdotool names such as "ctrl")."""
        held = [a for m in modifiers for a in ("keydown", m)]
        released = [a for m in reversed(modifiers) for a in ("keyup", m)]
        self.display.x("xdotool", "mousemove", "--window", str(self.id), str(x), str(y), *held, "click", str(button),
                       *released)

    def move_mouse(self, x, y):
        """Moves the pointer to (x, y) relative to the window, for instance off a button whose hover state would
        change its colours."""
        self.display.x("xdotool", "mousemove", "--window", str(self.id), str(x), str(y))

    def close(self):
        """Asks the window to close, as its title bar's close button would."""
        self.display.xlib.send_delete_window(self.id)


# ---------------------------------------------------------------------------------------------------------------------
# The shell under test


class Shell:
    """The shell executable, started in its own session with stdout and stderr captured to files."""

    def __init__(self, sandbox, exe, env, args=()):
        self.sandbox = sandbox
        self.exe = exe
        number = len(sandbox.shells)
        self.stdout_path = os.path.join(sandbox.dir, f"shell{number}.stdout")
        self.stderr_path = os.path.join(sandbox.dir, f"shell{number}.stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([exe, *args], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            start_new_session=True, preexec_fn=_die_with_parent)
        self.started = time.monotonic()
        log(f"started {exe} as pid {self.process.pid}")

    def web_processes(self):
        """Process ids of the web processes that the shell started: its descendants named WebKitWebProcess (its
        children, or under the sandbox's bwrap processes when they run confined)."""
        names, parents = {}, {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            names[int(entry)] = stat[stat.index("(") + 1:stat.rindex(")")]
            parents[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])

        def descends(pid):
            seen = set()
            while pid in parents and pid not in seen:
                seen.add(pid)
                pid = parents[pid]
                if pid == self.process.pid:
                    return True
            return False

        found = []
        for pid, name in names.items():
            if name.startswith("WebKitWebProces") and descends(pid):
                found.append(pid)
        return found

    def web_processes_with_module(self):
        """The web processes that have loaded the shell's web-process module."""
        found = []
        for pid in self.web_processes():
            try:
                with open(f"/proc/{pid}/maps") as f:
                    if "/libbridge-extension.so" in f.read():
                        found.append(pid)
            except OSError:
                continue
        return found

    @property
    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode(errors="replace")

    @property
    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def running(self):
        return self.process.poll() is None

    def check_running(self):
        """Raises Failure when the shell has ended; for the `check` of a wait that only a running shell can end."""
        if not self.running():
            raise Failure(f"the shell ended with status {self.process.returncode}")

    def wait_exit(self, timeout=20):
        """Waits for the process to end and returns its exit status."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the shell did not end within {timeout:g} s") from None

    def find_window(self, title="Lumbra"):
        """The shell's top-level window with this exact title, mapped or not, or None."""
        return self.sandbox.display.find_window(title)

    def wait_for_window(self, title="Lumbra", visible=True, timeout=20):
        """Waits for the shell's window to exist (and, when `visible`, to be viewable) and returns it. Fails at once
        if the shell ends first."""

        def alive():
            if not self.running():
                raise Failure(f"the shell ended with status {self.process.returncode} before its window appeared")

        return self.sandbox.display.wait_for_window(title, visible, timeout, alive)

    def stop(self):
        _kill_group(self.process)


class Adopted:
    """A process that the harness did not start but that became its child: a program that starts a new instance of
    itself in a session of its own and then ends leaves that instance to the namespace's first process, which is the
    harness. It is waited for and ended by its process id."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    @property
    def argv(self):
        """The command line the process was started with."""
        with open(f"/proc/{self.pid}/cmdline", "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]

    def poll(self):
        if self.returncode is None:
            with contextlib.suppress(ChildProcessError):
                pid, status = os.waitpid(self.pid, os.WNOHANG)
                if pid == self.pid:
                    self.returncode = os.waitstatus_to_exitcode(status)
        return self.returncode

    def running(self):
        return self.poll() is None

    def wait_exit(self, timeout=20):
        wait_until(lambda: not self.running(), timeout, f"process {self.pid} to end")
        return self.returncode

    def stop(self, grace=2.0):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            if not self.running():
                return
            with contextlib.suppress(ProcessLookupError):
                os.kill(self.pid, sig)
            with contextlib.suppress(Failure):
                self.wait_exit(grace)


def processes_of(exe):
    """Process ids of every process in the namespace running the executable `exe`."""
    target = os.path.realpath(exe)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        with contextlib.suppress(OSError):
            if os.path.realpath(os.readlink(f"/proc/{entry}/exe")) == target:
                found.append(int(entry))
    return found


# ---------------------------------------------------------------------------------------------------------------------
# The sandbox


class Sandbox:
    """Everything a case runs in. Made by `main()` inside the namespace; torn down when the case ends."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="lumbra-e2e-")
        self.shells = []
        self.adopted = []
        self.servers = []
        self.stalled = []
        self.children = []
        self.display = None
        self.bus_address = None
        self.ca = None

    # -- namespace --

    def setup_network(self):
        run(["ip", "link", "set", "lo", "up"])
        # Without a second address GLib's resolver (AI_ADDRCONFIG) finds no name at all, not even in /etc/hosts.
        run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"])
        hosts = os.path.join(self.dir, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n")
            for host in SERVED_HOSTS + OUTSIDE_HOSTS:
                f.write(f"127.0.0.1\t{host}\n")
        run(["mount", "--bind", hosts, "/etc/hosts"])
        self.ca = TestCA(os.path.join(self.dir, "ca"))
        run(["mount", "--bind", self.ca.bundle, SYSTEM_BUNDLE])

    def setup_session(self):
        home = os.path.join(self.dir, "home")
        self.home = home
        self.downloads = os.path.join(home, "Downloads")
        runtime = self.setup_runtime_dir()
        for d in (home, self.downloads, os.path.join(home, ".local/share"), os.path.join(home, ".cache"),
                  os.path.join(home, ".config")):
            os.makedirs(d, exist_ok=True)
        self.base_env = {
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_RUNTIME_DIR": runtime,
            "XDG_DOWNLOAD_DIR": self.downloads,
            "TMPDIR": os.path.join(self.dir),
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        }
        # Xvfb's socket file goes into a folder private to the case. The sandboxed web processes have a network of
        # their own and reach the display by that file only (not by the abstract socket of the case's network), and
        # the machine's shared /tmp/.X11-unix holds the sockets of other cases' servers of the same number.
        os.makedirs(X11_SOCKETS, exist_ok=True)
        run(["mount", "-t", "tmpfs", "-o", "mode=1777,nosuid,nodev", "tmpfs", X11_SOCKETS])
        self.display = Display()
        self.start_bus()
        log(f"display {self.display.name}, bus {self.bus_address}, dir {self.dir}")

    def setup_runtime_dir(self):
        """A desktop login's runtime folder: a tmpfs on /run/user, private to the namespace, and /run/user/<uid> in it
        with mode 0700. The web engine's sandbox needs this layout (and the session bus inside the folder)."""
        os.makedirs(RUN_USER, exist_ok=True)
        run(["mount", "-t", "tmpfs", "-o", "mode=0755,nosuid,nodev", "tmpfs", RUN_USER])
        runtime = os.path.join(RUN_USER, str(os.getuid()))
        os.mkdir(runtime, 0o700)
        os.chmod(runtime, 0o700)
        self.runtime = runtime
        return runtime

    def start_bus(self):
        address = "unix:path=" + os.path.join(self.runtime, "bus")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address,
                                "--print-address=1"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=_die_with_parent)
        self.children.append(bus)
        if not select.select([bus.stdout], [], [], 20)[0]:
            raise Failure("dbus-daemon did not report its address in time")
        self.bus_address = bus.stdout.readline().decode().strip()
        if not self.bus_address:
            raise Failure("dbus-daemon ended without an address")

    def env(self, display=True, **extra):
        """The environment for programs under test; `display=False` leaves out every display variable."""
        env = dict(self.base_env, DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        if display:
            env["DISPLAY"] = self.display.name
        # Extra variables for a debugging run (such as G_MESSAGES_DEBUG), named in LUMBRA_E2E_PASS_ENV.
        for name in filter(None, os.environ.get("LUMBRA_E2E_PASS_ENV", "").split(",")):
            if name in os.environ:
                env[name] = os.environ[name]
        for name, value in extra.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    # -- servers --

    def serve(self, routes=None, port=443, tls=True, host="127.0.0.1"):
        """Starts the https server on 127.0.0.1:443 for every served host; another port, plain http (`tls=False`) or
        another loopback address (such as "::1") on request."""
        server = HttpsServer(self.ca.server_context() if tls else None, routes, (host, port))
        self.servers.append(server)
        return server

    def serve_http(self, routes=None, port=8080):
        """Starts a plain http server on 127.0.0.1:`port` (reached as http://localhost:<port>/)."""
        server = HttpsServer(None, routes, ("127.0.0.1", port))
        self.servers.append(server)
        return server

    def recording_tool(self, name):
        """Puts a recording stand-in for the program `name` first on the PATH of every shell started afterwards."""
        directory = os.path.join(self.dir, "bin")
        os.makedirs(directory, exist_ok=True)
        tool = RecordingTool(directory, name, os.path.join(self.dir, name + ".calls"))
        path = self.base_env["PATH"].split(":")
        if directory not in path:
            self.base_env["PATH"] = ":".join([directory] + path)
        return tool

    def stall_port(self, port=443):
        stalled = StalledPort(("127.0.0.1", port))
        self.stalled.append(stalled)
        return stalled

    # -- the shell --

    def start_shell(self, display=True, args=(), exe=None, **env):
        """Starts the shell (`exe`, by default LUMBRA_EXE) in the sandbox's environment changed by `env`."""
        exe = exe or os.environ.get("LUMBRA_EXE")
        if not exe:
            raise Failure("LUMBRA_EXE names no executable")
        if not os.access(exe, os.X_OK):
            raise Failure(f"LUMBRA_EXE={exe} is not an executable file")
        shell = Shell(self, exe, self.env(display=display, **env), args)
        self.shells.append(shell)
        return shell

    def wait_for_new_instance(self, known, timeout=20, exe=None):
        """Waits for a process of the shell's executable (or of `exe`) whose id is not in `known` (the instance that
        a restart started) and returns it as an `Adopted` process, which teardown ends."""
        exe = exe or os.environ.get("LUMBRA_EXE", "")

        def started(pid):
            # A process caught between its parent's fork and its own exec, or already gone, has no command line of
            # its own yet (or any more): only a running instance counts.
            with contextlib.suppress(OSError):
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    return bool(f.read())
            return False

        def new_pid():
            return next((pid for pid in processes_of(exe) if pid not in known and started(pid)), None)

        adopted = Adopted(wait_until(new_pid, timeout, "a new instance of the shell"))
        self.adopted.append(adopted)
        return adopted

    # -- screen --

    def screenshot(self, path=None):
        """Grabs the whole screen, saves it as PNG to `path` when given, and returns it as an Image."""
        image = self.display.screenshot()
        if path:
            image.save_png(path)
        return image

    def pixel(self, x, y):
        return self.screenshot().pixel(x, y)

    def sanitizer_reported(self):
        """Whether a shell of the case (or an instance it started, which shares its output) wrote a sanitizer
        report."""
        markers = ("runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer")
        return any(marker in shell.stderr for shell in self.shells for marker in markers)

    def save_evidence(self, name):
        """Keeps a screenshot next to the logs, for a failing case."""
        with contextlib.suppress(Exception):
            path = os.path.join(self.dir, name + ".png")
            self.screenshot(path)
            return path

    # -- teardown --

    def close(self):
        for shell in self.shells:
            shell.stop()
        for process in self.adopted:
            process.stop()
        for server in self.servers:
            with contextlib.suppress(Exception):
                server.stop()
        for stalled in self.stalled:
            stalled.close()
        for child in self.children:
            _kill_group(child)
        if self.display:
            self.display.stop()

    def report_shells(self):
        for number, shell in enumerate(self.shells):
            print(f"--- shell {number} ({shell.exe}) status {shell.process.poll()}", file=sys.stderr)
            print(f"--- stdout:\n{shell.stdout}", file=sys.stderr)
            print(f"--- stderr:\n{shell.stderr}", file=sys.stderr)


# ---------------------------------------------------------------------------------------------------------------------
# Entry


def _cases(module):
    return {name[len("case_"):]: f for name, f in inspect.getmembers(module, inspect.isfunction)
            if name.startswith("case_") and f.__module__ == module.__name__}


def _reexec_in_namespace(argv):
    if os.geteuid() != 0:
        print("skipped: the end-to-end tests need root for a private network namespace", file=sys.stderr)
        return SKIP
    if not shutil.which("unshare"):
        print("skipped: unshare is missing", file=sys.stderr)
        return SKIP
    env = dict(os.environ, **{INSIDE_VARIABLE: "1"})
    command = ["unshare", "--net", "--mount", "--propagation", "private", "--pid", "--mount-proc", "--fork",
               "--kill-child", sys.executable, os.path.abspath(argv[0]), *argv[1:]]
    process = subprocess.Popen(command, env=env, preexec_fn=_die_with_parent)
    try:
        return process.wait()
    except KeyboardInterrupt:
        process.kill()
        return process.wait()


def main(module=None):
    """Runs the case named on the command line (or lists the cases when there is none) and exits."""
    module = module or sys.modules["__main__"]
    cases = _cases(module)
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        print("usage: %s CASE\ncases: %s" % (sys.argv[0], " ".join(sorted(cases))), file=sys.stderr)
        sys.exit(2)
    if os.environ.get(INSIDE_VARIABLE) != "1":
        sys.exit(_reexec_in_namespace(sys.argv))

    # PID 1 of the namespace: SIGTERM would otherwise be ignored.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    name = sys.argv[1]
    sandbox = Sandbox()
    status = 1
    try:
        sandbox.setup_network()
        sandbox.setup_session()
        log(f"case {name}")
        cases[name](sandbox)
        status = 0
        log(f"case {name}: passed")
    except Exception:
        traceback.print_exc()
        evidence = sandbox.save_evidence("failure") if sandbox.display else None
        log(f"case {name}: FAILED" + (f" (screenshot {evidence})" if evidence else ""))
        sandbox.report_shells()
    finally:
        sandbox.close()
        if status == 0 and sandbox.sanitizer_reported():
            # A sanitized shell that reported a fault fails its case, whatever the case itself checked.
            log(f"case {name}: FAILED (a sanitizer report in the shell's standard error)")
            sandbox.report_shells()
            status = 1
        if status == 0 and os.environ.get("LUMBRA_E2E_KEEP") != "1":
            shutil.rmtree(sandbox.dir, ignore_errors=True)
        else:
            log(f"kept {sandbox.dir}")
    sys.exit(status)
