#!/usr/bin/python3
"""Files reaching the disk, end to end: real web-view downloads from the test server and the page's save_download
command, both into the download folder under free names, each announced to the page by `download-finished`.

The shell gets its own XDG_DOWNLOAD_DIR, apart from the "Downloads" folder of its home, so that a file landing in
the wrong one of the two shows.
"""

import base64
import json
import os
import shutil
import signal
import sys
import time
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

LOGIN_URL = harness.TEST_ORIGIN + "/login"
REPORT_PDF = b"%PDF-1.4\n% relatorio de teste\n" + bytes(range(256)) + b"\n%%EOF\n"
CUT_OFF_ANNOUNCED = 1_000_000
CUT_OFF_SENT = 4096
MIB = 1 << 20

# The page forwards every `download-finished` it receives to the test, in the order it receives them.
LISTEN = """
    let received = 0;
    await __LUMBRA__.event.listen("download-finished",
        (e) => __driver.report({ seen: "download-finished", index: received++, payload: e.payload }));
    return true;
"""


def attachment(name, body, content_type="application/pdf"):
    return harness.Page(body, content_type, headers={"Content-Disposition": 'attachment; filename="%s"' % name})


def cut_off(ending, folder=None):
    """A download whose server announces a length, sends part of the body and ends the connection: `close` (over
    TLS, without a close_notify) or `reset` (a TCP reset). With `folder`, the end waits until the shell has reserved
    the download's file there, so that the engine has taken the answer as a download before it sees the end (a reset
    discards what the client has not read yet, which could otherwise end the navigation instead)."""
    def reserved():
        harness.wait_until(lambda: os.listdir(folder), 20, "the download's file to be reserved")

    def answer(request):
        headers = {"Content-Type": "application/octet-stream",
                   "Content-Disposition": 'attachment; filename="cortado.bin"',
                   "Content-Length": str(CUT_OFF_ANNOUNCED), harness.CUT_HEADER: ending}
        body = b"\x00" * CUT_OFF_SENT
        return 200, headers, [body, reserved] if folder else body
    return answer


class Product:
    """The shell on a driven product page, with its own download folder and a page that reports its events."""

    def __init__(self, sandbox, routes=None, folder=None, exe=None, **env):
        """`folder` is where files are expected; by default a folder of its own named by XDG_DOWNLOAD_DIR. `exe` is
        the shell to start (by default LUMBRA_EXE). Other keyword arguments change the shell's environment."""
        self.sandbox = sandbox
        if folder is None:
            folder = os.path.join(sandbox.dir, "baixados")
            os.makedirs(folder)
            env.setdefault("XDG_DOWNLOAD_DIR", folder)
        self.folder = folder
        self.server = sandbox.serve(routes)
        self.driver = harness.PageDriver(self.server)
        self.server.route("/login", self.driver.page("<p>produto</p>"))
        self.shell = sandbox.start_shell(exe=exe, **env)
        self.page = self.driver.wait_page(LOGIN_URL, timeout=40)
        assert self.page.run(LISTEN) is True

    def events(self):
        """The `download-finished` payloads reported so far, in the order the page received them (the reports
        themselves may reach the server in another order), up to the first one still missing."""
        indexed = {r["index"]: r["payload"] for r in self.server.reports if r.get("seen") == "download-finished"}
        events = []
        while len(events) in indexed:
            events.append(indexed[len(events)])
        return events

    def wait_events(self, count, timeout=30):
        """Waits until the page has reported its first `count` events and returns every event reported so far."""
        return harness.wait_until(lambda: self.events() if len(self.events()) >= count else None, timeout,
                                  f"{count} download-finished event(s); seen: {self.events()}")

    def save(self, filename, content):
        """Runs save_download in the page; returns ("ok", path) or ("error", text)."""
        return tuple(self.page.run("""
            try {
                return ["ok", await __LUMBRA__.core.invoke("save_download", { filename: %s, content: %s })];
            } catch (error) {
                return ["error", String(error)];
            }
        """ % (json.dumps(filename), json.dumps(content))))

    def files(self):
        return sorted(os.listdir(self.folder))

    def path(self, name):
        return os.path.join(self.folder, name)

    def home_downloads_untouched(self):
        assert os.listdir(self.sandbox.downloads) == [], os.listdir(self.sandbox.downloads)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def b64(data):
    return base64.b64encode(data).decode()


