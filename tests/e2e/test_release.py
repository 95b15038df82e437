#!/usr/bin/python3
"""A release end to end: the installed .deb of one release updates itself to the next through the real package
manager.

The fixture test `e2e_release` ran scripts/release for 0.1.2 and for 0.1.3 with the test origin and the test update
key (LUMBRA_E2E_RELEASE_DIR holds 0.1.2/ and 0.1.3/, each with its packages, signatures and latest.json). The case
installs the 0.1.2 .deb with dpkg into copy-on-write layers over /usr and /var that exist only in the case's private
mount namespace, so the machine's own packages are never touched; serves the 0.1.3 release from the test origin; and
lets the installed shell find, download, verify and install it with dpkg. The privilege prompt is a stand-in pkexec
that records its arguments and runs the command it was given (the case is root already).
"""

import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Failure, Page  # noqa: E402

OLD_VERSION = "0.1.2"
NEW_VERSION = "0.1.3"
INSTALLED_EXE = "/usr/bin/lumbra-desktop"

# The remote application: reports the running version, and in the old version asks for an update and reports the
# update-status events.
UPDATE_PAGE = (
    '<!doctype html><html><head><meta charset="utf-8"><title>App</title>' + harness.REPORT_SCRIPT + """
<script>
addEventListener('load', async () => {
  const version = await window.__LUMBRA_BRIDGE__.invoke('app_version');
  report({ kind: 'version', version });
  if (version !== '""" + OLD_VERSION + """') return;
  await window.__LUMBRA__.event.listen('update-status', (e) => report({ kind: 'event', payload: e.payload }));
  const answer = await window.__LUMBRA_BRIDGE__.invoke('check_for_updates');
  report({ kind: 'answer', answer });
});
</script></head><body>app</body></html>""")

PKEXEC = """#!/bin/sh
printf '%s\\n' "$*" >> {log}
exec "$@"
"""


def release_dir(version):
    base = os.environ.get("LUMBRA_E2E_RELEASE_DIR")
    folder = os.path.join(base or "", version)
    if not base or not os.path.isfile(os.path.join(folder, "latest.json")):
        raise Failure(f"no release {version} in LUMBRA_E2E_RELEASE_DIR (the e2e_release fixture makes it)")
    return folder


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise Failure(f"{' '.join(command)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def private_system_layers(sandbox):
    """Puts a writable layer over /usr and /var that lives in memory and only in this mount namespace."""
    layers = os.path.join(sandbox.dir, "layers")
    os.makedirs(layers)
    run("mount", "-t", "tmpfs", "tmpfs", layers)
    for folder in ("/usr", "/var"):
        name = folder.strip("/")
        upper, work = os.path.join(layers, name, "upper"), os.path.join(layers, name, "work")
        os.makedirs(upper)
        os.makedirs(work)
        run("mount", "-t", "overlay", "overlay", "-o", f"lowerdir={folder},upperdir={upper},workdir={work}", folder)


def installed_version():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Version}", "lumbra-desktop"],
                            capture_output=True, text=True, timeout=60)
    return result.stdout if result.returncode == 0 else ""


def package_of(folder, manifest, key):
    name = manifest["platforms"][key]["url"].rsplit("/", 1)[1]
    with open(os.path.join(folder, name), "rb") as f:
        return name, f.read()


