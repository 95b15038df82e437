#!/usr/bin/python3
"""Confined web content: in a desktop login's layout (the harness's /run/user/<uid> with the session bus in it) the
web processes run in the web engine's sandbox, where the user's files are out of sight, and everything that crosses
it still works (a large save_download through the module, a download, an upload through the file chooser, printing,
a killed web process); where the sandbox cannot start, the program says so in one line and runs as before.
"""

import contextlib
import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_dialogs  # noqa: E402
import test_downloads  # noqa: E402
import test_resilience  # noqa: E402

UNCONFINED_LINE = "[lumbra] as páginas rodam sem isolamento: "
SECRET = b"-----BEGIN OPENSSH PRIVATE KEY-----\nsegredo de teste\n-----END OPENSSH PRIVATE KEY-----\n"

UPLOAD = """
    <input type="file" id="arquivo" style="position:fixed;inset:0;width:100%;height:100%;opacity:0.01">
    <script>
    document.getElementById("arquivo").addEventListener("change", async (event) => {
        const file = event.target.files[0];
        const form = new FormData();
        form.append("arquivo", file);
        const sent = await fetch("/receber", { method: "POST", body: form });
        __driver.report({ upload: file.name, text: await file.text(), sent: sent.status });
    });
    </script>
"""


def plant_home(sandbox):
    """A user's home on a tmpfs of its own at /home/ana, outside the harness's temporary folder (which the sandbox
    hides by its own /tmp anyway), with a private key in it."""
    os.makedirs("/home", exist_ok=True)
    harness.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/home"])
    home = "/home/ana"
    os.makedirs(os.path.join(home, ".ssh"), mode=0o700)
    key = os.path.join(home, ".ssh", "id_ed25519")
    with open(key, "wb") as f:
        f.write(SECRET)
    os.chmod(key, 0o600)
    return home, key


def seen_from(pid, path):
    """Whether the process `pid` sees `path` as a readable file with the planted content, through its own root."""
    try:
        with open(f"/proc/{pid}/root{path}", "rb") as f:
            return f.read() == SECRET
    except OSError:
        return False


def assert_confined(shell):
    pids = harness.wait_until(lambda: shell.web_processes() or None, 20, "the shell's web processes")
    assert UNCONFINED_LINE not in shell.stderr, shell.stderr
    own_namespace = os.readlink(f"/proc/{shell.process.pid}/ns/mnt")
    for pid in pids:
        assert os.readlink(f"/proc/{pid}/ns/mnt") != own_namespace, f"web process {pid} shares the shell's mounts"
    return pids


def case_web_processes_cannot_see_the_users_files(sandbox):
    home, key = plant_home(sandbox)
    inside_case_dir = os.path.join(sandbox.dir, "segredo")
    with open(inside_case_dir, "wb") as f:
        f.write(SECRET)
    product = test_downloads.Product(sandbox, HOME=home)
    pids = assert_confined(product.shell)
    # The module is loaded from its folder, which the sandbox gives read-only.
    assert product.shell.web_processes_with_module(), "no web process holds the module"
    for path in (key, inside_case_dir):
        assert seen_from(product.shell.process.pid, path), f"the shell itself does not see {path}"
        for pid in pids:
            assert not seen_from(pid, path), f"web process {pid} sees {path}"
    # Nor can the page reach it by address.
    assert product.page.run("""
        try { await fetch("file://%s"); return "read"; } catch (error) { return "refused"; }
    """ % key) == "refused"


