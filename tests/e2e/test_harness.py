#!/usr/bin/python3
"""The harness itself: namespace, names, certificates, the https server, the display and the window helpers.

These cases need no shell executable, so they show whether a failing shell case is the shell's fault or the sandbox's.
"""

import json
import os
import signal
import socket
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Failure, Page  # noqa: E402


def curl(sandbox, *args, timeout=20):
    return harness.run(["curl", "--silent", "--show-error", "--noproxy", "*", *args], timeout=timeout, check=False,
                       env=sandbox.env())


def case_network_is_private(sandbox):
    links = harness.run(["ip", "-o", "link"]).stdout.splitlines()
    assert len(links) == 1 and ": lo:" in links[0], links
    addresses = harness.run(["ip", "-o", "-4", "addr", "show", "dev", "lo"]).stdout
    assert "127.0.0.1/8" in addresses and "127.0.0.2/8" in addresses, addresses
    # Nothing but loopback is routable: an outside address fails at once.
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        assert probe.connect_ex(("192.0.2.1", 443)) != 0
    finally:
        probe.close()


def case_test_hosts_resolve_to_loopback(sandbox):
    for host in harness.SERVED_HOSTS:
        entries = harness.run(["getent", "ahostsv4", host]).stdout.split()
        assert entries and entries[0] == "127.0.0.1", (host, entries)
    assert harness.run(["getent", "hosts", "example.com"], check=False).returncode != 0


def case_https_server_is_trusted_through_the_system_bundle(sandbox):
    server = sandbox.serve({"/hello": Page("olá", "text/plain; charset=utf-8")})
    for host in harness.SERVED_HOSTS:
        result = curl(sandbox, f"https://{host}/hello?x=1")
        assert result.returncode == 0, (host, result.stderr)
        assert result.stdout == "olá", result.stdout
    assert server.wait_request(lambda r: r.path == "/hello?x=1" and r.host == harness.SIGNIN_HOST, timeout=5)
    assert curl(sandbox, "-o", "/dev/null", "-w", "%{http_code}", harness.TEST_ORIGIN + "/missing").stdout == "404"
    # The test CA is trusted only because of the bind-mounted bundle: against another CA curl refuses.
    other = harness.TestCA(os.path.join(sandbox.dir, "other-ca"))
    refused = curl(sandbox, "--cacert", other.ca_cert, harness.TEST_ORIGIN + "/hello")
    assert refused.returncode == 60, (refused.returncode, refused.stderr)


def case_reports_from_pages_are_collected(sandbox):
    server = sandbox.serve()
    result = curl(sandbox, "-X", "POST", "-H", "Content-Type: application/json", "--data", json.dumps({"step": 2}),
                  "-o", "/dev/null", "-w", "%{http_code}", harness.TEST_ORIGIN + "/report")
    assert result.stdout == "204", result.stdout
    assert server.wait_report(lambda v: v.get("step") == 2, timeout=5) == {"step": 2}
    try:
        server.wait_report(lambda v: v.get("step") == 3, timeout=0.5)
    except Failure:
        pass
    else:
        raise AssertionError("a report that never came was found")


def case_nothing_listening_is_refused_and_a_stalled_port_times_out(sandbox):
    refused = curl(sandbox, "--connect-timeout", "3", harness.TEST_ORIGIN + "/")
    assert refused.returncode == 7, (refused.returncode, refused.stderr)
    sandbox.stall_port(443)
    stalled = curl(sandbox, "--connect-timeout", "1", harness.TEST_ORIGIN + "/")
    assert stalled.returncode == 28, (stalled.returncode, stalled.stderr)


def case_display_and_bus_are_private(sandbox):
    assert sandbox.display.name.startswith(":")
    image = sandbox.screenshot(os.path.join(sandbox.dir, "empty.png"))
    assert (image.width, image.height) == harness.SCREEN_SIZE
    assert image.pixel(10, 10) == (0, 0, 0) and image.pixel(1900, 1000) == (0, 0, 0)
    listed = harness.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"], env=sandbox.env())
    assert "org.freedesktop.DBus" in listed.stdout