def case_web_view_download_lands_in_the_download_folder_under_a_free_name(sandbox):
    product = Product(sandbox, {"/arquivos/relatorio": attachment("relatorio.pdf", REPORT_PDF)})
    for number, name in enumerate(["relatorio.pdf", "relatorio (1).pdf"], 1):
        product.page.run('location.href = "/arquivos/relatorio"; return true;')
        event = product.wait_events(number)[number - 1]
        assert event == {"success": True, "path": product.path(name)}, event
        assert list(event) == ["success", "path"], event
        assert read(product.path(name)) == REPORT_PDF
    assert product.files() == ["relatorio (1).pdf", "relatorio.pdf"], product.files()
    assert len([r for r in product.server.requests if r.route == "/arquivos/relatorio"]) == 2
    # The page did not move: the same document still answers from the same place.
    assert product.page.run("return location.href;") == LOGIN_URL
    product.home_downloads_untouched()


def case_download_cut_off_by_the_server_finishes_once_without_success_or_file(sandbox):
    folder = os.path.join(sandbox.dir, "baixados")
    os.makedirs(folder)
    product = Product(sandbox, {"/arquivos/fechado": cut_off("close", folder),
                                "/arquivos/reiniciado": cut_off("reset", folder)}, folder=folder,
                      XDG_DOWNLOAD_DIR=folder)
    for number, route in enumerate(["/arquivos/fechado", "/arquivos/reiniciado"], 1):
        product.page.run('location.href = "%s"; return true;' % route)
        product.server.wait_request(route, timeout=20)
        event = product.wait_events(number)[number - 1]
        assert event == {"success": False, "path": None}, (route, event)
        assert list(event) == ["success", "path"], event
        # Nothing is left under the name the download had reserved, nor any partial file beside it.
        assert product.files() == [], (route, product.files())
    # Events reach the page in the order they were sent: once a later save's event is in, a second event for a
    # failed download would have been in too.
    kind, path = product.save("depois.txt", b64(b"depois"))
    assert kind == "ok", path
    events = product.wait_events(3)
    assert events == [{"success": False, "path": None}] * 2 + [{"success": True, "path": path}], events
    assert product.files() == ["depois.txt"], product.files()
    assert product.page.run("return location.href;") == LOGIN_URL


