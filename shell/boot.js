// The boot page: asks the shell where the remote application lives, checks that it can be reached, and either hands
// the window over to it or shows the offline screen. The shell keeps the window hidden until `shell-ready` arrives.

const loading = document.getElementById("loading");
const offline = document.getElementById("offline");
const target = document.getElementById("target");

// Calls a shell command through the page bridge. Outside the shell there is no bridge object; the call then rejects
// instead of throwing, so that callers handle both the same way and the page stays quietly in its loading state.
function invoke(cmd, args = {}) {
    try {
        return Promise.resolve(window.__LUMBRA_BRIDGE__.invoke(cmd, args));
    } catch (error) {
        return Promise.reject(error);
    }
}

// Tells the shell that the first screen is ready to be shown. A refusal is harmless: the shell shows the window by
// itself a few seconds after start.
function reveal() {
    return invoke("event:emit", { event: "shell-ready", payload: null }).catch(() => undefined);
}

// Switches to the offline screen. The address goes in as plain text and is never interpreted as markup.
function showOffline(url) {
    target.textContent = String(url);
    loading.hidden = true;
    offline.hidden = false;
    // Not awaited: a failure at boot must never leave the user facing a window that is never shown.
    reveal();
}

// Lets the web engine resolve the application's host and open its connection while the window is revealed, so that
// the hand-over finds it ready. Only a hint: nothing is loaded, and a failure costs nothing.
function preconnect(url) {
    try {
        const hint = document.createElement("link");
        hint.rel = "preconnect";
        hint.href = new URL(url).origin;
        document.head.append(hint);
    } catch {
        // Not an address: the checks below deal with it.
    }
}

async function boot() {
    let url;
    try {
        url = await invoke("app_url");
    } catch {
        return;
    }

    let reachable;
    try {
        reachable = (await invoke("app_reachable")) === true;
    } catch {
        reachable = false;
    }

    if (!reachable) {
        showOffline(url);
        return;
    }

    // The window is shown before the remote application loads, so a slow connection still shows something at once.
    preconnect(url);
    await reveal();
    location.replace(url);
}

// After the hand-over, the shell brings the window back here when a product page fails to load for a network
// reason, with the failed address in the query ("?failed=<address>"). The offline screen then offers to load that
// address again. Any page can load this page with any query, so the address is taken only if it is an https address
// on the product's own host (or a subdomain of it); anything else runs the ordinary boot.
let retryAddress = null;

function productAddress(text, appUrl) {
    try {
        const address = new URL(text);
        const host = new URL(appUrl).hostname;
        if (address.protocol !== "https:" || !(address.hostname === host || address.hostname.endsWith("." + host)))
            return null;
        return address.href;
    } catch {
        return null;
    }
}

async function showFailed(failed) {
    let url;
    try {
        url = await invoke("app_url");
    } catch {
        return;
    }
    retryAddress = productAddress(failed, url);
    if (retryAddress === null) {
        boot();
        return;
    }
    target.textContent = retryAddress;
    loading.hidden = true;
    offline.hidden = false;
}

document.getElementById("retry").addEventListener("click", () => {
    offline.hidden = true;
    loading.hidden = false;
    if (retryAddress !== null) location.replace(retryAddress);
    else boot();
});

document.getElementById("quit").addEventListener("click", () => {
    invoke("process:exit", { code: 0 }).catch(() => window.close());
});

const failed = new URLSearchParams(location.search).get("failed");
if (failed === null) boot();
else showFailed(failed);
