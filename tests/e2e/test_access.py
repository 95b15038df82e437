#!/usr/bin/python3
"""The page bridge under the access rules, end to end: what the product's page may call and what it gets back, and
that pages of any other origin (the sign-in host, a loopback page) can call nothing at all.

The shell boots, hands over to https://lumbra.test/login, and the test page served there runs its calls and reports
the outcomes to the harness.
"""

import base64
import json
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pages  # noqa: E402
from pages import refused, unknown  # noqa: E402

def start_on_product_page(sandbox, script, routes=None, timeout=60):
    """Serves `script` as the product's /login page, starts the shell and returns (server, shell, page value)."""
    server = sandbox.serve({"/login": pages.page(script), **(routes or {})})
    shell = sandbox.start_shell()
    value = pages.wait_done(server, shell, timeout=timeout)
    return server, shell, value


def case_app_commands_answer_the_product_page(sandbox):
    script = """run(async () => ({
        location: location.href,
        url: await call("app_url"),
        urlWithArgs: await call("app_url", { unrelated: 1, nested: { a: [1, 2] } }),
        version: await call("app_version"),
        versionWithArgs: await call("app_version", { unrelated: "x", version: "9.9.9" }),
        reachable: await call("app_reachable"),
        reachableTwice: await Promise.all([call("app_reachable"), call("app_reachable", { unrelated: true })]),
        updates: await call("check_for_updates"),
        updatesKeys: await B.invoke("check_for_updates").then((v) => Object.keys(v), (e) => "rejected: " + e),
        viaApi: await settle(L.core.invoke("app_version")),
    }));"""
    _, shell, value = start_on_product_page(sandbox, script)
    assert value["location"] == pages.PRODUCT_LOGIN, value
    assert value["url"] == {"ok": True, "value": pages.PRODUCT_LOGIN}, value["url"]
    assert value["urlWithArgs"] == {"ok": True, "value": pages.PRODUCT_LOGIN}, value["urlWithArgs"]
    assert value["version"] == {"ok": True, "value": pages.VERSION}, value["version"]
    assert value["versionWithArgs"] == {"ok": True, "value": pages.VERSION}, value["versionWithArgs"]
    assert value["viaApi"] == {"ok": True, "value": pages.VERSION}, value["viaApi"]
    # The harness's server answers on lumbra.test:443.
    assert value["reachable"] == {"ok": True, "value": True}, value["reachable"]
    # Two probes at the same moment: both answer.
    assert value["reachableTwice"] == [{"ok": True, "value": True}] * 2, value["reachableTwice"]
    # The update service may not be able to answer here; the shape is what the page relies on.
    updates = value["updates"]
    harness.log("check_for_updates answered " + json.dumps(updates))
    assert updates["ok"] is True, updates
    assert value["updatesKeys"] == ["available", "error"], value["updatesKeys"]
    for member in ("available", "error"):
        assert updates["value"][member] is None or isinstance(updates["value"][member], str), updates
    assert shell.running()


def case_save_download_checks_its_arguments(sandbox):
    content = "olá, Lumbra\n".encode()
    script = """run(async () => {
        const finished = [];
        let firstFinished;
        const arrived = new Promise((resolve) => { firstFinished = resolve; });
        await B.listen("download-finished", (e) => { finished.push(e); firstFinished(); });
        const results = {
            missing: await call("save_download", { filename: "missing.txt" }),
            array: await call("save_download", { filename: "array.txt", content: [104, 105] }),
            number: await call("save_download", { filename: "number.txt", content: 5 }),
            extra: await call("save_download", { filename: "extra.txt", content: "%s", unrelated: [1, 2, 3],
                                                  path: "/etc/passwd", overwrite: true }),
        };
        await arrived;
        // One more round trip through the shell, so that any event sent for the refused calls would be in by now.
        await call("event:emit", { event: "flush", payload: null });
        results.finished = finished;
        return results;
    });""" % base64.b64encode(content).decode()
    _, shell, value = start_on_product_page(sandbox, script)
    for key, kind in (("missing", "the member is missing"), ("array", "an array"), ("number", "a number")):
        result = value[key]
        assert result["ok"] is False, (key, result)
        assert result["error"].startswith("invalid argument `content` of save_download: "), (key, result)
        assert kind in result["error"], (key, result)
    path = os.path.join(sandbox.downloads, "extra.txt")
    assert value["extra"] == {"ok": True, "value": path}, value["extra"]
    with open(path, "rb") as f:
        assert f.read() == content
    assert os.listdir(sandbox.downloads) == ["extra.txt"], os.listdir(sandbox.downloads)
    assert value["finished"] == [{"event": "download-finished", "payload": {"success": True, "path": path}}], \
        value["finished"]
    assert shell.running()