def case_window_helpers_see_map_state_and_close_politely(sandbox):
    # xmessage is an X client that ends when it receives WM_DELETE_WINDOW, as a toolkit window does.
    env = sandbox.env()
    client = subprocess.Popen(["xmessage", "-title", "Lumbra", "-geometry", "300x120+100+100", "-bg", "#ff0000",
                               "harness"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              start_new_session=True)
    sandbox.children.append(client)

    window = sandbox.display.wait_for_window("Lumbra", visible=True, timeout=10)
    x, y, width, height = window.geometry()
    assert (x, y) == (100, 100), (x, y)
    image = sandbox.screenshot()
    assert image.pixel(x + width - 3, y + height - 3) == (255, 0, 0), image.pixel(x + width - 3, y + height - 3)
    assert image.find_run((255, 0, 0), 50) is not None
    window.close()
    try:
        status = client.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure("the client did not end on WM_DELETE_WINDOW") from None
    assert status is not None
    # A request for a window that is gone is a Failure of the case, not the end of the harness's process.
    harness.wait_until(lambda: window.info() is None, 10, "the window to be gone")
    try:
        window.close()
    except Failure:
        pass
    else:
        raise AssertionError("closing a window that is gone succeeded")


def case_plain_http_server_answers_on_loopback(sandbox):
    server = sandbox.serve_http({"/hello": Page("plain", "text/plain")}, port=8080)
    result = curl(sandbox, "http://localhost:8080/hello")
    assert result.returncode == 0 and result.stdout == "plain", (result.returncode, result.stdout, result.stderr)
    assert server.wait_request(lambda r: r.route == "/hello" and r.host == "localhost:8080", timeout=5)
    # It speaks no TLS.
    assert curl(sandbox, "https://localhost:8080/hello").returncode != 0


def case_waits_give_up_when_their_check_raises(sandbox):
    server = sandbox.serve()

    def ended():
        raise Failure("the program ended")

    try:
        server.wait_report(lambda v: True, timeout=10, check=ended)
    except Failure as failure:
        assert "the program ended" in str(failure), failure
    else:
        raise AssertionError("the wait did not give up")


def xmessage(sandbox, title, geometry):
    client = subprocess.Popen(["xmessage", "-title", title, "-geometry", geometry, "harness"], env=sandbox.env(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    sandbox.children.append(client)
    return client


def case_another_window_is_told_apart_from_known_ones(sandbox):
    xmessage(sandbox, "first", "200x100+10+10")
    first = sandbox.display.wait_for_window("first", visible=True, timeout=10)
    assert first.title() == "first"
    assert first.id in [w.id for w in sandbox.display.top_level_windows()]
    xmessage(sandbox, "second", "200x100+400+10")
    second = sandbox.display.wait_for_other_window(exclude=[first], timeout=10)
    assert second.title() == "second", second.title()
    second.close()
    second.wait_gone(timeout=10)
    assert first.visible()


def case_a_process_left_to_the_harness_is_adopted_and_ended(sandbox):
    # The shell ends at once and leaves its child, in a session of its own, to the namespace's first process.
    started = harness.run(["sh", "-c", "setsid /bin/sleep 600 </dev/null >/dev/null 2>&1 & echo $!"])
    pid = int(started.stdout)
    adopted = sandbox.wait_for_new_instance(set(), timeout=10, exe="/bin/sleep")
    assert adopted.pid == pid, (adopted.pid, pid)
    assert adopted.argv[1:] == ["600"], adopted.argv
    assert adopted.running()
    adopted.stop()
    assert adopted.returncode == -signal.SIGTERM, adopted.returncode
    assert harness.processes_of("/bin/sleep") == []


def case_outside_hosts_resolve_and_other_ports_plain_http_and_ipv6_are_served(sandbox):
    main = sandbox.serve({"/hello": Page("olá", "text/plain; charset=utf-8")})
    for host in harness.OUTSIDE_HOSTS:
        result = curl(sandbox, f"https://{host}/hello")
        assert (result.returncode, result.stdout) == (0, "olá"), (host, result.stderr)
    tls = sandbox.serve({"/p": Page("porta")}, port=8443)
    plain = sandbox.serve({"/p": Page("simples")}, port=8080, tls=False)
    ipv6 = sandbox.serve({"/p": Page("seis")}, port=8081, tls=False, host="::1")
    for url, body, server in (("https://lumbra.test:8443/p", "porta", tls),
                              ("http://127.0.0.1:8080/p", "simples", plain),
                              ("http://[::1]:8081/p", "seis", ipv6)):
        result = curl(sandbox, url)
        assert (result.returncode, result.stdout) == (0, body), (url, result.returncode, result.stderr)
        assert server.wait_request("/p", timeout=5)
    assert [r.route for r in main.requests] == ["/hello"] * len(harness.OUTSIDE_HOSTS)


def case_a_response_announcing_more_than_it_sends_is_cut_off(sandbox):
    sandbox.serve({"/cut": lambda request: (200, {"Content-Length": "1000"}, b"x" * 10)})
    result = curl(sandbox, "--max-time", "10", harness.TEST_ORIGIN + "/cut")
    # 18: the transfer closed with data still outstanding, straight away rather than after the time limit.
    assert result.returncode == 18, (result.returncode, result.stderr)
    assert result.stdout == "x" * 10


def case_recording_tool_logs_its_arguments_and_comes_first_on_path(sandbox):
    tool = sandbox.recording_tool("xdg-open")
    env = sandbox.env()
    assert harness.run(["sh", "-c", "command -v xdg-open"], env=env).stdout.strip() == tool.path
    for argument in ("https://outside.test/a b?c#d", "mailto:x@y.test"):
        harness.run(["xdg-open", argument], env=env)
    assert tool.settle(timeout=5) == [["https://outside.test/a b?c#d"], ["mailto:x@y.test"]]
    assert tool.wait_call(["mailto:x@y.test"], timeout=1) == ["mailto:x@y.test"]


if __name__ == "__main__":
    harness.main()