def slow_download(size=8 * MIB, chunk=64 * 1024, interval=0.05):
    """An attachment of `size` bytes sent `chunk` bytes every `interval` seconds."""
    def pause():
        time.sleep(interval)

    def answer(request):
        headers = {"Content-Type": "application/octet-stream", "Content-Length": str(size),
                   "Content-Disposition": 'attachment; filename="backup.zip"'}
        parts = []
        for _ in range(size // chunk):
            parts += [b"\x5a" * chunk, pause]
        return 200, headers, parts
    return answer


def quit_by(way, product):
    if way == "window":
        product.shell.wait_for_window(visible=True, timeout=10).close()
    elif way == "signal":
        os.kill(product.shell.process.pid, signal.SIGTERM)
    else:
        arguments = {"code": 0} if way == "process:exit" else {}
        product.page.start("window.__LUMBRA_BRIDGE__.invoke(%s, %s);" % (json.dumps(way), json.dumps(arguments)))


def case_quitting_mid_download_leaves_nothing_in_the_download_folder(sandbox):
    for way in ("window", "process:exit", "restart", "signal"):
        harness.log(f"quitting by {way} while a download runs")
        folder = os.path.join(sandbox.dir, "baixados-" + way.replace(":", "-"))
        os.makedirs(folder)
        product = Product(sandbox, {"/arquivos/backup": slow_download()}, folder=folder, XDG_DOWNLOAD_DIR=folder)
        assert product.page.run('location.href = "/arquivos/backup"; return true;') is True
        # Well under way: the name is reserved and the partial file beside it holds part of the body.
        partial = os.path.join(folder, "backup.zip.wkdownload")
        harness.wait_until(lambda: os.path.exists(partial) and os.path.getsize(partial) >= 512 * 1024, 30,
                           "the partial file to grow", interval=0.02)
        quit_by(way, product)
        status = product.shell.wait_exit(timeout=20)
        assert status in (0, 128 + signal.SIGTERM), (way, status)
        assert os.listdir(folder) == [], (way, os.listdir(folder))
        if way == "restart":
            sandbox.wait_for_new_instance({product.shell.process.pid}, timeout=20).stop()
        product.server.stop()


def case_a_page_awaiting_save_download_has_its_event_already(sandbox):
    product = Product(sandbox)
    outcome = product.page.run("""
        const seen = [];
        await __LUMBRA__.event.listen("download-finished", (e) => seen.push(e.payload.path));
        const rounds = [];
        for (let i = 0; i < 10; ++i) {
            const path = await __LUMBRA__.core.invoke("save_download", { filename: "ordem.txt", content: "b3JkZW0=" });
            rounds.push({ path, seen: seen.slice() });
            seen.length = 0;
        }
        return rounds;
    """, timeout=30)
    for number, round_ in enumerate(outcome):
        assert round_["seen"] == [round_["path"]], (number, outcome)


def case_save_download_writes_the_file_and_reports_its_path(sandbox):
    product = Product(sandbox)
    content = "nota fiscal nº 42 — ação\n".encode() + bytes(range(256))
    kind, path = product.save("nota fiscal.txt", b64(content))
    assert (kind, path) == ("ok", product.path("nota fiscal.txt")), (kind, path)
    assert read(path) == content
    umask = os.umask(0)
    os.umask(umask)
    assert os.stat(path).st_mode & 0o777 == 0o666 & ~umask, oct(os.stat(path).st_mode)
    event = product.wait_events(1)[0]
    assert event == {"success": True, "path": path}, event
    # An empty content writes an empty file, under the next free name.
    kind, second = product.save("nota fiscal.txt", "")
    assert (kind, second) == ("ok", product.path("nota fiscal (1).txt")), (kind, second)
    assert read(second) == b""
    assert product.wait_events(2)[1] == {"success": True, "path": second}
    product.home_downloads_untouched()


def case_concurrent_saves_of_one_name_get_distinct_files(sandbox):
    product = Product(sandbox)
    contents = [("conteúdo %d " % i).encode() * (i + 1) for i in range(20)]
    paths = product.page.run("""
        const contents = %s;
        return await Promise.all(contents.map((content) =>
            __LUMBRA__.core.invoke("save_download", { filename: "lote.txt", content })));
    """ % json.dumps([b64(c) for c in contents]), timeout=30)
    assert len(paths) == 20 and len(set(paths)) == 20, paths
    names = ["lote.txt"] + ["lote (%d).txt" % k for k in range(1, 20)]
    assert sorted(paths) == sorted(product.path(n) for n in names), paths
    for path, content in zip(paths, contents):
        assert read(path) == content, path
    events = product.wait_events(20)
    assert sorted(e["path"] for e in events) == sorted(paths), events
    assert all(e["success"] is True for e in events), events
    assert product.files() == sorted(names), product.files()


def case_save_download_keeps_only_the_last_component_of_the_name(sandbox):
    product = Product(sandbox)
    kind, path = product.save("../../etc/passwd", b64(b"root:x:0:0\n"))
    assert (kind, path) == ("ok", product.path("passwd")), (kind, path)
    assert read(path) == b"root:x:0:0\n"
    escaped = os.path.normpath(os.path.join(product.folder, "../../etc/passwd"))
    assert not os.path.exists(escaped), escaped
    assert product.wait_events(1)[0] == {"success": True, "path": path}
    assert product.files() == ["passwd"], product.files()


def case_invalid_base64_is_rejected_without_a_file_or_an_event(sandbox):
    product = Product(sandbox)
    assert product.save("invalido.txt", "abc") == ("error", "conteúdo inválido: Invalid padding")
    assert product.files() == [], product.files()
    # The rejected call sent nothing: the first event the page gets is the one of this later save.
    kind, path = product.save("valido.txt", b64(b"ok"))
    assert kind == "ok", path
    assert product.wait_events(1) == [{"success": True, "path": path}], product.events()
    assert product.files() == ["valido.txt"], product.files()


def case_an_empty_xdg_download_dir_is_ignored_for_the_home_downloads_folder(sandbox):
    product = Product(sandbox, folder=sandbox.downloads, XDG_DOWNLOAD_DIR="")
    kind, path = product.save("vazio.txt", b64(b"casa"))
    assert (kind, path) == ("ok", os.path.join(sandbox.downloads, "vazio.txt")), (kind, path)
    assert read(path) == b"casa"


def case_without_a_download_folder_files_go_to_the_temporary_folder(sandbox):
    temporary = os.path.join(sandbox.dir, "temporario")
    os.makedirs(temporary)
    os.rmdir(sandbox.downloads)
    product = Product(sandbox, folder=temporary, XDG_DOWNLOAD_DIR=None, TMPDIR=temporary)
    kind, path = product.save("temp.txt", b64(b"tmp"))
    assert (kind, path) == ("ok", os.path.join(temporary, "temp.txt")), (kind, path)
    assert read(path) == b"tmp"


def case_a_relative_download_folder_receives_web_view_downloads(sandbox):
    folder = os.path.join(sandbox.dir, "relativos")
    os.makedirs(folder)
    # The shell starts in the harness's working directory, so the folder is named from there.
    relative = os.path.relpath(folder)
    assert not os.path.isabs(relative), relative
    product = Product(sandbox, {"/arquivos/relatorio": attachment("relatorio.pdf", REPORT_PDF)}, folder=folder,
                      XDG_DOWNLOAD_DIR=relative)
    product.page.run('location.href = "/arquivos/relatorio"; return true;')
    event = product.wait_events(1)[0]
    assert event == {"success": True, "path": os.path.realpath(product.path("relatorio.pdf"))}, event
    assert read(product.path("relatorio.pdf")) == REPORT_PDF
    assert product.files() == ["relatorio.pdf"], product.files()
    # save_download takes the same folder as it is given.
    kind, path = product.save("nota.txt", b64(b"nota"))
    assert (kind, path) == ("ok", os.path.join(relative, "nota.txt")), (kind, path)
    assert product.files() == ["nota.txt", "relatorio.pdf"], product.files()
    product.home_downloads_untouched()


def case_a_nul_in_the_file_name_is_refused_in_a_call_of_any_size(sandbox):
    product = Product(sandbox)
    refusal = ("error", "file name contained an unexpected NUL byte")
    small = b64(b"[Desktop Entry]\n")
    large = b64(b"x" * (100 * 1024))
    assert len(large) > 65536
    for content in (small, large):
        assert product.save("report.desktop\u0000.pdf", content) == refusal
    assert product.files() == [], product.files()
    # A large call's text members arrive whole: a name and a content of the same size are kept byte for byte.
    kind, path = product.save("grande.bin", large)
    assert (kind, path) == ("ok", product.path("grande.bin")), (kind, path)
    assert read(path) == b"x" * (100 * 1024)
    assert product.files() == ["grande.bin"], product.files()



def pattern(size, seed):
    """The bytes the page's `pattern(size, seed)` makes."""
    return bytes((((i + seed) * 2654435761) % 2 ** 32) >> 24 for i in range(size))


def case_a_large_content_arrives_byte_for_byte_and_is_judged_like_a_small_one(sandbox):
    # Several megabytes of Base64 leave the page in pieces; the file must still be exactly the bytes, whatever the
    # padding, and a text the program's decoder refuses must be refused with its own message, whatever the size.
    product = Product(sandbox)
    results = product.page.run("""
        const pattern = (size, seed) => Uint8Array.from({ length: size }, (_, i) => ((i + seed) * 2654435761) >>> 24);
        const save = (filename, content) => __LUMBRA__.core.invoke("save_download", { filename, content })
            .then((path) => ["ok", path], (error) => ["error", String(error)]);
        const good = pattern(3 * 1024 * 1024 + 1, 0).toBase64();
        const at = (text, offset, c) => text.slice(0, offset) + c + text.slice(offset + 1);
        const results = {};
        results.refused = [];
        for (const text of [
            at(good, 1500000, " "),                      // whitespace, which the engine's own decoder would skip
            at(good, 2500000, "="),                      // padding inside the text
            at(good, 4000000, "\u00e9"),                // a character outside ASCII
            good.slice(0, good.length - 3) + "Q",        // length 4k+2 once the padding is gone
            good.slice(0, good.length - 4) + "QR==",     // unused bits that are not zero
        ])
            results.refused.push(await save("recusado.bin", text));
        // Two at once, each with its own padding, and a small one between them.
        results.saved = await Promise.all([
            save("a.bin", pattern(2 * 1024 * 1024 + 2, 1).toBase64()),
            save("c.bin", "cGVxdWVubw=="),
            save("b.bin", good),
        ]);
        results.length = good.length;
        return results;
    """, timeout=120)
    length = results["length"]
    assert results["refused"] == [
        ["error", "conteúdo inválido: Invalid symbol 32, offset 1500000."],
        ["error", "conteúdo inválido: Invalid symbol 61, offset 2500000."],
        ["error", "conteúdo inválido: Invalid symbol 195, offset 4000000."],
        ["error", "conteúdo inválido: Invalid padding"],
        ["error", "conteúdo inválido: Invalid last symbol 82, offset %d." % (length - 3)],
    ], results["refused"]
    names = ["a.bin", "c.bin", "b.bin"]
    # The web process decoded them: it has the shell's module loaded.
    assert product.shell.web_processes_with_module(), "no web process holds the module"
    assert results["saved"] == [["ok", product.path(n)] for n in names], results["saved"]
    assert read(product.path("a.bin")) == pattern(2 * 1024 * 1024 + 2, 1)
    assert read(product.path("b.bin")) == pattern(3 * 1024 * 1024 + 1, 0)
    assert read(product.path("c.bin")) == b"pequeno"
    assert product.files() == sorted(names), product.files()
    assert sorted(e["path"] for e in product.wait_events(3)) == sorted(product.path(n) for n in names)

def case_without_its_web_process_module_a_large_content_still_arrives_whole(sandbox):
    # An executable replaced on its own (or installed without its library folder) finds no module beside it: a large
    # content then travels in its call, and is saved or refused all the same.
    lone = os.path.join(sandbox.dir, "sozinho", "lumbra-desktop")
    os.makedirs(os.path.dirname(lone))
    shutil.copy2(os.environ["LUMBRA_EXE"], lone)
    product = Product(sandbox, exe=lone)
    results = product.page.run("""
        const bytes = Uint8Array.from({ length: 3 * 1024 * 1024 + 2 }, (_, i) => (i * 2654435761) >>> 24);
        const good = bytes.toBase64();
        const save = (filename, content) => __LUMBRA__.core.invoke("save_download", { filename, content })
            .then((path) => ["ok", path], (error) => ["error", String(error)]);
        return [await save("inteiro.bin", good), await save("recusado.bin", good.slice(0, 100) + " " + good.slice(101))];
    """, timeout=120)
    assert results == [
        ["ok", product.path("inteiro.bin")],
        ["error", "conteúdo inválido: Invalid symbol 32, offset 100."],
    ], results
    assert read(product.path("inteiro.bin")) == pattern(3 * 1024 * 1024 + 2, 0)
    assert product.files() == ["inteiro.bin"], product.files()
    assert not product.shell.web_processes_with_module()


def memory_peak(pid, run):
    """Runs `run()` and returns its value with how far process `pid`'s resident size peaked above where it stood
    just before (the peak is reset first, through /proc/PID/clear_refs)."""
    def status(field):
        with open(f"/proc/{pid}/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    before = status("VmRSS")
    value = run()
    return value, status("VmHWM") - before


def case_a_large_content_never_costs_the_program_its_size_in_memory(sandbox):
    # The program copies a large content's bytes into the file from the web process's memory file without taking
    # them into its own memory, and a page that may not save cannot hand it such a file at all: the program takes
    # a memory file only for a call that a page allowed to make it has announced, up to the announced size.
    size = 48 * MIB
    product = Product(sandbox)
    signin = "https://" + harness.SIGNIN_HOST + "/signin"
    product.server.route("/signin", product.driver.page("<p>entrar</p>"))
    make = """
        window.big = new Uint8Array(%d).fill(7).toBase64();
        return window.big.length;
    """ % size
    save = """
        try {
            return ["ok", await __LUMBRA__.core.invoke("save_download", { filename: "grande.bin", content: window.big })];
        } catch (error) {
            return ["error", String(error)];
        }
    """
    pid = product.shell.process.pid
    assert product.page.run(make, timeout=60) > 65536
    answer, peak = memory_peak(pid, lambda: product.page.run(save, timeout=120))
    assert tuple(answer) == ("ok", product.path("grande.bin")), answer
    assert os.path.getsize(product.path("grande.bin")) == size
    assert read(product.path("grande.bin")) == b"\x07" * size
    assert peak < size // 3, f"the program's memory peaked {peak} bytes above its size for a {size}-byte file"

    product.page.start("location.href = %s;" % json.dumps(signin))
    foreign = product.driver.wait_page(signin, timeout=30)
    assert foreign.run(make, timeout=60) > 65536
    answer, peak = memory_peak(pid, lambda: foreign.run(save, timeout=120))
    assert tuple(answer) == ("error", "operation save_download is not allowed by the access rules"), answer
    assert peak < size // 3, f"the program's memory peaked {peak} bytes for a refused {size}-byte file"
    assert product.files() == ["grande.bin"], product.files()


def reveal(product, path):
    return tuple(product.page.run("""
        try {
            return ["ok", await __LUMBRA__.core.invoke("opener:reveal_item_in_dir", { path: %s })];
        } catch (error) {
            return ["error", String(error)];
        }
    """ % json.dumps(path)))


def case_revealing_a_path_inside_a_saved_file_never_opens_the_file(sandbox):
    # No file manager answers on the sandbox's session bus, so every reveal takes the fallback through xdg-open.
    opener = sandbox.recording_tool("xdg-open")
    product = Product(sandbox)
    kind, saved = product.save("atalho.desktop", b64(b"[Desktop Entry]\nType=Application\nExec=false\n"))
    assert kind == "ok", saved
    os.symlink(saved, product.path("ligacao"))
    for path, parent in ((saved + "/x", saved), (saved + "/./y/../x", saved),
                         (product.path("ligacao") + "/x", product.path("ligacao"))):
        assert reveal(product, path) == ("error", "cannot reveal the item: %s is not a folder" % parent), path
    # The fallback still opens a folder: revealing the saved file itself opens the download folder.
    assert reveal(product, saved) == ("ok", None)
    folder_uri = "file://" + urllib.parse.quote(os.path.realpath(product.folder), safe="/")
    opener.wait_call([folder_uri], timeout=20)
    assert opener.settle() == [[folder_uri]], opener.calls()


if __name__ == "__main__":
    harness.main()
