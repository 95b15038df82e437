#!/usr/bin/python3
"""The window's way back from trouble: a web process that dies boots the same window again (and gives up for the
offline screen when it keeps dying), a product page that cannot be reached shows the shell's offline screen with a
retry of that address, a second start of the program brings the first window forward instead of opening another, and
files that a product page builds itself (blob: and data: addresses) are saved like any other download.
"""

import base64
import json
import os
import signal
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pages  # noqa: E402

RECOVERY_LINE = "[lumbra] o processo da página terminou; a janela volta à página de início"
GIVE_UP_LINE = "[lumbra] o processo da página terminou 3 vezes em um minuto; tela offline"

LOGIN_PAGE = (
    '<!doctype html><html lang="pt-BR"><head><meta charset="utf-8"><title>Entrar</title>'
    + harness.REPORT_SCRIPT
    + '</head><body style="background:#00ff00">'
    '<script>report({ page: "login", url: location.href });</script></body></html>'
)
GREEN = (0x00, 0xFF, 0x00)


def window_box(window):
    x, y, width, height = window.geometry()
    return (x, y, x + width, y + height)


def offline_button(sandbox, window):
    """The centre of the "Tentar de novo" button (the only wide block of the accent colour), or None."""
    return sandbox.screenshot().find_run(harness.LIGHT_ACCENT, 60, window_box(window))


def wait_offline_screen(sandbox, window, name, timeout=20):
    found = harness.wait_until(lambda: offline_button(sandbox, window), timeout, "the offline screen", interval=0.2)
    path = os.path.join(sandbox.dir, name + ".png")
    sandbox.screenshot(path)
    harness.log(f"the offline screen: {path}")
    return found


