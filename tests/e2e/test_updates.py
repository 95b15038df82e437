#!/usr/bin/python3
"""Updates end to end: the page's check_for_updates, the update-status events, the restart offer and the restart
into the new file, against a manifest and a file served by the test server and signed with the real minisign.

The shell under test is built with a test update key (build/e2e-keys); it runs as an AppImage (APPIMAGE names a file
of the case), so an update replaces that file.
"""

import base64
import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pages  # noqa: E402
from harness import Failure, Page  # noqa: E402

NEW_VERSION = "0.2.0"
MIB = 1 << 20
# The most the shell's memory may grow while it downloads, verifies and installs an update of any size.
PEAK_LIMIT = 16 * MIB

# The remote application: listens to update-status, asks for an update and reports everything to the server.
UPDATE_PAGE = (
    '<!doctype html><html><head><meta charset="utf-8"><title>App</title>' + harness.REPORT_SCRIPT + """
<script>
addEventListener('load', async () => {
  let index = 0;
  await window.__LUMBRA__.event.listen('update-status',
    (e) => report({ kind: 'event', index: index++, payload: e.payload }));
  try {
    const answer = await window.__LUMBRA_BRIDGE__.invoke('check_for_updates');
    report({ kind: 'answer', answer, keys: Object.keys(answer) });
  } catch (error) {
    report({ kind: 'rejected', error: String(error) });
  }
});
</script></head><body>app</body></html>""")


def key_dir():
    directory = os.environ.get("LUMBRA_E2E_KEY_DIR")
    if not directory or not os.path.exists(os.path.join(directory, "update.key")):
        raise Failure("LUMBRA_E2E_KEY_DIR holds no update key (the e2e_build fixture makes it)")
    return directory


def sign(path, key=None):
    """The Base64 of the minisign signature file of `path`, as the manifest carries it."""
    key = key or os.path.join(key_dir(), "update.key")
    subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig"], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=30)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def new_appimage(sandbox, marker):
    """A stand-in for the new AppImage: a script that records its arguments when it is started."""
    path = os.path.join(sandbox.dir, "new.AppImage")
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"started\" \"$@\" > {marker}\n")
    os.chmod(path, 0o755)
    return path


def running_appimage(sandbox):
    """The file the shell runs from, as far as the updater is concerned."""
    directory = os.path.join(sandbox.dir, "apps")
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "Lumbra.AppImage")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(path, 0o750)
    return path


def manifest_for(signature):
    return {
        "version": "v" + NEW_VERSION,
        "notes": "Correções",
        "pub_date": "2026-12-01T10:00:00Z",
        "platforms": {"linux-x86_64": {"url": harness.TEST_ORIGIN + "/download/Lumbra.AppImage",
                                       "signature": signature}},
    }


def serve_update(sandbox, payload_path, signature):
    with open(payload_path, "rb") as f:
        payload = f.read()
    manifest = manifest_for(signature)
    return sandbox.serve({
        "/login": Page(UPDATE_PAGE),
        "/download/latest.json": Page(json.dumps(manifest), content_type="application/json"),
        "/download/Lumbra.AppImage": Page(payload, content_type="application/octet-stream"),
    })


def events(server):
    """The page's update-status events in the order the page received them, up to the first one whose report has not
    arrived: each report is a request of its own, and two may reach the server in either order."""
    indexed = {r["index"]: r["payload"] for r in server.reports if r.get("kind") == "event" and "index" in r}
    seen = []
    while len(seen) in indexed:
        seen.append(indexed[len(seen)])
    return seen


def events_until(server, status, timeout=30):
    """The page's events once the one with `status` and every event before it have been reported."""
    def ended():
        seen = events(server)
        return seen if seen and seen[-1]["status"] == status else None

    return harness.wait_until(ended, timeout, f"the update-status events up to {status!r}")


