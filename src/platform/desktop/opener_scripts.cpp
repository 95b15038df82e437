/*
 * Holds two page scripts as string constants. The first adds an opener object to the page's public
 * API, whose two methods pass their argument to bridge commands and hand back a promise, rejecting
 * it when the bridge is missing or throws. The second listens for clicks on the window. For a link
 * that asks for a new window and has an allowed protocol, it stops the engine's default handling
 * and sends the resolved URL to the same open command.
 */
#include "platform/desktop/opener_scripts.h"

namespace platform {

// invoke wraps the bridge call in Promise.resolve, so callers get a promise even when the bridge
// returns a plain value, and a synchronous throw becomes a rejection. Object.freeze keeps page
// code from replacing the two methods.
std::string_view const OPENER_PAGE_SCRIPT = R"js((function () {
    'use strict';
    var api = window.__API__;
    if (!api || (typeof api !== 'object' && typeof api !== 'function'))
        return;
    function invoke(command, args) {
        try {
            var bridge = window.__BRIDGE__;
            if (!bridge || typeof bridge.invoke !== 'function')
                return Promise.reject(new Error('the page bridge is not available'));
            return Promise.resolve(bridge.invoke(command, args));
        } catch (error) {
            return Promise.reject(error);
        }
    }
    api.opener = Object.freeze({
        openUrl: function (url) {
            return invoke('opener:open_url', { url: url });
        },
        revealItemInDir: function (path) {
            return invoke('opener:reveal_item_in_dir', { path: path });
        }
    });
})();
)js";

// firstAnchor walks composedPath, which also reaches links inside shadow roots, and hrefOf falls
// back to the namespaced href of SVG links. A relative href such as "page.html" is resolved
// against document.baseURI into an absolute URL before the protocol check. The promise's rejection
// is caught so that it is not reported as unhandled.
std::string_view const LINK_CLICK_SCRIPT = R"js((function () {
    'use strict';
    var PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];
    var XLINK = 'http://www.w3.org/1999/xlink';

    function firstAnchor(event) {
        var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
        for (var i = 0; i < path.length; i++) {
            var node = path[i];
            if (node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A')
                return node;
        }
        return null;
    }

    function hrefOf(anchor) {
        if (typeof anchor.getAttribute !== 'function')
            return null;
        var href = anchor.getAttribute('href');
        if (href === null && typeof anchor.getAttributeNS === 'function')
            href = anchor.getAttributeNS(XLINK, 'href');
        return href;
    }

    window.addEventListener('click', function (event) {
        try {
            if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey)
                return;
            var anchor = firstAnchor(event);
            if (!anchor)
                return;
            var href = hrefOf(anchor);
            if (href === null)
                return;
            if (anchor.getAttribute('target') !== '_blank' && !event.ctrlKey && !event.shiftKey)
                return;
            var url = new URL(href, document.baseURI);
            if (PROTOCOLS.indexOf(url.protocol) < 0)
                return;
            // Without the bridge the click is left to the web engine, whose new-window hook still applies.
            var bridge = window.__BRIDGE__;
            if (!bridge || typeof bridge.invoke !== 'function')
                return;
            event.preventDefault();
            var pending = bridge.invoke('opener:open_url', { url: url.href });
            if (pending && typeof pending.catch === 'function')
                pending.catch(function () { });
        } catch (error) {
            // A link that cannot be parsed, or a bridge that throws, leaves the click as it was.
        }
    }, false);
})();
)js";

}