def case_the_installed_deb_updates_itself_to_the_next_release_through_dpkg(sandbox):
    old, new = release_dir(OLD_VERSION), release_dir(NEW_VERSION)
    with open(os.path.join(old, "latest.json")) as f:
        old_manifest = json.load(f)
    with open(os.path.join(new, "latest.json"), "rb") as f:
        new_manifest_bytes = f.read()
    new_manifest = json.loads(new_manifest_bytes)
    assert new_manifest["version"] == NEW_VERSION, new_manifest
    assert new_manifest["platforms"]["linux-x86_64-deb"]["url"].startswith(harness.TEST_ORIGIN + "/download/")

    private_system_layers(sandbox)
    if installed_version():
        raise Failure("lumbra-desktop is installed on this machine already: " + installed_version())
    old_name, _ = package_of(old, old_manifest, "linux-x86_64-deb")
    run("dpkg", "-i", os.path.join(old, old_name))
    assert installed_version() == "install ok installed " + OLD_VERSION, installed_version()

    deb_name, deb = package_of(new, new_manifest, "linux-x86_64-deb")
    rpm_name, rpm = package_of(new, new_manifest, "linux-x86_64-rpm")
    server = sandbox.serve({
        "/login": Page(UPDATE_PAGE),
        "/download/latest.json": Page(new_manifest_bytes, content_type="application/json"),
        "/download/" + deb_name: Page(deb, content_type="application/vnd.debian.binary-package"),
        "/download/" + rpm_name: Page(rpm, content_type="application/x-rpm"),
    })
    bin_dir = os.path.join(sandbox.dir, "privileged")
    os.makedirs(bin_dir)
    pkexec_log = os.path.join(sandbox.dir, "pkexec.calls")
    with open(os.path.join(bin_dir, "pkexec"), "w") as f:
        f.write(PKEXEC.format(log=pkexec_log))
    os.chmod(os.path.join(bin_dir, "pkexec"), 0o755)
    # dpkg wants the system folders on its PATH (ldconfig, start-stop-daemon).
    sandbox.base_env["PATH"] = ":".join([bin_dir, sandbox.base_env["PATH"], "/usr/sbin", "/sbin"])

    os.environ["LUMBRA_EXE"] = INSTALLED_EXE
    shell = sandbox.start_shell()

    first = server.wait_report(lambda r: r.get("kind") == "version", timeout=30, check=shell.check_running)
    assert first["version"] == OLD_VERSION, first
    answer = server.wait_report(lambda r: r.get("kind") == "answer", timeout=30, check=shell.check_running)
    assert answer["answer"] == {"available": NEW_VERSION, "error": None}, answer
    status = server.wait_report(
        lambda r: r.get("kind") == "event" and r["payload"]["status"] in ("ready", "failed"), timeout=90,
        check=shell.check_running)
    assert status["payload"] == {"status": "ready", "version": NEW_VERSION}, (status, shell.stderr)
    assert any(r.path == "/download/" + deb_name for r in server.requests), "the .deb was not downloaded"
    assert not any(r.path == "/download/" + rpm_name for r in server.requests), "a deb build fetched the .rpm"

    # dpkg put 0.1.3 in place, asked through the privilege prompt with the downloaded package.
    assert installed_version() == "install ok installed " + NEW_VERSION, installed_version()
    with open(pkexec_log) as f:
        calls = f.read().splitlines()
    assert len(calls) == 1 and calls[0].startswith("dpkg -i ") and calls[0].endswith("/package.deb"), calls
    run("dpkg", "--verify", "lumbra-desktop")

    dialog = sandbox.display.wait_for_window("Atualização pronta", visible=True, timeout=20)
    dialog.focus()
    dialog.key("Return")  # "Reiniciar agora" is the default button
    assert shell.wait_exit(timeout=20) == 0

    restarted = sandbox.wait_for_new_instance({shell.process.pid}, timeout=20, exe=INSTALLED_EXE)
    assert restarted.argv[0] == INSTALLED_EXE, restarted.argv

    def restarted_runs():
        if not restarted.running():
            raise Failure(f"the restarted shell ended with status {restarted.returncode}")

    second = server.wait_report(lambda r: r.get("kind") == "version" and r["version"] != OLD_VERSION, timeout=30,
                                check=restarted_runs)
    assert second["version"] == NEW_VERSION, second
    assert "[updater]" not in shell.stderr, shell.stderr


if __name__ == "__main__":
    harness.main()