def case_check_for_updates_installs_and_the_restart_starts_the_new_file(sandbox):
    marker = os.path.join(sandbox.dir, "restarted")
    payload = new_appimage(sandbox, marker)
    server = serve_update(sandbox, payload, sign(payload))
    appimage = running_appimage(sandbox)
    shell = sandbox.start_shell(args=("--primeiro", "segundo argumento"), APPIMAGE=appimage)

    answer = server.wait_report(lambda r: r.get("kind") == "answer", timeout=30)
    assert answer["answer"] == {"available": NEW_VERSION, "error": None}, answer
    assert answer["keys"] == ["available", "error"], answer

    seen = events_until(server, "ready")
    downloading = [e for e in seen if e["status"] == "downloading"]
    assert downloading, seen
    assert all(list(e) == ["status", "progress"] for e in downloading), downloading
    assert downloading[-1]["progress"] == 1.0, downloading
    assert seen[-1] == {"status": "ready", "version": NEW_VERSION}, seen
    # The new file took the old one's place, with the old permission bits.
    with open(appimage, "rb") as f, open(payload, "rb") as g:
        assert f.read() == g.read()
    assert os.stat(appimage).st_mode & 0o7777 == 0o750

    dialog = sandbox.display.wait_for_window("Atualização pronta", visible=True, timeout=20)
    dialog.focus()
    dialog.key("Return")  # "Reiniciar agora" is the default button
    assert shell.wait_exit(timeout=20) == 0
    harness.wait_until(lambda: os.path.exists(marker), 20, "the new file to be started")
    with open(marker) as f:
        assert f.read().splitlines() == ["started", "--primeiro", "segundo argumento"]
    assert "[updater]" not in shell.stderr, shell.stderr


def case_a_signature_that_does_not_verify_ends_with_failed_and_installs_nothing(sandbox):
    marker = os.path.join(sandbox.dir, "restarted")
    payload = new_appimage(sandbox, marker)
    signature = sign(payload)
    with open(payload, "a") as f:
        f.write("# changed after signing\n")
    server = serve_update(sandbox, payload, signature)
    appimage = running_appimage(sandbox)
    shell = sandbox.start_shell(APPIMAGE=appimage)

    answer = server.wait_report(lambda r: r.get("kind") == "answer", timeout=30)
    assert answer["answer"] == {"available": NEW_VERSION, "error": None}, answer
    seen = events_until(server, "failed")
    assert seen[-1] == {"status": "failed", "message": "The signature verification failed"}, seen
    assert all(e["status"] == "downloading" for e in seen[:-1]), seen
    harness.wait_until(lambda: "[updater] atualização não aplicada: The signature verification failed\n" in shell.stderr,
                       10, "the updater's line on standard error")
    with open(appimage) as f:
        assert f.read() == "#!/bin/sh\nexit 0\n", "the running file was touched"
    assert sandbox.display.find_window("Atualização pronta") is None
    assert shell.running()
    # The download went to a private temporary file, which is gone again.
    assert leftovers(sandbox) == [], leftovers(sandbox)


def case_without_an_update_server_the_check_answers_an_error_and_sends_no_event(sandbox):
    server = sandbox.serve({"/login": Page(UPDATE_PAGE)})  # no manifest: 404
    shell = sandbox.start_shell(APPIMAGE=running_appimage(sandbox))
    answer = server.wait_report(lambda r: r.get("kind") == "answer", timeout=30)
    assert answer["answer"] == {"available": None, "error": "Could not fetch a valid release JSON from the remote"}, \
        answer
    assert [r for r in server.reports if r.get("kind") == "event"] == []
    assert "[updater]" not in shell.stderr
    assert shell.running()


BUSY_MS = 2000

