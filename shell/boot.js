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
    await reveal();
    location.replace(url);
}

document.getElementById("retry").addEventListener("click", () => {
    offline.hidden = true;
    loading.hidden = false;
    boot();
});

document.getElementById("quit").addEventListener("click", () => {
    invoke("process:exit", { code: 0 }).catch(() => window.close());
});

boot();