def kill_web_process(shell):
    pids = harness.wait_until(lambda: shell.web_processes() or None, 10, "the shell's web process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return pids


def logins(server):
    return [r for r in server.requests if r.route == "/login"]


def case_a_killed_web_process_boots_the_same_window_again(sandbox):
    server = sandbox.serve({"/login": harness.Page(LOGIN_PAGE)})
    shell = sandbox.start_shell()
    window = shell.wait_for_window(visible=True, timeout=20)
    server.wait_report(lambda v: v.get("page") == "login", timeout=30, check=shell.check_running)

    for kill in (1, 2):
        killed = kill_web_process(shell)
        # The boot page runs again in the same window and hands over to the login page once more.
        server.wait_request(lambda r, n=kill: r.route == "/login" and len(logins(server)) > n, timeout=30,
                            check=shell.check_running)
        harness.wait_until(lambda n=kill: len([r for r in server.reports if r.get("page") == "login"]) > n, 20,
                           "the login page after the web process was killed")
        assert not set(killed) & set(shell.web_processes()), killed
        # The new web process has the shell's module, as the first had.
        assert shell.web_processes_with_module(), shell.web_processes()
        assert shell.find_window().id == window.id
        assert shell.stderr.count(RECOVERY_LINE) == kill, shell.stderr

    # A third end within the minute: the offline screen instead of another round.
    kill_web_process(shell)
    wait_offline_screen(sandbox, window, "offline-after-crashes")
    assert len(logins(server)) == 3, server.requests
    assert shell.stderr.count(GIVE_UP_LINE) == 1, shell.stderr
    assert shell.stderr.count(RECOVERY_LINE) == 2, shell.stderr
    assert shell.running()

    # "Tentar de novo" loads the product's address again.
    window.focus()
    window.key("Tab", "Return")
    harness.wait_until(lambda: len([r for r in server.reports if r.get("page") == "login"]) == 4, 30,
                       "the login page after the retry")
    assert shell.running()


def case_a_product_page_that_cannot_be_reached_shows_the_offline_screen(sandbox):
    other = "https://app." + harness.TEST_HOST + "/relatorios?mes=3&x=a+b"
    server = sandbox.serve()
    driver = harness.PageDriver(server)
    server.route("/login", driver.page("<p>produto</p>"))
    shell = sandbox.start_shell()
    window = shell.wait_for_window(visible=True, timeout=20)
    page = driver.wait_page(pages.PRODUCT_LOGIN, timeout=40)

    # The server goes away while the page is shown; then the page moves to another product address.
    page.run("setTimeout(() => { location.href = %s; }, 1500); return true;" % json.dumps(other))
    server.stop()
    wait_offline_screen(sandbox, window, "offline-after-a-failed-load")
    assert shell.running()

    # Back up; "Tentar de novo" by keyboard loads the address that failed.
    again = sandbox.serve({"/relatorios": harness.Page(LOGIN_PAGE)})
    window.focus()
    window.key("Tab", "Return")
    request = again.wait_request("/relatorios", timeout=30, check=shell.check_running)
    assert request.host == "app." + harness.TEST_HOST and request.path == "/relatorios?mes=3&x=a+b", request
    report = again.wait_report(lambda v: v.get("page") == "login", timeout=20)
    assert report["url"] == other, report
    harness.wait_until(lambda: sandbox.screenshot().find_run(GREEN, 200, window_box(window)), 20,
                       "the retried page to be painted", interval=0.2)


def case_an_error_status_from_the_server_is_the_remote_applications_page(sandbox):
    server = sandbox.serve({"/quebrado": harness.Page(LOGIN_PAGE, status=503)})
    driver = harness.PageDriver(server)
    server.route("/login", driver.page("<p>produto</p>"))
    shell = sandbox.start_shell()
    window = shell.wait_for_window(visible=True, timeout=20)
    page = driver.wait_page(pages.PRODUCT_LOGIN, timeout=40)
    page.start('location.href = "/quebrado";')
    report = server.wait_report(lambda v: v.get("page") == "login", timeout=20)
    assert report["url"] == harness.TEST_ORIGIN + "/quebrado", report
    harness.wait_until(lambda: sandbox.screenshot().find_run(GREEN, 200, window_box(window)), 20,
                       "the server's own error page to be painted", interval=0.2)


def case_the_offline_screen_never_retries_an_address_a_page_chose(sandbox):
    # Any page may load the boot page with a query of its choosing: only a product address is ever retried. With
    # another address the boot page runs its ordinary boot and hands over to the login page.
    server = sandbox.serve()
    driver = harness.PageDriver(server)
    server.route("/login", driver.page("<p>produto</p>"))
    shell = sandbox.start_shell()
    page = driver.wait_page(pages.PRODUCT_LOGIN, timeout=40)
    for address in ("https://outside.test/x", "javascript:fetch('https://outside.test/js')",
                    "http://lumbra.test/inseguro"):
        harness.log(f"the boot page with failed={address}")
        page.start("location.href = 'lumbra://localhost/index.html?failed=' + encodeURIComponent(%s);"
                   % json.dumps(address))
        page = driver.wait_page(pages.PRODUCT_LOGIN, timeout=30)
    assert shell.running()
    assert not [r for r in server.requests if "outside" in r.host or r.route == "/inseguro"], server.requests


def case_a_second_start_brings_the_first_window_forward_and_ends(sandbox):
    server = sandbox.serve({"/login": harness.Page(LOGIN_PAGE)})
    first = sandbox.start_shell()
    window = first.wait_for_window(visible=True, timeout=20)
    server.wait_report(lambda v: v.get("page") == "login", timeout=30, check=first.check_running)

    # Another window takes the focus away.
    other = harness.subprocess.Popen(["xmessage", "-name", "outro", "outra janela"], env=sandbox.env(),
                                     stdout=harness.subprocess.DEVNULL, stderr=harness.subprocess.DEVNULL,
                                     start_new_session=True)
    sandbox.children.append(other)
    intruder = sandbox.display.wait_for_other_window(exclude=[window], timeout=20)
    intruder.focus()
    harness.wait_until(lambda: focused(sandbox) == intruder.id, 10, "the other window to have the focus")

    second = sandbox.start_shell()
    assert second.wait_exit(timeout=10) == 0, second.stderr
    harness.wait_until(lambda: focused(sandbox) == window.id, 10, "the first window to have the focus again")
    lumbra = [w for w in sandbox.display.top_level_windows() if w.title() == "Lumbra"]
    assert [w.id for w in lumbra] == [window.id], lumbra
    assert len(logins(server)) == 1, server.requests
    assert first.running()


def case_without_a_session_bus_the_program_still_starts(sandbox):
    server = sandbox.serve({"/login": harness.Page(LOGIN_PAGE)})
    shell = sandbox.start_shell(DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(sandbox.dir, "no-bus"))
    shell.wait_for_window(visible=True, timeout=20)
    server.wait_report(lambda v: v.get("page") == "login", timeout=30, check=shell.check_running)


# The page forwards every `download-finished` it receives to the test.
LISTEN = """
    window.__events = [];
    await __LUMBRA__.event.listen("download-finished", (e) => {
        __events.push(e.payload);
        __driver.report({ seen: "download-finished", payload: e.payload });
    });
    return true;
"""

# Builds a file in the page and clicks a link with a `download` attribute to it, as web applications export files.
CLICK_DOWNLOAD = """
    const bytes = Uint8Array.from(atob(%(content)s), (c) => c.charCodeAt(0));
    const href = %(kind)s === "blob"
        ? URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }))
        : "data:application/octet-stream;base64," + %(content)s;
    const a = document.createElement("a");
    a.href = href;
    a.download = %(name)s;
    a.click();
    return true;
"""

FOREIGN_FRAME = """<!doctype html><html><head><meta charset="utf-8"></head><body>frame<script>
(async () => {
    for (const kind of ["blob", "data"]) {
        const href = kind === "blob" ? URL.createObjectURL(new Blob(["do quadro"])) : "data:,do%20quadro";
        const a = document.createElement("a");
        a.href = href;
        a.download = "quadro-" + kind + ".txt";
        document.body.appendChild(a);
        a.click();
        await new Promise((resolve) => setTimeout(resolve, 300));
    }
    parent.postMessage("frame-done", "*");
})();
</script></body></html>"""


def click_download(kind, name, content):
    return CLICK_DOWNLOAD % {"kind": json.dumps(kind), "name": json.dumps(name),
                             "content": json.dumps(base64.b64encode(content).decode())}


def download_events(server):
    return [r["payload"] for r in server.reports if r.get("seen") == "download-finished"]


def wait_download_events(server, count, timeout=30):
    return harness.wait_until(lambda: download_events(server) if len(download_events(server)) >= count else None,
                              timeout, f"{count} download-finished event(s)")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def product_with_downloads(sandbox, body=""):
    folder = os.path.join(sandbox.dir, "baixados")
    os.makedirs(folder)
    server = sandbox.serve({"/quadro": harness.Page(FOREIGN_FRAME)})
    driver = harness.PageDriver(server)
    server.route("/login", driver.page(body))
    shell = sandbox.start_shell(XDG_DOWNLOAD_DIR=folder)
    page = driver.wait_page(pages.PRODUCT_LOGIN, timeout=40)
    assert page.run(LISTEN) is True
    return server, shell, page, folder


def case_files_a_product_page_builds_are_saved_as_downloads(sandbox):
    server, shell, page, folder = product_with_downloads(sandbox)
    blob = "relatório;mês=3\n".encode() + bytes(range(256))
    data = bytes(range(255, -1, -1)) * 3
    cases = [("blob", "relatório.csv", blob), ("data", "dados.bin", data), ("blob", "relatório.csv", b"segundo")]
    expected = ["relatório.csv", "dados.bin", "relatório (1).csv"]
    for number, ((kind, name, content), saved) in enumerate(zip(cases, expected), 1):
        assert page.run(click_download(kind, name, content)) is True
        event = wait_download_events(server, number)[number - 1]
        assert event == {"success": True, "path": os.path.join(folder, saved)}, event
        assert read(event["path"]) == content, saved
    assert sorted(os.listdir(folder)) == sorted(expected), os.listdir(folder)

    # The same addresses without a download attribute are navigations, and stay refused: the page does not move.
    assert page.run("""
        location.href = URL.createObjectURL(new Blob(["<p>x</p>"], { type: "text/html" }));
        await new Promise((resolve) => setTimeout(resolve, 1000));
        return location.href;""") == pages.PRODUCT_LOGIN
    assert len(download_events(server)) == 3, download_events(server)
    assert shell.running()


def case_a_foreign_frame_gets_no_download_of_its_own_files(sandbox):
    frame = pages.SIGNIN_ORIGIN + "/quadro"
    server, shell, page, folder = product_with_downloads(sandbox)
    assert page.run("""
        const done = new Promise((resolve) => addEventListener("message", (e) => {
            if (e.data === "frame-done") resolve();
        }));
        const frame = document.createElement("iframe");
        frame.src = %s;
        document.body.appendChild(frame);
        await done;
        return true;""" % json.dumps(frame), timeout=30) is True
    server.wait_request("/quadro", timeout=5)
    # The page's own download after the frame's tries: its event is the first and only one.
    assert page.run(click_download("blob", "marcador.txt", b"marcador")) is True
    events = wait_download_events(server, 1)
    assert events == [{"success": True, "path": os.path.join(folder, "marcador.txt")}], events
    assert os.listdir(folder) == ["marcador.txt"], os.listdir(folder)
    assert shell.running()


# A frame that navigates itself to an attachment of its own origin, then tells the page it has asked.
ATTACHMENT_FRAME = """<!doctype html><html><head><meta charset="utf-8"></head><body>frame<script>
location.href = "/anexo-" + location.hostname;
</script></body></html>"""


def case_a_download_a_frame_navigates_to_is_saved_only_from_the_products_own_origin(sandbox):
    server, shell, page, folder = product_with_downloads(sandbox)
    server.route("/anexo-frame", harness.Page(ATTACHMENT_FRAME))
    for host in ("accounts.lumbra-signin.test", "lumbra.test"):
        server.route("/anexo-" + host, harness.Page(
            b"anexo de " + host.encode(), "application/octet-stream",
            headers={"Content-Disposition": 'attachment; filename="anexo-%s.bin"' % host}))
    # A frame of the sign-in host first: its attachment is fetched and then refused, without a file or an event.
    for number, origin in enumerate((pages.SIGNIN_ORIGIN, harness.TEST_ORIGIN)):
        page.run("""
            const frame = document.createElement("iframe");
            frame.src = %s;
            document.body.appendChild(frame);
            return true;""" % json.dumps(origin + "/anexo-frame"))
        host = origin.split("//", 1)[1]
        server.wait_request(lambda r: r.path == "/anexo-" + host, timeout=20)
    events = wait_download_events(server, 1)
    # The product frame's download after the sign-in frame's: its event is the first and only one.
    assert events == [{"success": True, "path": os.path.join(folder, "anexo-lumbra.test.bin")}], events
    assert page.run(click_download("blob", "marcador.txt", b"marcador")) is True
    events = wait_download_events(server, 2)
    assert events[1:] == [{"success": True, "path": os.path.join(folder, "marcador.txt")}], events
    assert sorted(os.listdir(folder)) == ["anexo-lumbra.test.bin", "marcador.txt"], os.listdir(folder)
    assert shell.running()


# A product page with a frame of the sign-in host. At every showing it asks the frame to save a data: file, waits
# for the frame's answer, then saves a blob: file of its own; the first showing then moves on to another product
# page, and that page goes back in history.
HISTORY_PAGE = ("""<!doctype html><html><head><meta charset="utf-8">""" + harness.REPORT_SCRIPT + """</head><body>
<iframe id="quadro" src="%(frame)s"></iframe><script>
const frameReady = new Promise((resolve) => addEventListener("message", (e) => {
    if (e.data === "frame-ready") resolve();
}));
addEventListener("pageshow", async (event) => {
    await frameReady;
    const done = new Promise((resolve) => addEventListener("message", (e) => {
        if (e.data === "frame-done") resolve();
    }, { once: true }));
    document.getElementById("quadro").contentWindow.postMessage("go", "*");
    await done;
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob(["da página"]));
    a.download = event.persisted ? "depois.txt" : "antes.txt";
    a.click();
    await report({ shown: event.persisted ? "restored" : "loaded" });
    if (!event.persisted)
        setTimeout(() => { location.href = "/outra"; }, 500);
});
</script></body></html>""")

DATA_FRAME = """<!doctype html><html><head><meta charset="utf-8"></head><body>frame<script>
addEventListener("message", (e) => {
    if (e.data !== "go") return;
    const a = document.createElement("a");
    a.href = "data:,do%20quadro";
    a.download = "quadro.txt";
    document.body.appendChild(a);
    a.click();
    setTimeout(() => parent.postMessage("frame-done", "*"), 300);
});
parent.postMessage("frame-ready", "*");
</script></body></html>"""

OTHER_PAGE = ("""<!doctype html><html><head><meta charset="utf-8">""" + harness.REPORT_SCRIPT + """</head><body>outra
<script>
addEventListener("load", () => report({ shown: "other" }).then(() => setTimeout(() => history.back(), 300)));
</script></body></html>""")


def case_a_page_restored_from_history_keeps_refusing_a_foreign_frames_data_download(sandbox):
    folder = os.path.join(sandbox.dir, "baixados")
    os.makedirs(folder)
    # "no-store" (the test server's default) keeps a page out of the back/forward cache.
    cacheable = {"Cache-Control": "no-cache"}
    server = sandbox.serve({
        "/login": harness.Page(HISTORY_PAGE % {"frame": pages.SIGNIN_ORIGIN + "/quadro"}, headers=cacheable),
        "/quadro": harness.Page(DATA_FRAME, headers=cacheable),
        "/outra": harness.Page(OTHER_PAGE, headers=cacheable),
    })
    shell = sandbox.start_shell(XDG_DOWNLOAD_DIR=folder)
    server.wait_report(lambda v: v.get("shown") == "loaded", timeout=40, check=shell.check_running)
    server.wait_report(lambda v: v.get("shown") == "other", timeout=20, check=shell.check_running)
    # The first page came back from the back/forward cache, with its frame as it was, and not as a new load.
    server.wait_report(lambda v: v.get("shown") == "restored", timeout=20, check=shell.check_running)
    assert len([r for r in server.requests if r.route == "/login"]) == 1, "the page was loaded again"
    harness.wait_until(lambda: "depois.txt" in os.listdir(folder), 20, "the page's own file after the restore")
    # The frame's data: file was refused before the page was left, and again after it came back.
    assert sorted(os.listdir(folder)) == ["antes.txt", "depois.txt"], os.listdir(folder)
    assert shell.running()


def focused(sandbox):
    out = sandbox.display.x("xdotool", "getwindowfocus", check=False)
    try:
        return int(out.stdout.strip())
    except ValueError:
        return None


if __name__ == "__main__":
    harness.main()