# Like UPDATE_PAGE, but it reports only the last "downloading" event (progress 1; a large file brings thousands) and
# the others, each with the time the page received it. On that last "downloading" event the page keeps itself busy
# for BUSY_MS: a dialog shown without waiting for the page to have "ready" would show while the page is still busy.
ORDER_PAGE = (
    '<!doctype html><html><head><meta charset="utf-8"><title>App</title>' + harness.REPORT_SCRIPT + """
<script>
addEventListener('load', async () => {
  let busy = false;
  await window.__LUMBRA__.event.listen('update-status', (e) => {
    const last = e.payload.status !== 'downloading' || e.payload.progress === 1;
    if (last)
      report({ kind: 'event', payload: e.payload, at: Date.now() });
    if (!busy && last && e.payload.status === 'downloading') {
      busy = true;
      const end = Date.now() + %d;
      while (Date.now() < end) {}
    }
  });
  const answer = await window.__LUMBRA_BRIDGE__.invoke('check_for_updates');
  report({ kind: 'answer', answer });
});
</script></head><body>app</body></html>""" % BUSY_MS)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def case_the_restart_dialog_follows_ready_and_restarts_into_each_new_file(sandbox):
    # The first update brings a copy of the shell itself, which then finds and installs the second, a script that
    # records how it was started; both replace the file named by APPIMAGE, the second while it runs.
    first = os.path.join(sandbox.dir, "first.AppImage")
    shutil.copy2(os.environ["LUMBRA_EXE"], first)
    marker = os.path.join(sandbox.dir, "restarted")
    second = new_appimage(sandbox, marker)
    updates = [(read(first), sign(first)), (read(second), sign(second))]
    served = []

    def manifest(request):
        return Page(json.dumps(manifest_for(updates[min(len(served), 1)][1])), "application/json")(request)

    def payload(request):
        served.append(request)
        return 200, {"Content-Type": "application/octet-stream"}, updates[min(len(served), 2) - 1][0]

    server = sandbox.serve({"/login": Page(ORDER_PAGE), "/download/latest.json": manifest,
                            "/download/Lumbra.AppImage": payload})
    appimage = running_appimage(sandbox)
    args = ("--primeiro", "segundo argumento")
    shell = sandbox.start_shell(args=args, APPIMAGE=appimage)
    running = shell
    for round_ in range(2):
        dialog = sandbox.display.wait_for_window("Atualização pronta", visible=True, timeout=60)
        shown_by = time.time() * 1000
        readies = lambda: [r for r in server.reports if r.get("kind") == "event" and r["payload"]["status"] == "ready"]
        harness.wait_until(lambda: len(readies()) > round_, 20, f"the page's report of ready #{round_ + 1}")
        ready = readies()[round_]
        assert ready["payload"] == {"status": "ready", "version": NEW_VERSION}, ready
        # The page had "ready" before the dialog was on the screen.
        assert ready["at"] <= shown_by, (ready["at"], shown_by)
        assert read(appimage) == updates[round_][0]
        dialog.focus()
        dialog.key("Return")  # "Reiniciar agora"
        assert running.wait_exit(timeout=20) == 0, f"round {round_ + 1}"
        if round_ == 0:
            running = sandbox.wait_for_new_instance(set(), timeout=20, exe=appimage)
            assert running.argv[1:] == list(args), running.argv
    harness.wait_until(lambda: os.path.exists(marker), 20, "the second new file to be started")
    with open(marker) as f:
        assert f.read().splitlines() == ["started", *args]
    assert len(served) == 2, served
    assert "[updater]" not in shell.stderr, shell.stderr


def case_a_restart_that_cannot_start_the_new_file_keeps_the_shell(sandbox):
    marker = os.path.join(sandbox.dir, "restarted")
    payload = new_appimage(sandbox, marker)
    serve_update(sandbox, payload, sign(payload))
    appimage = running_appimage(sandbox)
    shell = sandbox.start_shell(APPIMAGE=appimage)
    dialog = sandbox.display.wait_for_window("Atualização pronta", visible=True, timeout=30)
    os.chmod(appimage, 0o640)  # no execute bit left: not even root can start it
    dialog.focus()
    dialog.key("Return")  # "Reiniciar agora"
    dialog.wait_gone(timeout=20)
    reason = f"não foi possível reiniciar: {appimage}: Permission denied\n"
    harness.wait_until(lambda: reason in shell.stderr, 20, "the reason on standard error")
    assert shell.running()
    window = shell.wait_for_window(visible=True, timeout=5)
    assert not os.path.exists(marker)
    window.close()
    assert shell.wait_exit(timeout=20) == 0


def leftovers(sandbox):
    """Temporary download and install directories left in the shell's TMPDIR."""
    return sorted(glob.glob(os.path.join(sandbox.dir, "lumbra-download-*"))
                  + glob.glob(os.path.join(sandbox.dir, "lumbra-update-*")))


def large_appimage(sandbox, size):
    """A stand-in for a large new AppImage: a script that exits at once, padded to `size` bytes."""
    path = os.path.join(sandbox.dir, "large.AppImage")
    head = b"#!/bin/sh\nexit 0\n"
    with open(path, "wb") as f:
        f.write(head)
        f.write(os.urandom(size - len(head)))
    os.chmod(path, 0o755)
    return path


