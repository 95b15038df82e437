/*
 * Produces the injected page scripts: a relay that alone holds the native message handler, a page
 * bridge whose invoke and listen talk to the relay through document events, and an API object
 * built on that bridge. Each script is a fixed text whose placeholders are filled at build time
 * with global names, limits and the bulk members per operation. A call leaves the page bridge as
 * an 'id:JSON' string in a '__shell_call' event, sometimes just after a '__shell_bulk' event
 * carrying one large Base64 member. The relay posts it and answers with a '__shell_reply' event
 * bearing the same id.
 */
#include "platform/bridge/page_scripts.h"
#include "platform/bridge/invocation.h"
#include "platform/bridge/web_process_protocol.h"
#include "platform/values/text.h"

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
  const BULK = new Map(Object.entries(__BULK_MEMBERS__));
  const CHUNK = __BULK_CHUNK_CHARS__;
  const Uint8Array_ = Uint8Array, hasOwn = Object.hasOwn, isArray = Array.isArray;
  // The page's bridge hands a large Base64 member over on its own, just before its call; the call takes it.
  let bulkText = null;
  doc.addEventListener('__shell_bulk', (e) => { bulkText = typeof e.detail === 'string' ? e.detail : null; });
  // The web process's module, when the shell has one: the relay alone can reach it.
  const native = window.__BULK_NATIVE__;
  delete window.__BULK_NATIVE__;
  const encoder = new TextEncoder(), encodeInto = TextEncoder.prototype.encodeInto;
  // The shell takes a memory file only for a large call that it was told of first: the call without its large
  // member, and the size of that member's bytes. It answers {ok, value}: the ticket that the file and then the call
  // name; null, when the text is to travel in its call; or the call's own refusal (a document that may not make it
  // hands nothing over). Without the module, or for text that cannot be Base64, there is nothing to announce.
  const announce = (message, member, text) => {
    if (!native || text.length % 4 !== 0) return Promise.resolve({ ok: true, value: null });
    const padding = text.charCodeAt(text.length - 1) !== 61 ? 0 : text.charCodeAt(text.length - 2) === 61 ? 2 : 1;
    return post({ name: message.name, args: message.args, announce: member, size: text.length / 4 * 3 - padding })
      .then(parse);
  };
  // Hands Base64 text to the shell ahead of its call, and resolves to whether the shell has its bytes. Text that
  // the module refuses resolves to false and travels in its call as it is, so that the shell's own decoder judges
  // it with its own messages. Carried out of the page as one message, a large text is far slower, and takes
  // several times its size on the way. The module decodes the pieces, as ASCII bytes, into a memory file and
  // hands the file to the shell. A piece with anything but ASCII in it does not encode to one byte per character,
  // and ends the text here.
  const handOver = (text, ticket) => new Promise((resolve) => {
    const bytes = new Uint8Array_(CHUNK);
    for (let at = 0; at < text.length; at += CHUNK) {
      const piece = text.slice(at, at + CHUNK);
      const { read, written } = encodeInto.call(encoder, piece, bytes);
      const ascii = read === piece.length && written === piece.length;
      const whole = written === CHUNK ? bytes : bytes.subarray(0, written);
      if (!ascii || !native.add(whole, at === 0, at + CHUNK >= text.length)) {
        // A refused piece has already ended the text in the module.
        if (!ascii) native.add(null, true, true);
        return resolve(false);
      }
    }
    if (!native.finish(ticket, resolve)) resolve(false);
  });
  // Bulk calls go out one at a time, each with its text handed over just before it.
  let bulkQueue = Promise.resolve();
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
    const bulk = bulkText;
    bulkText = null;
    // Each level takes at least one character: a shorter text needs no scan.
    if (call.length > MAX_DEPTH && tooDeep(call))
      return refuse(id, 'malformed call: the message is nested deeper than ' + MAX_DEPTH + ' levels');
    if (bulk !== null) {
      let message;
      try {
        message = parse(call);
      } catch (_) {
        return refuse(id, 'malformed call: the message is not a JSON object');
      }
      const member = message !== null && typeof message === 'object' ? BULK.get(message.name) : undefined;
      const args = member === undefined ? null : message.args;
      if (args !== null && typeof args === 'object' && !isArray(args) && !hasOwn(args, member)) {
        // Only the relay says which bytes came ahead of a call.
        delete message.bulk;
        delete message.ticket;
        delete message.announce;
        const sent = bulkQueue.then(async () => {
          const answer = await announce(message, member, bulk);
          if (!answer.ok) return stringify(answer);
          const ticket = answer.value;
          const handed = typeof ticket === 'number' && await handOver(bulk, ticket);
          if (typeof ticket === 'number') message.ticket = ticket;
          if (handed)
            message.bulk = member;
          else
            args[member] = bulk;
          return post(message);
        });
        bulkQueue = sent.then(() => {}, () => {});
        sent.then(
          (reply) => send('__shell_reply', id + ':' + reply),
          (error) => refuse(id, String(error && error.message || error)));
        return;
      }
    }
    // Small calls travel as their JSON text. A large one is sent as an object, so that the shell reads its large
    // text members once instead of parsing them out of the JSON again.
    if (call.length > 65536) {
      try {
        call = parse(call);
      } catch (_) {
        return refuse(id, 'malformed call: the message is not a JSON object');
      }
      // Only the relay says which bytes came ahead of a call, and which calls it announces.
      if (call !== null && typeof call === 'object') {
        delete call.bulk;
        delete call.ticket;
        delete call.announce;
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

// Installs the bridge at most once, as a non-writable, non-configurable global holding a frozen
// object. invoke numbers each call and parks its resolve and reject in pending. For an operation
// with a bulk member, it lifts a string longer than BULK_MIN out of an args object that is not an
// array and has no toJSON, into a separate event dispatched right before the call; the relay pairs
// it with the next call it sees. A reply with an unknown id is ignored, one that is not JSON
// rejects, and otherwise ok picks value or error.
static constexpr std::string_view PAGE_BRIDGE_SCRIPT = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__BRIDGE__')) return;
  const doc = document;
  const Event_ = CustomEvent;
  const stringify = JSON.stringify, parse = JSON.parse;
  const Promise_ = Promise, Map_ = Map;
  const keys = Object.keys, create = Object.create, isArray = Array.isArray;
  const BULK = new Map_(Object.entries(__BULK_MEMBERS__));
  const BULK_MIN = __BULK_MIN_CHARS__;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(doc);
  const pending = new Map_();
  const handlers = new Map_();
  let nextCall = 1, nextHandler = 1;

  const invoke = (name, args = {}) => new Promise_((resolve, reject) => {
    const id = nextCall++;
    let text, bulk = null;
    try {
      // A large Base64 member leaves the call and goes on its own, so that it is neither serialised nor parsed as
      // JSON; everything else is the call's JSON text as ever.
      const member = BULK.get(name);
      let rest = args;
      if (member !== undefined && args !== null && typeof args === 'object' && !isArray(args)
          && typeof args.toJSON !== 'function') {
        rest = create(null);
        for (const key of keys(args)) {
          const value = args[key];
          if (key === member && typeof value === 'string' && value.length > BULK_MIN)
            bulk = value;
          else
            rest[key] = value;
        }
      }
      text = id + ':' + stringify({ name, args: bulk === null ? (args === undefined ? null : args) : rest });
    } catch (e) {
      reject(String(e));
      return;
    }
    pending.set(id, [resolve, reject]);
    if (bulk !== null) dispatch(new Event_('__shell_bulk', { detail: bulk }));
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

// Runs only when the bridge global exists and the API global does not, and defines the API as a
// non-writable, non-configurable property. emit and emitTo turn an undefined payload into null, so
// the payload member survives JSON.stringify, which drops undefined members.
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

// Both placeholders also appear inside string literals, such as the hasOwnProperty guards, so the
// guards check the configured names.
std::string expand_page_script(std::string_view script, PageScriptNames const& names)
{
    std::string text(script);
    replace_all(text, "__BRIDGE__", names.bridge_global);
    replace_all(text, "__API__", names.api_global);
    return text;
}

// {"operation": "member", ...} as a JavaScript object literal.
static std::string bulk_members_literal(BulkMembers const& bulk_members)
{
    Json members = Json::object();
    // If an operation were listed twice, the later member would overwrite the earlier.
    for (auto const& [operation, member] : bulk_members)
        members[operation] = member;
    // This dump uses no indentation, ASCII escapes for anything else, and replaces invalid UTF-8
    // rather than throwing, so a map of save to data becomes {"save":"data"}, a valid object
    // literal.
    return members.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Fills the relay's placeholders; it takes no global names. The relay rejects too-deep text with a
// scan that skips strings, before anything is parsed. A call arriving just after a bulk text is
// parsed; when its operation's bulk member is absent from args, the call is announced with the
// member's decoded size, three bytes per four characters less padding (8 characters with padding 1
// give 5). A numeric ticket lets the text go to the native module in chunks; if that fails, or no
// ticket came, the text goes back into args. bulkQueue chains bulk calls so they run one at a
// time.
std::string bridge_world_script(BulkMembers const& bulk_members)
{
    // Calls over 65536 characters are posted as parsed objects rather than text. The members bulk,
    // ticket and announce are deleted from those, and from bulk calls before the relay sets its
    // own.
    std::string text(BRIDGE_WORLD_SCRIPT);
    // The relay's depth refusal repeats call_too_deep_text with this same limit, so the page and
    // the native parser refuse at the same level with the same words.
    replace_all(text, "__MAX_DEPTH__", std::to_string(MAX_CALL_DEPTH));
    // The member map is inserted as an object literal, which the script turns into a Map.
    replace_all(text, "__BULK_MEMBERS__", bulk_members_literal(bulk_members));
    // handOver encodes each piece of this many characters into one reused buffer of this many
    // bytes. Only an all-ASCII piece fills exactly as many bytes as it has characters, so anything
    // else ends the text and it travels in its call.
    replace_all(text, "__BULK_CHUNK_CHARS__", std::to_string(BULK_CHUNK_CHARS));
    // The relay copies the module's global into a local and deletes the global, so scripts that
    // run later find no such property.
    replace_all(text, "__BULK_NATIVE__", BULK_NATIVE_NAME);
    // Each posted call gets a '__shell_reply' with its id: a post that throws at once or rejects
    // becomes an ok:false reply carrying the error's message.
    return text;
}

// listen stores the handler under a fresh id before sending event:listen, removes it again if that
// is refused, and resolves to a function that removes it and sends event:unlisten. Event batches
// arrive through __shell_deliver as a JSON array of event and payload pairs. Each event runs over
// a copy of its handlers, so one may unlisten during dispatch, and a handler that throws is
// rethrown from a timer so the rest still run.
std::string page_bridge_script(PageScriptNames const& names, BulkMembers const& bulk_members)
{
    // Global names are substituted first, as for the API script.
    auto text = expand_page_script(PAGE_BRIDGE_SCRIPT, names);
    replace_all(text, "__BULK_MEMBERS__", bulk_members_literal(bulk_members));
    // Only a bulk member longer than BULK_MIN_CHARS characters leaves the call's JSON; a shorter
    // one stays in args.
    replace_all(text, "__BULK_MIN_CHARS__", std::to_string(BULK_MIN_CHARS));
    return text;
}
// The API script's only placeholders are the two global names.
std::string core_api_script(PageScriptNames const& names) { return expand_page_script(CORE_API_SCRIPT, names); }

}
