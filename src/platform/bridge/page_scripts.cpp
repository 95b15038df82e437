#include "platform/bridge/page_scripts.h"
#include "platform/bridge/invocation.h"
#include "platform/text.h"

namespace platform {

// The relay keeps its own references to everything it uses, taken before any page script runs.
static constexpr std::string_view BRIDGE_WORLD_SCRIPT = R"JS((() => {
  const handler = window.webkit.messageHandlers.bridge;
  const post = handler.postMessage.bind(handler);
  const doc = document;
  const Event_ = CustomEvent;
  const stringify = JSON.stringify, parse = JSON.parse;
  const send = (type, detail) => doc.dispatchEvent(new Event_(type, { detail }));
  const MAX_DEPTH = __MAX_DEPTH__;
  // Whether JSON text nests arrays and objects deeper than MAX_DEPTH, found without parsing it: a string is
  // skipped in one search for its closing quote, and the scan ends at the first level too deep.
  const tooDeep = (text) => {
    let depth = 0;
    for (let k = 0; k < text.length; k++) {
      const c = text.charCodeAt(k);
      if (c === 34) {
        let end = k;
        for (;;) {
          end = text.indexOf('"', end + 1);
          if (end < 0) return false;
          let slashes = 0;
          while (text.charCodeAt(end - 1 - slashes) === 92) slashes++;
          if (slashes % 2 === 0) break;
        }
        k = end;
      } else if (c === 91 || c === 123) {
        if (++depth > MAX_DEPTH) return true;
      } else if (c === 93 || c === 125) {
        depth--;
      }
    }
    return false;
  };
  const refuse = (id, error) => send('__shell_reply', id + ':' + stringify({ ok: false, error }));
  doc.addEventListener('__shell_call', (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const i = d.indexOf(':');
    if (i <= 0) return;
    const id = d.slice(0, i);
    let call = d.slice(i + 1);
    if (tooDeep(call)) return refuse(id, 'malformed call: the message is nested deeper than ' + MAX_DEPTH + ' levels');
    // Small calls travel as their JSON text. A large one is sent as an object, so that the shell reads its large
    // text members once instead of parsing them out of the JSON again.
    if (call.length > 65536) {
      try {
        call = parse(call);
      } catch (_) {
        return refuse(id, 'malformed call: the message is not a JSON object');
      }
    }
    // Every call is answered: one that cannot even be sent is refused with the engine's reason.
    let sent;
    try {
      sent = post(call);
    } catch (error) {
      return refuse(id, 'the call could not be sent: ' + String(error && error.message || error));
    }
    sent.then(
      (reply) => send('__shell_reply', id + ':' + reply),
      (error) => refuse(id, String(error && error.message || error)));
  });
  window.__shell_deliver = (batch) => send('__shell_event', batch);
})();
)JS";

static constexpr std::string_view PAGE_BRIDGE_SCRIPT = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__BRIDGE__')) return;
  const doc = document;
  const Event_ = CustomEvent;
  const stringify = JSON.stringify, parse = JSON.parse;
  const Promise_ = Promise, Map_ = Map;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(doc);
  const pending = new Map_();
  const handlers = new Map_();
  let nextCall = 1, nextHandler = 1;

  const invoke = (name, args = {}) => new Promise_((resolve, reject) => {
    const id = nextCall++;
    let text;
    try {
      text = id + ':' + stringify({ name, args: args === undefined ? null : args });
    } catch (e) {
      reject(String(e));
      return;
    }
    pending.set(id, [resolve, reject]);
    dispatch(new Event_('__shell_call', { detail: text }));
  });

  doc.addEventListener('__shell_reply', (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const i = d.indexOf(':');
    const id = +d.slice(0, i);
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    let r;
    try { r = parse(d.slice(i + 1)); } catch (_) { p[1]('malformed reply'); return; }
    if (r.ok) p[0](r.value); else p[1](r.error);
  });

  doc.addEventListener('__shell_event', (e) => {
    if (typeof e.detail !== 'string') return;
    let batch;
    try { batch = parse(e.detail); } catch (_) { return; }
    for (const [event, payload] of batch) {
      const set = handlers.get(event);
      if (!set) continue;
      for (const fn of [...set.values()]) {
        try { fn({ event, payload }); } catch (err) { setTimeout(() => { throw err; }); }
      }
    }
  });

  // Resolves to a function that stops the listener.
  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise_.reject('the handler must be a function');
    const id = nextHandler++;
    let set = handlers.get(event);
    if (!set) handlers.set(event, set = new Map_());
    set.set(id, handler);
    const drop = () => { set.delete(id); if (!set.size && handlers.get(event) === set) handlers.delete(event); };
    return invoke('event:listen', { event, handler: id }).then(
      () => () => { drop(); return invoke('event:unlisten', { event, eventId: id }); },
      (error) => { drop(); throw error; });
  };

  Object.defineProperty(window, '__BRIDGE__', {
    value: Object.freeze({ invoke, listen }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

static constexpr std::string_view CORE_API_SCRIPT = R"JS((() => {
  const bridge = window.__BRIDGE__;
  if (!bridge || Object.prototype.hasOwnProperty.call(window, '__API__')) return;
  const api = {
    core: { invoke: (name, args = {}) => bridge.invoke(name, args) },
    event: {
      listen: (name, handler) => bridge.listen(name, handler),
      emit: (name, payload) => bridge.invoke('event:emit', { event: name, payload: payload === undefined ? null : payload }),
      emitTo: (target, name, payload) =>
        bridge.invoke('event:emit_to', { target, event: name, payload: payload === undefined ? null : payload }),
    },
  };
  Object.defineProperty(window, '__API__', { value: api, writable: false, configurable: false, enumerable: false });
})();
)JS";

std::string expand_page_script(std::string_view script, PageScriptNames const& names)
{
    std::string text(script);
    replace_all(text, "__BRIDGE__", names.bridge_global);
    replace_all(text, "__API__", names.api_global);
    return text;
}

std::string bridge_world_script()
{
    std::string text(BRIDGE_WORLD_SCRIPT);
    replace_all(text, "__MAX_DEPTH__", std::to_string(MAX_CALL_DEPTH));
    return text;
}
std::string page_bridge_script(PageScriptNames const& names) { return expand_page_script(PAGE_BRIDGE_SCRIPT, names); }
std::string core_api_script(PageScriptNames const& names) { return expand_page_script(CORE_API_SCRIPT, names); }

}