def status_bytes(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise Failure(f"no {field} in /proc/{pid}/status")


# Asks for an update when the test says so; reports every update-status event but the downloading ones.
CHECK_JS = """
await window.__LUMBRA__.event.listen('update-status', (e) => {
  if (e.payload.status !== 'downloading') __driver.report({ kind: 'event', payload: e.payload });
});
return await window.__LUMBRA_BRIDGE__.invoke('check_for_updates');
"""


def serve_driven_update(sandbox, payload_path):
    with open(payload_path, "rb") as f:
        payload = f.read()
    manifest = {
        "version": NEW_VERSION,
        "platforms": {"linux-x86_64": {"url": harness.TEST_ORIGIN + "/download/Lumbra.AppImage",
                                       "signature": sign(payload_path)}},
    }
    server = sandbox.serve({
        "/download/latest.json": Page(json.dumps(manifest), content_type="application/json"),
        "/download/Lumbra.AppImage": Page(payload, content_type="application/octet-stream"),
    })
    driver = harness.PageDriver(server)
    server.route("/login", driver.page())
    return server, driver


def sanitized(pid):
    with open(f"/proc/{pid}/maps") as f:
        return "libasan" in f.read()


def case_a_large_update_streams_to_disk_without_raising_the_peak_memory(sandbox):
    size = 100 * MIB
    payload = large_appimage(sandbox, size)
    server, driver = serve_driven_update(sandbox, payload)
    appimage = running_appimage(sandbox)
    shell = sandbox.start_shell(APPIMAGE=appimage)
    page = driver.wait_page(timeout=30)

    pid = shell.process.pid
    # The process's first https request loads the system's trust store into the TLS library (about 8 MiB with
    # Debian's bundle), once, whatever comes after it. A check that finds nothing makes that request first, so that
    # the figure below is the update's own: its check, download and verification.
    latest = server.routes["/download/latest.json"]
    current = {"version": "0.1.2", "platforms": {"linux-x86_64": {"url": harness.TEST_ORIGIN + "/f", "signature": "c2ln"}}}
    server.route("/download/latest.json", Page(json.dumps(current), content_type="application/json"))
    nothing = page.run("return await window.__LUMBRA_BRIDGE__.invoke('check_for_updates');", timeout=60)
    assert nothing == {"available": None, "error": None}, nothing
    server.route("/download/latest.json", latest)
    # Resets the high-water mark of the resident set to the current size.
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    baseline = status_bytes(pid, "VmRSS")
    assert page.run(CHECK_JS, timeout=60) == {"available": NEW_VERSION, "error": None}
    ready = server.wait_report(lambda r: r.get("kind") == "event", timeout=120, check=shell.check_running)
    assert ready["payload"] == {"status": "ready", "version": NEW_VERSION}, ready
    peak = status_bytes(pid, "VmHWM")
    harness.log(f"peak {(peak - baseline) / MIB:.1f} MiB above {baseline / MIB:.0f} MiB during a {size // MIB} MiB update")
    # AddressSanitizer holds freed memory in its quarantine (256 MiB by default), so a sanitized build's peak says
    # nothing about the program's own use; its run still checks the rest of the flow.
    if not sanitized(pid):
        assert peak - baseline <= PEAK_LIMIT, f"peak {peak - baseline} bytes above the baseline"
    assert os.path.getsize(appimage) == size
    harness.wait_until(lambda: leftovers(sandbox) == [], 10, "the temporary files to go")


def case_exit_during_an_appimage_install_leaves_the_old_or_the_whole_new_file(sandbox):
    size = 100 * MIB
    payload = large_appimage(sandbox, size)
    server, driver = serve_driven_update(sandbox, payload)
    appimage = running_appimage(sandbox)
    with open(appimage, "rb") as f:
        old = f.read()
    shell = sandbox.start_shell(APPIMAGE=appimage)
    page = driver.wait_page(timeout=30)
    # The page ends the program as soon as the last byte has arrived, while the file is being put in place.
    page.start("""
await window.__LUMBRA__.event.listen('update-status', (e) => {
  if (e.payload.status === 'downloading' && e.payload.progress === 1)
    window.__LUMBRA_BRIDGE__.invoke('process:exit', { code: 0 });
});
await window.__LUMBRA_BRIDGE__.invoke('check_for_updates');
""")
    assert shell.wait_exit(timeout=120) == 0
    with open(appimage, "rb") as f:
        now = f.read()
    if now == old:
        harness.log("the program ended before the new file took the path")
    else:
        assert len(now) == size, f"a partial file of {len(now)} bytes"
        with open(payload, "rb") as f:
            assert now == f.read(), "the file at the path is neither the old nor the new one"
        assert os.stat(appimage).st_mode & 0o7777 == 0o750
        harness.log("the program ended after the new file took the path")


def archived_appimage(sandbox, size):
    """A gzip-compressed tar archive holding a stand-in AppImage of `size` bytes (a script that exits at once, padded
    with zeros): small to serve, and slow enough to unpack that the test can act while the new file is written."""
    import io
    import tarfile
    head = b"#!/bin/sh\nexit 0\n"
    content = os.path.join(sandbox.dir, "archived.AppImage")
    with open(content, "wb") as f:
        f.write(head)
        f.truncate(size)
    path = os.path.join(sandbox.dir, "Lumbra.AppImage.tar.gz")
    with tarfile.open(path, "w:gz", compresslevel=1) as archive:
        archive.add(content, arcname="Lumbra.AppImage")
    os.unlink(content)
    return path, head


def case_restart_during_an_appimage_install_waits_for_the_new_file(sandbox):
    size = 384 * MIB
    payload, head = archived_appimage(sandbox, size)
    server, driver = serve_driven_update(sandbox, payload)
    for command in ("restart", "process:restart"):
        harness.log(f"{command} while the new file is written")
        appimage = running_appimage(sandbox)
        shell = sandbox.start_shell(APPIMAGE=appimage)
        page = driver.wait_page(timeout=30)
        page.start("await window.__LUMBRA_BRIDGE__.invoke('check_for_updates');")

        # The installation is unpacking the new file beside the old one: the page asks for a restart now.
        harness.wait_until(lambda: glob.glob(os.path.join(sandbox.dir, "lumbra-update-*", "new_app.AppImage")), 60,
                           "the new file to be written", interval=0.005)
        page.start(f"window.__LUMBRA_BRIDGE__.invoke({command!r}, {{}});")
        assert shell.wait_exit(timeout=30) == 0

        # The old instance ended only once the new file had taken the path, whole.
        assert os.path.getsize(appimage) == size, f"{os.path.getsize(appimage)} bytes at the path"
        with open(appimage, "rb") as f:
            assert f.read(len(head)) == head
        assert os.stat(appimage).st_mode & 0o7777 == 0o750


class ConnectProxy:
    """A small HTTP CONNECT proxy on loopback that records the request line of every tunnel and connects each one
    to `target` (host, port), whatever it names."""

    def __init__(self, target, port=3128):
        self.target = target
        self.lines = []
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", port))
        self.port = port
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._tunnel, args=(client,), daemon=True).start()

    def _tunnel(self, client):
        with client:
            client.settimeout(30)
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                piece = client.recv(4096)
                if not piece:
                    return
                head += piece
            line = head.split(b"\r\n", 1)[0].decode(errors="replace")
            with self.lock:
                self.lines.append(line)
            if not line.startswith("CONNECT "):
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            try:
                upstream = socket.create_connection(self.target, timeout=10)
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                upstream.settimeout(None)
                client.settimeout(None)

                def pump(source, sink):
                    try:
                        while True:
                            data = source.recv(65536)
                            if not data:
                                break
                            sink.sendall(data)
                    except OSError:
                        pass
                    finally:
                        for s in (sink, source):
                            try:
                                s.shutdown(socket.SHUT_RDWR)
                            except OSError:
                                pass

                other = threading.Thread(target=pump, args=(upstream, client), daemon=True)
                other.start()
                pump(client, upstream)
                other.join(timeout=30)

    def connects(self):
        with self.lock:
            return [line for line in self.lines if line.startswith("CONNECT ")]

    def close(self):
        self.listener.close()