def case_events_round_trip_through_the_shell(sandbox):
    script = """run(async () => {
        const got = { ping: [], api: [], targeted: [], after: [] };
        let pingArrived, apiArrived, targetedArrived, endArrived;
        const ping = new Promise((r) => { pingArrived = r; });
        const api = new Promise((r) => { apiArrived = r; });
        const targeted = new Promise((r) => { targetedArrived = r; });
        const end = new Promise((r) => { endArrived = r; });
        const stopPing = await B.listen("ping", (e) => { got.ping.push(e); pingArrived(); });
        await L.event.listen("api-ping", (e) => { got.api.push(e); apiArrived(); });
        await L.event.listen("targeted", (e) => { got.targeted.push(e); targetedArrived(); });
        await L.event.listen("end", () => endArrived());
        const payload = { n: 1, text: "olá", list: [true, null] };
        const emitted = await call("event:emit", { event: "ping", payload });
        await ping;
        await settle(L.event.emit("api-ping", "texto"));
        await api;
        await settle(L.event.emitTo("main", "targeted", 42));
        await targeted;
        // After unlistening, "ping" is no longer delivered; "end" comes after it, in order.
        await stopPing();
        await L.event.emit("ping", { n: 2 });
        await L.event.emit("end", null);
        await end;
        got.afterUnlisten = got.ping.length;
        got.emitted = emitted;
        got.badName = await call("event:emit", { event: "no spaces allowed", payload: 1 });
        got.noName = await call("event:listen", { handler: 1 });
        return got;
    });"""
    _, shell, value = start_on_product_page(sandbox, script)
    assert value["emitted"] == {"ok": True, "value": None}, value["emitted"]
    payload = {"n": 1, "text": "olá", "list": [True, None]}
    assert value["ping"] == [{"event": "ping", "payload": payload}], value["ping"]
    assert value["api"] == [{"event": "api-ping", "payload": "texto"}], value["api"]
    assert value["targeted"] == [{"event": "targeted", "payload": 42}], value["targeted"]
    assert value["afterUnlisten"] == 1, value
    assert value["badName"]["ok"] is False and value["badName"]["error"].startswith(
        "invalid argument `event` of event:emit: "), value["badName"]
    assert value["noName"]["ok"] is False and value["noName"]["error"].startswith(
        "invalid argument `event` of event:listen: "), value["noName"]
    assert shell.running()


def case_a_burst_of_5000_events_arrives_complete_and_in_order(sandbox):
    script = """run(async () => {
        const seen = [];
        let ended;
        const end = new Promise((r) => { ended = r; });
        await L.event.listen("burst", (e) => { if (e.payload === "end") ended(); else seen.push(e.payload); });
        const emits = [];
        for (let i = 0; i < 5000; i++) emits.push(settle(L.event.emit("burst", i)));
        const results = await Promise.all(emits);
        const refusedEmits = results.filter((r) => !r.ok).map((r) => r.error).slice(0, 5);
        // Delivery keeps the order of emission, so once "end" is in, every earlier event is in too.
        await L.event.emit("burst", "end");
        await end;
        let firstOutOfPlace = null;
        for (let i = 0; i < seen.length; i++) {
            if (seen[i] !== i) { firstOutOfPlace = { index: i, value: seen[i] }; break; }
        }
        return { count: seen.length, firstOutOfPlace, refusedEmits };
    });"""
    _, shell, value = start_on_product_page(sandbox, script, timeout=90)
    assert value["refusedEmits"] == [], value
    assert value["firstOutOfPlace"] is None, value
    assert value["count"] == 5000, value
    assert shell.running()


