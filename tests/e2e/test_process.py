#!/usr/bin/python3
"""Ending and restarting the shell from the product's page: process:exit ends it with the page's status; `restart`
(and the process facility's restart) start a new instance with the same arguments and end the old one with status 0.
"""

import os
import shutil
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pages  # noqa: E402

ARGS = ("--first", "two words", "ção")
SET_BUNDLE_KIND = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "set-bundle-kind")


def case_process_exit_ends_the_shell_with_the_pages_status(sandbox):
    server = sandbox.serve({"/login": pages.page("""
        (async () => {
            const bad = [await call("process:exit", {}), await call("process:exit", { code: "3" }),
                         await call("process:exit", { code: 1.5 })];
            await step("before-exit", bad);
            L.process.exit(3);
        })();""")})
    shell = sandbox.start_shell()
    bad = pages.wait_step(server, shell, "before-exit")
    # An exit without a whole-number status is refused as an argument error and ends nothing.
    for result in bad:
        assert result["ok"] is False and result["error"].startswith("invalid argument `code` of process:exit: "), bad
    assert shell.wait_exit(timeout=20) == 3


def restart_page(command):
    """The first visit to /login restarts the shell with `command`; later visits (the new instance's) report."""
    visits = []

    def login(request):
        visits.append(request)
        if len(visits) == 1:
            script = """step("restarting", null).then(() => call(%r).then((r) => step("answered", r)));""" % command
        else:
            script = """run(async () => ({ visit: %d, url: await call("app_url") }));""" % len(visits)
        return pages.page(script)(request)

    return login, visits


def check_restart(sandbox, command):
    login, visits = restart_page(command)
    server = sandbox.serve({"/login": login})
    shell = sandbox.start_shell(args=ARGS)
    pages.wait_step(server, shell, "restarting")
    # The old instance ends with status 0 without answering the page.
    assert shell.wait_exit(timeout=20) == 0
    assert not any(isinstance(r, dict) and r.get("step") == "answered" for r in server.reports), server.reports
    # The new instance: same program, same arguments, its own boot and its own visit to the product's page.
    new = sandbox.wait_for_new_instance({shell.process.pid}, timeout=20)
    assert new.argv[1:] == list(ARGS), new.argv
    assert os.path.realpath(new.argv[0]) == os.path.realpath(shell.exe) or new.argv[0] == shell.exe, new.argv

    def new_running():
        if not new.running():
            raise harness.Failure(f"the new instance ended with status {new.returncode}")

    report = server.wait_report(lambda v: isinstance(v, dict) and v.get("done"), timeout=40, check=new_running)
    assert report["value"] == {"visit": 2, "url": {"ok": True, "value": pages.PRODUCT_LOGIN}}, report
    assert len(visits) == 2, visits
    window = sandbox.display.wait_for_window(visible=True, timeout=20)
    # Closing the new instance's window ends it normally.
    window.close()
    assert new.wait_exit(timeout=20) == 0


def case_restart_command_starts_a_new_instance_with_the_same_arguments(sandbox):
    check_restart(sandbox, "restart")


def case_process_restart_starts_a_new_instance_with_the_same_arguments(sandbox):
    check_restart(sandbox, "process:restart")


def installed_copy(sandbox, folder, kind="DEB"):
    """A copy of the shell marked as a package build of `kind`, as a package manager would install it."""
    directory = os.path.join(sandbox.dir, folder)
    os.makedirs(directory, exist_ok=True)
    exe = os.path.join(directory, "lumbra-desktop")
    shutil.copy2(os.environ["LUMBRA_EXE"], exe)
    harness.run([sys.executable, SET_BUNDLE_KIND, exe, kind])
    return exe


def start_copy(sandbox, exe, args=ARGS):
    shell = harness.Shell(sandbox, exe, sandbox.env(), args)
    sandbox.shells.append(shell)
    return shell


def replace_by_rename(path, text):
    """Puts a new file at `path` the way a package upgrade does: written beside it, then renamed over it."""
    with open(path + ".new", "w") as f:
        f.write(text)
    os.chmod(path + ".new", 0o755)
    os.rename(path + ".new", path)


def case_restart_after_the_file_was_replaced_starts_the_new_file(sandbox):
    server = sandbox.serve()
    driver = harness.PageDriver(server)
    server.route("/login", driver.page("<p>produto</p>"))
    for number, command in enumerate(["restart", "process:restart"]):
        exe = installed_copy(sandbox, f"usr{number}/bin")
        shell = start_copy(sandbox, exe)
        page = driver.wait_page(pages.PRODUCT_LOGIN, timeout=40)
        marker = os.path.join(sandbox.dir, f"started{number}")
        replace_by_rename(exe, f"#!/bin/sh\nprintf '%s\\n' started \"$@\" > {marker}\n")
        page.start(f"await __LUMBRA_BRIDGE__.invoke({command!r});")
        assert shell.wait_exit(timeout=20) == 0, command
        harness.wait_until(lambda: os.path.exists(marker), 20, f"the new file to be started by {command}")
        with open(marker) as f:
            assert f.read().splitlines() == ["started", *ARGS], command


def case_a_relaunch_that_cannot_start_keeps_the_window_and_rejects(sandbox):
    server = sandbox.serve()
    driver = harness.PageDriver(server)
    server.route("/login", driver.page("<p>produto</p>"))
    exe = installed_copy(sandbox, "usr/bin")
    shell = start_copy(sandbox, exe)
    page = driver.wait_page(pages.PRODUCT_LOGIN, timeout=40)
    window = sandbox.display.wait_for_window(visible=True, timeout=20)
    os.unlink(exe)  # removed by hand: nothing is left to start
    reason = f"não foi possível reiniciar: {exe}: No such file or directory"
    for command in ["restart", "process:restart"]:
        outcome = page.run(f"""
            try {{ return ["ok", await __LUMBRA_BRIDGE__.invoke({command!r})]; }}
            catch (error) {{ return ["error", String(error && error.message || error)]; }}""")
        assert outcome == ["error", reason], (command, outcome)
        assert shell.running(), command
    assert shell.stderr.count(reason + "\n") == 2, shell.stderr
    assert window.map_state() == "IsViewable"
    window.close()
    assert shell.wait_exit(timeout=20) == 0


def case_window_close_from_the_page_closes_the_window_and_ends_with_status_0(sandbox):
    # The boot page's fallback when process:exit is refused; any page of the window may ask the same.
    server = sandbox.serve({"/login": pages.page('step("closing", null).then(() => window.close());')})
    shell = sandbox.start_shell()
    shell.wait_for_window(visible=True, timeout=20)
    pages.wait_step(server, shell, "closing")
    assert shell.wait_exit(timeout=20) == 0


if __name__ == "__main__":
    harness.main()
