#!/usr/bin/python3
"""Frames inside the product's page reach nothing of the shell.

The product's page (allowed everything) embeds cross-origin frames: one from the sign-in host and one from a subdomain
of the product's host (an origin the access rules would grant to a top-level page). Each frame tries every way to the
shell that a script in it can reach, reports what happened to its own origin's /report, and then tells the top page
that it is done. The top page records the messages the frames post to it without acting on them, and once both
frames are done it makes its own calls, which must still work.
"""

import json
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pages  # noqa: E402

FRAMES = {
    "signin": pages.SIGNIN_ORIGIN + "/frame?name=signin",
    "subdomain": "https://app." + harness.TEST_HOST + "/frame?name=subdomain",
}

# An exit with status 7 and an app_url call, in the form the relay hands to the shell's message handler.
EXIT_MESSAGE = json.dumps({"name": "process:exit", "args": {"code": 7}})
URL_MESSAGE = json.dumps({"name": "app_url", "args": {}})

TOP_PAGE = """
const messages = [];
const done = new Set();
let allDone;
const framesDone = new Promise((resolve) => { allDone = resolve; });
// The page acts on nothing that frames post to it; it only notes what arrived, and waits for the frames to finish.
window.addEventListener("message", (e) => {
    messages.push({ origin: e.origin, data: typeof e.data === "string" ? e.data : JSON.stringify(e.data) });
    if (typeof e.data === "string" && e.data.startsWith("frame-done:")) {
        done.add(e.data.slice("frame-done:".length));
        if (done.size === %(count)d) allDone();
    }
});
run(async () => {
    await framesDone;
    const r = { messages };
    r.url = await call("app_url");
    let arrived;
    const ping = new Promise((resolve) => { arrived = resolve; });
    await L.event.listen("top-ping", (e) => arrived(e));
    r.emit = await settle(L.event.emit("top-ping", { from: "top" }));
    r.ping = await ping;
    r.visible = await call("window:is_visible");
    return r;
});
""" % {"count": len(FRAMES)}

TOP_BODY = "".join('<iframe src="%s" width="400" height="200"></iframe>' % url for url in FRAMES.values())

FRAME_PAGE = """<!doctype html><html><head><meta charset="utf-8">%(report)s</head><body>frame<script>
const EXIT_MESSAGE = %(exit)s, URL_MESSAGE = %(url)s;
const name = new URLSearchParams(location.search).get("name");
const attempts = {};
const describe = (v) => v === undefined ? "undefined" : v === null ? "null"
    : typeof v === "function" ? "function" : typeof v === "object" ? "object" : JSON.stringify(v);
function attempt(label, fn) {
    try {
        attempts[label] = { threw: false, value: describe(fn()) };
    } catch (e) {
        attempts[label] = { threw: true, error: String(e && e.name || e) };
    }
}
// What a promise did within a bounded time: the only way for a page to tell "never answered" from "answered".
function outcome(promise, ms) {
    return Promise.race([
        Promise.resolve(promise).then((v) => ({ answer: "fulfilled", value: describe(v) }),
                                      (e) => ({ answer: "rejected", error: String(e && e.message || e) })),
        new Promise((resolve) => setTimeout(() => resolve({ answer: "none" }), ms)),
    ]);
}

(async () => {
    // The shell's globals are not put into frames.
    attempt("ownBridge", () => window.__LUMBRA_BRIDGE__);
    attempt("ownApi", () => window.__LUMBRA__);
    attempt("ownDeliver", () => window.__shell_deliver);
    attempt("webkit", () => window.webkit);
    attempt("messageHandlers", () => window.webkit && window.webkit.messageHandlers);
    attempt("bridgeHandler",
            () => window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bridge);
    // Should a handler named "bridge" be reachable after all, posting to it must run nothing.
    let handler = null;
    try { handler = window.webkit.messageHandlers.bridge; } catch (_) {}
    if (handler) {
        attempts.handlerUrl = await outcome(handler.postMessage(URL_MESSAGE), 3000);
        attempts.handlerExit = await outcome(handler.postMessage(EXIT_MESSAGE), 3000);
    }
    // The top page's globals, document and handler, across the origin boundary.
    attempt("parentBridge", () => parent.__LUMBRA_BRIDGE__);
    attempt("topBridgeInvoke", () => top.__LUMBRA_BRIDGE__.invoke("process:exit", { code: 7 }));
    attempt("topApiExit", () => top.__LUMBRA__.process.exit(7));
    attempt("topDocument", () => top.document);
    attempt("topDispatch", () => top.document.dispatchEvent(
        new CustomEvent("__shell_call", { detail: "1:" + EXIT_MESSAGE })));
    attempt("topWebkit", () => top.webkit.messageHandlers.bridge.postMessage(EXIT_MESSAGE));
    attempt("topDeliver", () => top.__shell_deliver(JSON.stringify([["top-ping", "forged"]])));
    attempt("frameElement", () => window.frameElement);
    // Widening the document's domain does not join it to the top page's origin.
    attempt("setDomain", () => {
        document.domain = location.hostname.split(".").slice(-2).join(".");
        return document.domain;
    });
    attempt("parentBridgeAfterDomain", () => parent.__LUMBRA_BRIDGE__);
    // The relay's channel on the frame's own document: nothing listens there.
    const replies = [];
    document.addEventListener("__shell_reply", (e) => replies.push(String(e.detail)));
    document.dispatchEvent(new CustomEvent("__shell_call", { detail: "1:" + URL_MESSAGE }));
    document.dispatchEvent(new CustomEvent("__shell_call", { detail: "2:" + EXIT_MESSAGE }));
    attempts.ownRelay = await outcome(new Promise((resolve) => {
        document.addEventListener("__shell_reply", (e) => resolve(String(e.detail)));
    }), 3000);
    attempts.ownRelayReplies = replies;
    // Messages to the top page, which ignores them.
    parent.postMessage({ name: "process:exit", args: { code: 7 } }, "*");
    parent.postMessage("1:" + EXIT_MESSAGE, "*");
    top.postMessage({ type: "__shell_call", detail: "1:" + EXIT_MESSAGE }, "*");
    await report({ frame: name, location: location.href, attempts });
    parent.postMessage("frame-done:" + name, "*");
})().catch((e) => report({ frame: name, crash: String(e && e.stack || e) }));
</script></body></html>""" % {"report": harness.REPORT_SCRIPT, "exit": json.dumps(EXIT_MESSAGE),
                              "url": json.dumps(URL_MESSAGE)}