def case_window_queries_and_granted_window_actions(sandbox):
    script = """run(async () => {
        const r = {};
        r.visible = await call("window:is_visible");
        r.size = await call("window:inner_size");
        r.title = await call("window:title");
        r.hide = await call("window:hide");
        r.visibleAfterHide = await call("window:is_visible");
        r.show = await call("window:show");
        r.visibleAfterShow = await call("window:is_visible");
        r.focus = await call("window:set_focus");
        r.windows = await call("window:get_all_windows");
        return r;
    });"""
    _, shell, value = start_on_product_page(sandbox, script)
    ok = {"ok": True, "value": None}
    assert value["visible"] == {"ok": True, "value": True}, value["visible"]
    assert value["size"] == {"ok": True, "value": {"width": 1440, "height": 900}}, value["size"]
    assert value["title"] == {"ok": True, "value": "Lumbra"}, value["title"]
    assert value["hide"] == ok and value["show"] == ok and value["focus"] == ok, value
    assert value["visibleAfterHide"] == {"ok": True, "value": False}, value["visibleAfterHide"]
    assert value["visibleAfterShow"] == {"ok": True, "value": True}, value["visibleAfterShow"]
    assert value["windows"] == {"ok": True, "value": ["main"]}, value["windows"]
    window = shell.wait_for_window(visible=True, timeout=10)
    assert window.geometry()[2:] == (1440, 900), window.geometry()


# Operations that exist but are not granted: closing, retitling, resizing, minimising and the other window and web-view
# actions, the opener's path opening; names that differ from granted ones only in letter case; names that exist
# nowhere.
REFUSED_ON_THE_PRODUCT_PAGE = (
    ("window:close", {}),
    ("window:destroy", {}),
    ("window:set_title", {"title": "Outro"}),
    ("window:set_size", {"value": {"Logical": {"width": 300, "height": 200}}}),
    ("window:minimize", {}),
    ("window:maximize", {}),
    ("window:set_always_on_top", {"value": True}),
    ("window:set_fullscreen", {"value": True}),
    ("window:create", {"options": {"label": "other"}}),
    ("webview:create_webview_window", {"options": {"label": "other"}}),
    ("webview:set_webview_zoom", {"value": 2}),
    ("opener:open_path", {"path": "/etc"}),
    ("app:set_app_theme", {"theme": "dark"}),
    ("APP_URL", {}),
    ("App_Url", {}),
    ("app_Version", {}),
    ("Window:is_visible", {}),
    ("window:IS_VISIBLE", {}),
    ("EVENT:emit", {"event": "x", "payload": None}),
    ("Process:exit", {"code": 5}),
    ("no_such_command", {}),
    ("window:no_such_operation", {}),
    ("nosuchfacility:do", {}),
    ("", {}),
    (":", {}),
    ("app_url ", {}),
)

# Granted, but no facility of the shell provides them.
GRANTED_BUT_ABSENT = (
    ("menu:new", {"kind": "Menu"}),
    ("tray:new", {}),
    ("image:new", {"rgba": [], "width": 0, "height": 0}),
    ("resources:close", {"rid": 1}),
)