def case_the_update_check_follows_the_desktop_proxy_like_the_web_view(sandbox):
    # The direct server has no manifest; the one behind the proxy says there is no newer version. So the check
    # answers "no update" only if its request went through the proxy.
    direct = sandbox.serve({"/login": Page(UPDATE_PAGE)})
    manifest = {"version": "0.1.2", "platforms": {"linux-x86_64": {"url": harness.TEST_ORIGIN + "/f", "signature": "c2ln"}}}
    proxied = sandbox.serve({
        "/login": Page(UPDATE_PAGE),
        "/download/latest.json": Page(json.dumps(manifest), content_type="application/json"),
    }, port=8443)
    proxy = ConnectProxy(("127.0.0.1", 8443))
    settings = os.path.join(sandbox.base_env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "keyfile"), "w") as f:
        f.write("[system/proxy]\nmode='manual'\n\n[system/proxy/https]\nhost='127.0.0.1'\nport=%d\n" % proxy.port)
    # The desktop's proxy settings, as a GNOME session has them: read by GIO's GNOME proxy resolver from GSettings.
    shell = sandbox.start_shell(APPIMAGE=running_appimage(sandbox), GSETTINGS_BACKEND="keyfile",
                                XDG_CURRENT_DESKTOP="GNOME", GIO_USE_PROXY_RESOLVER="gnome")
    try:
        answer = proxied.wait_report(lambda r: r.get("kind") == "answer", timeout=60, check=shell.check_running)
        assert answer["answer"] == {"available": None, "error": None}, answer
        checks = [r for r in proxied.requests if r.route == "/download/latest.json"]
        assert checks and checks[0].headers.get("User-Agent") == "lumbra-desktop-updater/0.1.2", checks
        assert not [r for r in direct.requests if r.route == "/download/latest.json"], "the check went direct"
        assert "CONNECT lumbra.test:443 HTTP/1.1" in proxy.connects(), proxy.connects()
    finally:
        proxy.close()


