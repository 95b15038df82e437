"""Test pages that drive the shell's page bridge from inside the window, and the texts the bridge answers with.

A page built with `page(script)` gets `report(value)` (from the harness), and:

- `B`, the page bridge (`window.__LUMBRA_BRIDGE__`), and `L`, the public API (`window.__LUMBRA__`), when present;
- `call(name, args)`: invokes through the bridge and always fulfils, with {ok: true, value} or {ok: false, error};
  with one argument it leaves `args` to the bridge's default;
- `settle(promise)`: the same for any promise;
- `step(name, value)`: reports {step: name, value} (for cases that drive the page in several steps);
- `run(async () => ...)`: runs the page's test body once and reports {done: true, value} with what it returns, or
  {done: true, crash} when it throws.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

BRIDGE_GLOBAL = "__LUMBRA_BRIDGE__"
API_GLOBAL = "__LUMBRA__"
PRODUCT_LOGIN = harness.TEST_ORIGIN + "/login"
SIGNIN_ORIGIN = "https://" + harness.SIGNIN_HOST
VERSION = "0.1.2"

HELPERS = """<script>
const B = window.%(bridge)s;
const L = window.%(api)s;
function settle(promise) {
    return Promise.resolve(promise).then((value) => ({ ok: true, value: value === undefined ? null : value }),
                                         (error) => ({ ok: false, error: typeof error === "string" ? error
                                                                              : "non-text: " + String(error) }));
}
function call(name, args) {
    if (!B) return Promise.resolve({ ok: false, error: "no bridge" });
    return settle(arguments.length > 1 ? B.invoke(name, args) : B.invoke(name));
}
function step(name, value) { return report({ step: name, value: value === undefined ? null : value }); }
function run(body) {
    Promise.resolve().then(body).then(
        (value) => report({ done: true, value: value === undefined ? null : value }),
        (error) => report({ done: true, crash: String(error && error.stack || error) }));
}
</script>""" % {"bridge": BRIDGE_GLOBAL, "api": API_GLOBAL}


def page(script, body="", title="Lumbra e2e"):
    """An HTML page that runs `script` (JavaScript) with the helpers above."""
    return harness.Page('<!doctype html><html><head><meta charset="utf-8"><title>%s</title>%s%s</head><body>%s'
                        "<script>\n%s\n</script></body></html>" % (title, harness.REPORT_SCRIPT, HELPERS, body, script))


def refused(name):
    """The bridge's answer to an operation that the access rules do not grant to the calling page."""
    return f"operation {name} is not allowed by the access rules"


def unknown(name):
    """The bridge's answer to a granted operation that no facility provides."""
    return f"unknown operation {name}"


def rejected(result, text):
    """Whether a {ok, value|error} result from `call` is a rejection with exactly `text`."""
    return result == {"ok": False, "error": text}


def wait_done(server, shell, timeout=60):
    """Waits for the page's `run` body to finish (failing at once if the shell ends) and returns its value."""
    report = server.wait_report(lambda v: isinstance(v, dict) and v.get("done"), timeout=timeout,
                                check=shell.check_running)
    assert "crash" not in report, "the test page failed: " + report["crash"]
    return report["value"]


def wait_step(server, shell, name, timeout=30):
    """Waits for the page's `step(name, value)` report and returns the value."""
    report = server.wait_report(lambda v: isinstance(v, dict) and (v.get("step") == name or v.get("done")),
                                timeout=timeout, check=shell.check_running)
    assert "crash" not in report, "the test page failed: " + report["crash"]
    assert report.get("step") == name, f"the page finished before step {name}: {report}"
    return report["value"]