def case_ungranted_names_are_refused_with_the_refusal_text(sandbox):
    calls = REFUSED_ON_THE_PRODUCT_PAGE + GRANTED_BUT_ABSENT
    script = """run(async () => {
        const results = [];
        for (const [name, args] of %s) results.push(await call(name, args));
        results.push(await call("window:title"));
        results.push(await call("window:inner_size"));
        return results;
    });""" % json.dumps(calls)
    _, shell, value = start_on_product_page(sandbox, script)
    expected = [{"ok": False, "error": refused(name)} for name, _ in REFUSED_ON_THE_PRODUCT_PAGE]
    expected += [{"ok": False, "error": unknown(name)} for name, _ in GRANTED_BUT_ABSENT]
    for (name, _), got, want in zip(calls, value, expected):
        assert got == want, (name, got, want)
    # Nothing of the refused calls ran: the window kept its title, its size and its place on the screen.
    assert value[len(calls):] == [{"ok": True, "value": "Lumbra"},
                                  {"ok": True, "value": {"width": 1440, "height": 900}}], value[len(calls):]
    window = shell.wait_for_window(visible=True, timeout=10)
    assert window.title() == "Lumbra"
    assert window.geometry()[2:] == (1440, 900), window.geometry()
    assert shell.running()
    # Refusals are the page's business only: the shell writes nothing about them.
    assert "not allowed" not in shell.stderr and "unknown operation" not in shell.stderr, shell.stderr


def case_malformed_calls_are_rejected_and_the_shell_keeps_running(sandbox):
    script = r"""run(async () => {
        const r = {};
        r.numberName = await settle(B.invoke(5));
        r.nullName = await settle(B.invoke(null));
        r.objectName = await settle(B.invoke({ name: "app_url" }));
        r.noName = await settle(B.invoke());
        r.numberArgs = await settle(B.invoke("app_url", 7));
        r.nullArgs = await settle(B.invoke("app_url", null));
        r.arrayArgs = await settle(B.invoke("app_url", [1, 2]));
        r.textArgs = await settle(B.invoke("app_url", "{}"));
        const cyclic = {}; cyclic.self = cyclic;
        r.cyclicArgs = await settle(B.invoke("app_url", cyclic));
        // Messages that the page bridge would never send, put straight on the relay's channel.
        const raw = (id, text) => new Promise((resolve) => {
            const onReply = (e) => {
                if (typeof e.detail !== "string" || !e.detail.startsWith(id + ":")) return;
                document.removeEventListener("__shell_reply", onReply);
                resolve(JSON.parse(e.detail.slice(id.length + 1)));
            };
            document.addEventListener("__shell_reply", onReply);
            document.dispatchEvent(new CustomEvent("__shell_call", { detail: id + ":" + text }));
        });
        r.rawNotJson = await raw("raw1", "not json at all");
        r.rawArray = await raw("raw2", "[1, 2, 3]");
        r.rawNoArgs = await raw("raw3", JSON.stringify({ name: "app_url" }));
        r.rawGood = await raw("raw4", JSON.stringify({ name: "app_url", args: {} }));
        // Non-text details and replies for no call are ignored without harm.
        const objectDetail = { name: "process:exit", args: { code: 9 } };
        document.dispatchEvent(new CustomEvent("__shell_call", { detail: objectDetail }));
        document.dispatchEvent(new CustomEvent("__shell_call", { detail: "no separator" }));
        document.dispatchEvent(new CustomEvent("__shell_reply", { detail: "999999:{\"ok\":true,\"value\":1}" }));
        r.after = await call("app_url");
        return r;
    });"""
    _, shell, value = start_on_product_page(sandbox, script)
    for key in ("numberName", "nullName", "objectName", "noName"):
        assert value[key] == {"ok": False, "error": "malformed call: the operation name must be a string"}, \
            (key, value[key])
    for key in ("numberArgs", "nullArgs", "arrayArgs", "textArgs"):
        assert value[key] == {"ok": False, "error": "malformed call: the arguments of app_url must be an object"}, \
            (key, value[key])
    assert value["cyclicArgs"]["ok"] is False and value["cyclicArgs"]["error"], value["cyclicArgs"]
    assert value["rawNotJson"] == {"ok": False, "error": "malformed call: the message is not a JSON object"}, value
    assert value["rawArray"] == {"ok": False, "error": "malformed call: the message is not a JSON object"}, value
    assert value["rawNoArgs"] == {"ok": False, "error": "malformed call: the arguments of app_url must be an object"}, \
        value
    assert value["rawGood"] == {"ok": True, "value": pages.PRODUCT_LOGIN}, value["rawGood"]
    assert value["after"] == {"ok": True, "value": pages.PRODUCT_LOGIN}, value["after"]
    assert shell.running()