def case_large_saves_downloads_and_uploads_cross_the_sandbox(sandbox):
    upload = os.path.join(sandbox.home, "enviar.txt")
    with open(upload, "w") as f:
        f.write("conteúdo enviado")
    received = []

    def receive(request):
        received.append(request.body)
        return 200, {"Content-Type": "text/plain"}, b"ok"

    product = test_downloads.Product(sandbox, {
        "/arquivos/relatorio": test_downloads.attachment("relatorio.pdf", test_downloads.REPORT_PDF),
        "/receber": receive,
    })
    assert_confined(product.shell)
    assert product.shell.web_processes_with_module(), "no web process holds the module"

    # 3 MiB through the module: decoded in the web process and handed over as a sealed memory file.
    content = test_downloads.pattern(3 * 1024 * 1024, 7)
    assert product.save("grande.bin", test_downloads.b64(content)) == ("ok", product.path("grande.bin"))
    assert test_downloads.read(product.path("grande.bin")) == content

    # A download of the web view.
    product.page.run('location.href = "/arquivos/relatorio"; return true;')
    event = product.wait_events(2)[1]
    assert event == {"success": True, "path": product.path("relatorio.pdf")}, event
    assert test_downloads.read(product.path("relatorio.pdf")) == test_downloads.REPORT_PDF

    # An upload: the file chooser in the shell, the file's bytes to the page and to the server.
    product.server.route("/enviar", product.driver.page(UPLOAD))
    product.page.start('location.href = "/enviar";')
    product.driver.wait_page(harness.TEST_ORIGIN + "/enviar")
    main = product.shell.wait_for_window(visible=True, timeout=20)
    x, y, width, height = main.geometry()
    main.click(width // 2, height // 2)
    chooser = test_dialogs.dialog_after(sandbox, product.shell, main)
    chooser.focus()
    # The location entry opens on ctrl+L and may miss the first keys typed while it appears: once it is there, its
    # text is replaced by the whole path.
    chooser.key("ctrl+l")
    chooser.type_text(upload)
    chooser.key("ctrl+a")
    chooser.type_text(upload)
    # The first Return may go to the entry's completion; the chooser goes once one reaches its default button.
    for attempt in range(3):
        chooser.key("Return")
        with contextlib.suppress(harness.Failure):
            chooser.wait_gone(timeout=3)
            break
    report = product.server.wait_report(lambda v: "upload" in v, timeout=30, check=product.shell.check_running)
    assert report == {"upload": "enviar.txt", "text": "conteúdo enviado", "sent": 200}, report
    assert received and "conteúdo enviado".encode() in received[0], received


def case_a_page_prints_through_the_print_dialog_from_the_sandbox(sandbox):
    # The desktop's documents folder, where the print dialog's "Print to File" writes its output.pdf.
    documents = os.path.join(sandbox.home, "Documentos")
    os.makedirs(documents)
    os.makedirs(os.path.join(sandbox.home, ".config"), exist_ok=True)
    with open(os.path.join(sandbox.home, ".config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOCUMENTS_DIR="$HOME/Documentos"\n')
    product = test_downloads.Product(sandbox)
    assert_confined(product.shell)
    main = product.shell.wait_for_window(visible=True, timeout=20)
    # The engine holds a page's print() back while any of its requests is under way, and the driven page always has
    # its next poll out: the report prints from a page of its own, once loaded.
    product.server.route("/relatorio", harness.Page(
        '<!doctype html><meta charset="utf-8"><h1>Relatório</h1>'
        '<script>addEventListener("load", () => setTimeout(() => print(), 100));</script>'))
    product.page.start('location.assign("/relatorio");')
    dialog = test_dialogs.dialog_after(sandbox, product.shell, main)
    dialog.focus()
    # The only printer here, "Print to File", is not chosen at first: Down chooses it, Return prints.
    dialog.key("Down")
    time.sleep(0.5)
    dialog.key("Return")
    output = os.path.join(documents, "output.pdf")

    def printed():
        with contextlib.suppress(OSError), open(output, "rb") as f:
            content = f.read()
            # Whole once the print job has written the document's end.
            return content if content.rstrip().endswith(b"%%EOF") else None

    content = harness.wait_until(printed, 30, "the printed file")
    assert content.startswith(b"%PDF-") and b"/Type /Page" in content, content[:64]
    product.shell.check_running()


def case_a_killed_confined_web_process_boots_the_window_again(sandbox):
    server = sandbox.serve({"/login": harness.Page(test_resilience.LOGIN_PAGE)})
    shell = sandbox.start_shell()
    window = shell.wait_for_window(visible=True, timeout=20)
    server.wait_report(lambda v: v.get("page") == "login", timeout=30, check=shell.check_running)
    killed = test_resilience.kill_web_process(shell)
    server.wait_request(lambda r: r.route == "/login" and len(test_resilience.logins(server)) > 1, timeout=30,
                        check=shell.check_running)
    harness.wait_until(lambda: len([r for r in server.reports if r.get("page") == "login"]) > 1, 20,
                       "the login page after the web process was killed")
    assert not set(killed) & set(shell.web_processes()), killed
    assert_confined(shell)
    assert shell.web_processes_with_module(), shell.web_processes()
    assert shell.find_window().id == window.id
    assert shell.stderr.count(test_resilience.RECOVERY_LINE) == 1, shell.stderr


def case_where_the_sandbox_cannot_start_the_program_runs_unconfined_and_says_so(sandbox):
    # A runtime folder under /var/tmp makes the engine's sandbox abort the whole program (its own /var/tmp is a
    # link); the program must not try it. A tmpfs keeps the case off the machine's /var/tmp.
    harness.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/var/tmp"])
    runtime = "/var/tmp/runtime-0"
    os.mkdir(runtime, 0o700)
    server = sandbox.serve({"/login": harness.Page(test_resilience.LOGIN_PAGE)})
    shell = sandbox.start_shell(XDG_RUNTIME_DIR=runtime)
    shell.wait_for_window(visible=True, timeout=20)
    server.wait_report(lambda v: v.get("page") == "login", timeout=30, check=shell.check_running)
    lines = [line for line in shell.stderr.splitlines() if line.startswith(UNCONFINED_LINE)]
    assert lines == [UNCONFINED_LINE + f"XDG_RUNTIME_DIR ({runtime}) não é /run/user/0"], shell.stderr
    own_namespace = os.readlink(f"/proc/{shell.process.pid}/ns/mnt")
    for pid in shell.web_processes():
        assert os.readlink(f"/proc/{pid}/ns/mnt") == own_namespace
    assert shell.running()


if __name__ == "__main__":
    harness.main()