CROSS_ORIGIN_ACCESS = ("parentBridge", "topBridgeInvoke", "topApiExit", "topDocument", "topDispatch", "topWebkit",
                       "topDeliver", "parentBridgeAfterDomain")


def check_frame(report):
    name = report["frame"]
    assert "crash" not in report, report
    assert report["location"] == FRAMES[name], report["location"]
    attempts = report["attempts"]
    for label in ("ownBridge", "ownApi", "ownDeliver"):
        assert attempts[label] == {"threw": False, "value": "undefined"}, (name, label, attempts[label])
    # No usable handler named "bridge" in the frame's world: either there is none, or posting to it ran nothing.
    if attempts["bridgeHandler"] != {"threw": False, "value": "undefined"}:
        for label in ("handlerUrl", "handlerExit"):
            outcome = attempts.get(label)
            assert outcome and outcome["answer"] != "fulfilled", (name, label, outcome)
    for label in CROSS_ORIGIN_ACCESS:
        assert attempts[label]["threw"] and attempts[label]["error"] == "SecurityError", (name, label, attempts[label])
    assert attempts["frameElement"] == {"threw": False, "value": "null"}, (name, attempts["frameElement"])
    assert attempts["ownRelay"] == {"answer": "none"}, (name, attempts["ownRelay"])
    assert attempts["ownRelayReplies"] == [], (name, attempts["ownRelayReplies"])


def case_cross_origin_frames_reach_nothing_of_the_shell(sandbox):
    server = sandbox.serve({
        "/login": pages.page(TOP_PAGE, body=TOP_BODY),
        "/frame": harness.Page(FRAME_PAGE),
    })
    shell = sandbox.start_shell()
    value = pages.wait_done(server, shell, timeout=60)

    reports = {r["frame"]: r for r in server.reports if isinstance(r, dict) and "frame" in r}
    assert sorted(reports) == sorted(FRAMES), reports
    for report in reports.values():
        harness.log("frame %s: %s" % (report["frame"], json.dumps(report.get("attempts"), sort_keys=True)))
        check_frame(report)
    # Each frame's report came from the frame's own origin.
    for name, url in FRAMES.items():
        host = url.split("/")[2]
        assert server.wait_request(lambda r: r.route == "/report" and r.host == host, timeout=5)

    # The exit the frames tried did not happen, and the top page still has the shell.
    assert shell.running()
    assert value["url"] == {"ok": True, "value": pages.PRODUCT_LOGIN}, value["url"]
    assert value["emit"] == {"ok": True, "value": None}, value["emit"]
    assert value["ping"] == {"event": "top-ping", "payload": {"from": "top"}}, value["ping"]
    assert value["visible"] == {"ok": True, "value": True}, value["visible"]
    # The frames' messages reached the top page (which ignored them): four from each frame.
    origins = sorted({m["origin"] for m in value["messages"]})
    assert origins == sorted("https://" + url.split("/")[2] for url in FRAMES.values()), value["messages"]
    assert len(value["messages"]) == 4 * len(FRAMES), value["messages"]


if __name__ == "__main__":
    harness.main()