def case_calls_beyond_the_depth_and_size_limits_are_rejected_and_the_page_keeps_working(sandbox):
    # The message object and its arguments are the first two levels, so `x` may add 510 more. The deeper calls are
    # the ones that once went unanswered or ended the web process; the raw one is 10 MB of "[" on the relay's
    # channel, which the shell's parser must never see.
    script = r"""run(async () => {
        const nested = (levels) => { let v = 0; for (let k = 0; k < levels; k++) v = [v]; return v; };
        const r = {};
        for (const levels of [510, 511, 5000, 30000, 40000])
            r["levels" + levels] = await settle(B.invoke("app_version", { x: nested(levels) }));
        r.wide = await settle(B.invoke("app_version", { x: nested(500), pad: "p".repeat(100000) }));
        r.emitted = await settle(B.invoke("event:emit", { event: "fundo", payload: nested(5000) }));
        // Beyond the size limit only save_download's content may go.
        r.large = await settle(B.invoke("event:emit", { event: "grande", payload: "p".repeat(1100000) }));
        r.largeName = await settle(B.invoke("save_download", { filename: "n".repeat(1100000), content: "" }));
        r.largeContent = await settle(B.invoke("save_download", { filename: "grande.txt", content: "QUJD".repeat(400000) }));
        r.raw = await new Promise((resolve) => {
            const onReply = (e) => {
                if (typeof e.detail !== "string" || !e.detail.startsWith("raw1:")) return;
                document.removeEventListener("__shell_reply", onReply);
                resolve(JSON.parse(e.detail.slice(5)));
            };
            document.addEventListener("__shell_reply", onReply);
            document.dispatchEvent(new CustomEvent("__shell_call", { detail: "raw1:" + "[".repeat(10000000) }));
        });
        r.after = await call("app_version");
        return r;
    });"""
    _, shell, value = start_on_product_page(sandbox, script, timeout=90)
    too_deep = {"ok": False, "error": "malformed call: the message is nested deeper than 512 levels"}
    assert value["levels510"] == {"ok": True, "value": "0.1.2"}, value["levels510"]
    for key in ("levels511", "levels5000", "levels30000", "levels40000", "emitted", "raw"):
        assert value[key] == too_deep, (key, value[key])
    assert value["wide"] == {"ok": True, "value": "0.1.2"}, value["wide"]
    too_large = {"ok": False, "error": "malformed call: the message is larger than 1048576 bytes"}
    assert value["large"] == too_large, value["large"]
    assert value["largeName"] == too_large, value["largeName"]
    assert value["largeContent"]["ok"] is True and value["largeContent"]["value"].endswith("/grande.txt"), \
        value["largeContent"]
    assert os.path.getsize(value["largeContent"]["value"]) == 1200000
    assert value["after"] == {"ok": True, "value": "0.1.2"}, value["after"]
    assert shell.running()


# Every call a foreign page might make, with arguments that would be valid on the product's page. process:exit comes
# last: were it wrongly allowed, the shell would end before the page could report.
FOREIGN_CALLS = (
    ("app_url", {}),
    ("app_version", {}),
    ("app_reachable", {}),
    ("save_download", {"filename": "foreign.txt", "content": "aGk="}),
    ("check_for_updates", {}),
    ("restart", {}),
    ("event:emit", {"event": "foreign", "payload": 1}),
    ("event:emit_to", {"target": "main", "event": "foreign", "payload": 1}),
    ("event:listen", {"event": "foreign", "handler": 1}),
    ("event:unlisten", {"event": "foreign", "eventId": 1}),
    ("window:is_visible", {}),
    ("window:hide", {}),
    ("dialog:message", {"message": "foreign"}),
    ("opener:open_url", {"url": "https://example.com/"}),
    ("path:join", {"paths": ["a", "b"]}),
    ("updater:check", {}),
    ("process:restart", {}),
    ("process:exit", {"code": 7}),
)

