#!/usr/bin/python3
"""Updates end to end: the page's check_for_updates, the update-status events, the restart offer and the restart
into the new file, against a manifest and a file served by the test server and signed with the real minisign.

The shell under test is built with a test update key (build/e2e-keys); it runs as an AppImage (APPIMAGE names a file
of the case), so an update replaces that file.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Failure, Page  # noqa: E402

NEW_VERSION = "0.2.0"

# The remote application: listens to update-status, asks for an update and reports everything to the server.
UPDATE_PAGE = (
    '<!doctype html><html><head><meta charset="utf-8"><title>App</title>' + harness.REPORT_SCRIPT + """
<script>
addEventListener('load', async () => {
  await window.__LUMBRA__.event.listen('update-status', (e) => report({ kind: 'event', payload: e.payload }));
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
    return [r["payload"] for r in server.reports if r.get("kind") == "event"]


def case_check_for_updates_installs_and_the_restart_starts_the_new_file(sandbox):
    marker = os.path.join(sandbox.dir, "restarted")
    payload = new_appimage(sandbox, marker)
    server = serve_update(sandbox, payload, sign(payload))
    appimage = running_appimage(sandbox)
    shell = sandbox.start_shell(args=("--primeiro", "segundo argumento"), APPIMAGE=appimage)

    answer = server.wait_report(lambda r: r.get("kind") == "answer", timeout=30)
    assert answer["answer"] == {"available": NEW_VERSION, "error": None}, answer
    assert answer["keys"] == ["available", "error"], answer

    server.wait_report(lambda r: r.get("kind") == "event" and r["payload"]["status"] == "ready", timeout=30)
    seen = events(server)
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
    failed = server.wait_report(lambda r: r.get("kind") == "event" and r["payload"]["status"] == "failed", timeout=30)
    assert failed["payload"] == {"status": "failed", "message": "The signature verification failed"}, failed
    assert all(e["status"] == "downloading" for e in events(server)[:-1]), events(server)
    harness.wait_until(lambda: "[updater] atualização não aplicada: The signature verification failed\n" in shell.stderr,
                       10, "the updater's line on standard error")
    with open(appimage) as f:
        assert f.read() == "#!/bin/sh\nexit 0\n", "the running file was touched"
    assert sandbox.display.find_window("Atualização pronta") is None
    assert shell.running()


def case_without_an_update_server_the_check_answers_an_error_and_sends_no_event(sandbox):
    server = sandbox.serve({"/login": Page(UPDATE_PAGE)})  # no manifest: 404
    shell = sandbox.start_shell(APPIMAGE=running_appimage(sandbox))
    answer = server.wait_report(lambda r: r.get("kind") == "answer", timeout=30)
    assert answer["answer"] == {"available": None, "error": "Could not fetch a valid release JSON from the remote"}, \
        answer
    assert events(server) == []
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


if __name__ == "__main__":
    harness.main()