def case_the_updater_facility_serialises_downloads_and_forgets_replaced_checks(sandbox):
    payload = new_appimage(sandbox, os.path.join(sandbox.dir, "restarted"))
    manifest = {"version": NEW_VERSION, "platforms": {"linux-x86_64": {
        "url": harness.TEST_ORIGIN + "/download/Lumbra.AppImage", "signature": sign(payload)}}}
    with open(payload, "rb") as f:
        body = f.read()
    server = sandbox.serve({
        "/login": pages.page("""run(async () => {
            const first = await call("updater:check", {});
            const rid = first.value.rid;
            const downloads = await Promise.all([call("updater:download", { rid }), call("updater:download", { rid })]);
            await step("downloaded", { first, downloads });
            const second = await call("updater:check", {});
            return { second, old: await call("updater:install", { rid }) };
        });"""),
        "/download/latest.json": Page(json.dumps(manifest), content_type="application/json"),
        "/download/Lumbra.AppImage": Page(body, content_type="application/octet-stream"),
    })
    appimage = running_appimage(sandbox)
    shell = sandbox.start_shell(APPIMAGE=appimage)

    downloaded = pages.wait_step(server, shell, "downloaded")
    assert downloaded["first"]["value"]["version"] == NEW_VERSION, downloaded
    # Two downloads at once: one runs, the other is refused while it does.
    outcomes = sorted(json.dumps(d) for d in downloaded["downloads"])
    assert outcomes == sorted([json.dumps({"ok": True, "value": None}), json.dumps(
        {"ok": False, "error": "uma atualização já está sendo baixada ou instalada"})]), downloaded
    # The verified file is kept, privately, for a later install.
    kept = glob.glob(os.path.join(sandbox.dir, "lumbra-download-*", "update"))
    assert len(kept) == 1 and os.stat(kept[0]).st_mode & 0o777 == 0o600, kept

    done = pages.wait_done(server, shell)
    rid = downloaded["first"]["value"]["rid"]
    assert done["second"]["value"] == {"rid": rid + 1, "version": NEW_VERSION}, done
    # The newer check replaced the older one and released its file; nothing was installed.
    assert pages.rejected(done["old"], f"no checked update has the id {rid}"), done
    harness.wait_until(lambda: leftovers(sandbox) == [], 10, "the released file to go")
    with open(appimage) as f:
        assert f.read() == "#!/bin/sh\nexit 0\n"


if __name__ == "__main__":
    harness.main()