FOREIGN_PAGE = """run(async () => {
    const r = { location: location.href, hasBridge: typeof B, hasApi: typeof L, calls: [] };
    const calls = %s;
    for (const [name, args] of calls.slice(0, -1)) r.calls.push(await call(name, args));
    r.apiListen = L ? await settle(L.event.listen("download-finished", () => {})) : null;
    r.apiEmit = L ? await settle(L.event.emit("shell-ready", null)) : null;
    r.confirm = await settle(window.confirm("Sair?"));
    // process:exit last: an allowed exit would end the shell before this report.
    const [name, args] = calls[calls.length - 1];
    r.calls.push(await call(name, args));
    return r;
});""" % json.dumps(FOREIGN_CALLS)


def case_pages_on_subdomains_with_any_path_query_and_fragment_are_allowed(sandbox):
    # The product page sends the window to a page two labels below the product's host; it has the same rights.
    target = "https://deep.app.lumbra.test/some/deep/path?x=1&y=%C3%A7#fragment"
    server = sandbox.serve({
        "/login": pages.page("location.href = %s;" % json.dumps(target)),
        "/some/deep/path": pages.page("""run(async () => {
            let arrived;
            const ping = new Promise((resolve) => { arrived = resolve; });
            await L.event.listen("deep-ping", (e) => arrived(e));
            return {
                location: location.href,
                url: await call("app_url"),
                version: await call("app_version"),
                visible: await call("window:is_visible"),
                emit: await settle(L.event.emit("deep-ping", 1)),
                ping: await ping,
                close: await call("window:close"),
            };
        });"""),
    })
    shell = sandbox.start_shell()
    value = pages.wait_done(server, shell)
    assert value["location"] == target, value
    assert value["url"] == {"ok": True, "value": pages.PRODUCT_LOGIN}, value
    assert value["version"] == {"ok": True, "value": pages.VERSION}, value
    assert value["visible"] == {"ok": True, "value": True}, value
    assert value["emit"] == {"ok": True, "value": None}, value
    assert value["ping"] == {"event": "deep-ping", "payload": 1}, value
    assert value["close"] == {"ok": False, "error": refused("window:close")}, value
    assert shell.running()


def case_a_download_of_the_listening_page_reaches_it_on_the_bridge_channel(sandbox):
    # The counterpart of the next case: the page that listens does get download-finished, both through its listener
    # and as the bridge's DOM event on its document.
    saved = os.path.join(sandbox.downloads, "segredo.txt")
    server = sandbox.serve({
        "/login": pages.page("""
            const delivered = [];
            document.addEventListener("__shell_event", (e) => delivered.push(JSON.parse(e.detail)), true);
            run(async () => {
                let finished;
                const arrived = new Promise((resolve) => { finished = resolve; });
                await B.listen("download-finished", (e) => finished(e));
                const frame = document.createElement("iframe");
                frame.src = "/segredo.txt";
                document.body.appendChild(frame);
                return { event: await arrived, delivered };
            });"""),
        "/segredo.txt": harness.Page(b"secret", "application/octet-stream",
                                     headers={"Content-Disposition": 'attachment; filename="segredo.txt"'}),
    })
    shell = sandbox.start_shell()
    value = pages.wait_done(server, shell)
    payload = {"success": True, "path": saved}
    assert value["event"] == {"event": "download-finished", "payload": payload}, value
    assert value["delivered"] == [[["download-finished", payload]]], value["delivered"]


def case_a_foreign_page_does_not_inherit_the_listeners_of_the_page_before_it(sandbox):
    # The product page listens for download-finished and then hands the window to the sign-in host. The sign-in page
    # downloads a file, which makes the shell emit download-finished; the listeners of the product page went with
    # its document, so nothing is delivered to the sign-in page, not even on the bridge's own channel.
    signin = pages.SIGNIN_ORIGIN + "/signin"
    saved = os.path.join(sandbox.downloads, "segredo.txt")

    def state(request):
        done = os.path.exists(saved) and os.path.getsize(saved) == 6
        return 200, {"Content-Type": "application/json"}, json.dumps({"saved": done}).encode()

    server = sandbox.serve({
        "/login": pages.page("""
            B.listen("download-finished", () => {}).then(() => L.event.listen("update-status", () => {}))
                .then(() => { location.href = %s; });""" % json.dumps(signin)),
        "/signin": pages.page("""
            const delivered = [];
            document.addEventListener("__shell_event", (e) => delivered.push(String(e.detail)), true);
            run(async () => {
                // A frame of the product's origin downloads it (a frame of another origin gets no download), so
                // that the page itself starts no navigation (which would stop its fetches).
                const frame = document.createElement("iframe");
                frame.src = %s + "/segredo.txt";
                document.body.appendChild(frame);
                // The file is complete on disk once the download has finished; events for it would follow within
                // the same turn of the shell's loop. The page then watches for a while longer.
                for (let i = 0; i < 200; i++) {
                    const state = await (await fetch("/state")).json();
                    if (state.saved) break;
                    await new Promise((resolve) => setTimeout(resolve, 50));
                }
                await new Promise((resolve) => setTimeout(resolve, 2000));
                return { delivered, location: location.href };
            });""" % json.dumps(harness.TEST_ORIGIN)),
        "/segredo.txt": harness.Page(b"secret", "application/octet-stream",
                                     headers={"Content-Disposition": 'attachment; filename="segredo.txt"'}),
        "/state": state,
    })
    shell = sandbox.start_shell()
    value = pages.wait_done(server, shell)
    assert value["location"] == signin, value
    with open(saved, "rb") as f:
        assert f.read() == b"secret"
    assert value["delivered"] == [], value["delivered"]
    assert shell.running()


def check_foreign_page(sandbox, server, shell, location):
    # The product page hands the window over; the shell's output so far is what start-up wrote.
    before = shell.stderr
    value = pages.wait_done(server, shell)
    assert value["location"] == location, value
    # The bridge is put into every top-level document; what such a page may do is decided by the access rules.
    assert value["hasBridge"] == "object" and value["hasApi"] == "object", value
    for (name, _), got in zip(FOREIGN_CALLS, value["calls"]):
        assert got == {"ok": False, "error": refused(name)}, (name, got)
    assert len(value["calls"]) == len(FOREIGN_CALLS), value["calls"]
    assert value["apiListen"] == {"ok": False, "error": refused("event:listen")}, value["apiListen"]
    assert value["apiEmit"] == {"ok": False, "error": refused("event:emit")}, value["apiEmit"]
    assert value["confirm"] == {"ok": True, "value": False}, value["confirm"]
    # Nothing ran: the shell is still there, wrote nothing about the refusals and saved nothing.
    assert shell.running()
    added = shell.stderr[len(before):]
    for word in ("allowed", "access", "refus", "operation") + tuple(name for name, _ in FOREIGN_CALLS):
        assert word not in added, f"the shell wrote about the refused calls: {added!r}"
    assert os.listdir(sandbox.downloads) == [], os.listdir(sandbox.downloads)
    # No dialog came up for dialog:message or confirm(): the shell's window is the only one on the screen.
    main = shell.wait_for_window(visible=True, timeout=10)
    others = [w.id for w in sandbox.display.top_level_windows() if w.id != main.id and w.visible()]
    assert others == [], others


def open_foreign_page(sandbox, target, routes=None):
    """Serves a product /login page that sends the window to `target`, starts the shell and returns it."""
    sandbox.serve({"/login": pages.page("location.href = %s;" % json.dumps(target)), **(routes or {})})
    return sandbox.start_shell()


def case_sign_in_host_page_is_refused_for_everything(sandbox):
    target = pages.SIGNIN_ORIGIN + "/signin?continue=x"
    shell = open_foreign_page(sandbox, target, {"/signin": pages.page(FOREIGN_PAGE)})
    server = sandbox.servers[0]
    check_foreign_page(sandbox, server, shell, target)
    assert server.wait_request(lambda r: r.host == harness.SIGNIN_HOST and r.route == "/signin", timeout=5)


def case_loopback_http_page_is_refused_for_everything(sandbox):
    target = "http://localhost:8080/page"
    local = sandbox.serve_http({"/page": pages.page(FOREIGN_PAGE)}, port=8080)
    shell = open_foreign_page(sandbox, target)
    check_foreign_page(sandbox, local, shell, target)


def case_product_host_over_plain_http_is_refused_for_everything(sandbox):
    target = "http://lumbra.test/plain"
    plain = sandbox.serve_http({"/plain": pages.page(FOREIGN_PAGE)}, port=80)
    shell = open_foreign_page(sandbox, target)
    check_foreign_page(sandbox, plain, shell, target)


def case_product_host_on_another_port_is_refused_for_everything(sandbox):
    target = "https://lumbra.test:8443/port"
    ported = harness.HttpsServer(sandbox.ca.server_context(), {"/port": pages.page(FOREIGN_PAGE)},
                                 ("127.0.0.1", 8443))
    sandbox.servers.append(ported)
    shell = open_foreign_page(sandbox, target)
    check_foreign_page(sandbox, ported, shell, target)


def case_calls_of_a_foreign_page_on_its_way_out_stay_refused(sandbox):
    # A sign-in page sends the window to the product's page and keeps calling while that page loads and takes its
    # place. Every call it sends is judged as its own, however late the shell handles it: none may run with the
    # rights of the product's page that follows. A save_download that ran would leave its file behind.
    landing = harness.TEST_ORIGIN + "/landing"
    server = sandbox.serve({
        "/login": pages.page("location.href = %s;" % json.dumps(pages.SIGNIN_ORIGIN + "/signin")),
        "/signin": pages.page("""
            const started = performance.now();
            let sent = 0;
            const burst = () => {
                for (let i = 0; i < 50; i++) {
                    B.invoke("save_download", { filename: "race-" + sent++ + ".txt", content: "aGk=" })
                        .then(() => report({ raceAnswered: sent }), () => {});
                }
                if (performance.now() - started < 8000) setTimeout(burst, 0);
            };
            report({ signin: true }).then(() => { location.href = %s; burst(); });
        """ % json.dumps(landing)),
        "/landing": pages.page("""run(async () => {
            const first = await call("app_url");
            // A few round trips, so that what the leaving page sent is handled by the time this page is done.
            for (let i = 0; i < 20; i++) await call("window:is_visible");
            const saved = await call("save_download", { filename: "landing.txt", content: "aGk=" });
            return { first, saved };
        });"""),
    })
    shell = sandbox.start_shell()
    server.wait_report(lambda v: isinstance(v, dict) and v.get("signin"), timeout=30, check=shell.check_running)
    value = pages.wait_done(server, shell)
    assert value["first"] == {"ok": True, "value": pages.PRODUCT_LOGIN}, value
    assert value["saved"]["ok"] is True, value
    raced = sorted(name for name in os.listdir(sandbox.downloads) if name.startswith("race-"))
    assert raced == [], f"{len(raced)} calls of the sign-in page ran as the product page's: {raced[:10]}"
    assert os.listdir(sandbox.downloads) == ["landing.txt"], os.listdir(sandbox.downloads)
    assert not any(isinstance(v, dict) and "raceAnswered" in v for v in server.reports), server.reports
    assert shell.running()


if __name__ == "__main__":
    harness.main()
