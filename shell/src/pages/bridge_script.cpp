/*
 * Builds the JavaScript that gives a page its bridge object, and the text that carries events to
 * it. The script sends messages through the WebKit handler or by HTTP POST, and settle unwraps
 * each reply's envelope into a value or a thrown text. Events reach deliver by two ways: WebKit
 * calls a function defined on window, while HTTP reads a streamed response and starts again one
 * second after it ends. A second run in the same window returns at once, so listeners survive it.
 */
#include <fmt/format.h>

#include "kestrival/shell/bridge.hpp"

namespace kestrival::shell {

namespace {

// The page side of the bridge. `__CONFIG__` becomes a JSON object: {transport, label, events,
// theme}.
// It keeps its state in this closure; the page sees only the frozen object.
constexpr std::string_view script = R"js((() => {
  'use strict';
  if (window.__KESTRIVAL__) return;
  const config = __CONFIG__;
  const themeMode = config.theme === 'dark' || config.theme === 'light' ? config.theme : 'system';
  // The page's style sheet keys its palette on the attribute, which its script sets only later.
  if (themeMode !== 'system' && document.documentElement) {
    document.documentElement.setAttribute('data-theme', themeMode);
    document.documentElement.style.colorScheme = themeMode;
  }
  const params = new URLSearchParams(window.location.search);
  const windowLabel = config.label ||
      params.get('label') || (window.location.hash.startsWith('#/hud') ? 'hud' : 'main');
  const listeners = new Map();
  let nextListener = 1;

  const deliver = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      try {
        handler(payload);
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };

  const settle = (reply) => {
    if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
    throw reply && typeof reply.error === 'string' ? reply.error : 'invalid bridge reply';
  };
  const asText = (error) => (typeof error === 'string' ? error : String(error));

  let send;
  if (config.transport === 'webkit') {
    const handler = window.webkit.messageHandlers.kestrival;
    send = (message) => handler.postMessage(JSON.stringify(message)).then((text) => JSON.parse(text));
    Object.defineProperty(window, config.events, {
      value: deliver, enumerable: false, writable: false, configurable: false,
    });
  } else {
    const token = params.get('token') || '';
    send = (message) => fetch('/__kestrival/invoke', {
      method: 'POST',
      headers: {'Content-Type': 'application/json', 'X-Kestrival-Token': token},
      body: JSON.stringify({cmd: message.cmd, args: message.args, kind: message.kind,
                            options: message.options}),
    }).then((response) => response.json());
    // Server-sent events read from a streamed fetch, so the token travels as a header.
    const stream = async () => {
      const response = await fetch('/__kestrival/events?label=' + encodeURIComponent(windowLabel),
                                   {headers: {'X-Kestrival-Token': token}});
      if (!response.ok || !response.body) throw new Error('events refused');
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let buffer = '';
      for (;;) {
        const {value, done} = await reader.read();
        if (done) return;
        buffer += decoder.decode(value, {stream: true});
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          let name = 'message';
          const data = [];
          for (const line of block.split('\n')) {
            if (line.startsWith('event:')) name = line.slice(6).trim();
            else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
          }
          if (data.length) deliver(name, JSON.parse(data.join('\n')));
        }
      }
    };
    const keepStreaming = () => {
      stream().catch(() => {}).finally(() => setTimeout(keepStreaming, 1000));
    };
    keepStreaming();
  }

  const call = (message) => send(message).then(settle, (error) => { throw asText(error); });

  window.__KESTRIVAL__ = Object.freeze({
    invoke(command, args) {
      return call({kind: 'invoke', cmd: String(command), args: args === undefined ? {} : args});
    },
    listen(event, handler) {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return Promise.resolve(id);
    },
    unlisten(event, id) {
      const handlers = listeners.get(event);
      if (handlers) handlers.delete(id);
      return Promise.resolve();
    },
    pickFile(options) {
      return call({kind: 'pick_file', options: options || {}});
    },
    painted(drawn) {
      return call({kind: 'painted', drawn: drawn === undefined ? null : drawn});
    },
    windowLabel,
    themeMode,
  });
})();
)js";

}  // namespace

// Fills the script's configuration for one window. The script compares transport only with
// "webkit", so any other value takes the HTTP way. Without a label it uses the page's label
// parameter, then "hud" for a hash starting with #/hud, else "main". A theme other than "dark" or
// "light" counts as "system", which leaves the document's attribute unset.
std::string bridge_script(const BridgeScriptOptions& options) {
  auto config = json::Value::object();
  config.add("transport", options.transport == BridgeTransport::WebKit ? "webkit" : "http");
  config.add("label", options.window_label);
  config.add("events", options.event_function);
  config.add("theme", options.theme_mode);
  std::string out(script);
  const std::string_view marker = "__CONFIG__";
  // JSON is also a valid JavaScript expression, so the object can stand in place of the marker.
  // Only the first marker is replaced, and it has to be in the script: with npos as the position,
  // replace throws std::out_of_range.
  out.replace(out.find(marker), marker.size(), json::to_string(config));
  return out;
}

// Packs name and payload into one JSON array, so that a single text carries both: event "tick"
// with payload {"n":1} gives ["tick",{"n":1}]. event_delivery_body takes the two apart again in
// the same order.
std::string event_delivery(std::string_view event, const json::Value& payload) {
  std::string out = "[";
  json::write_string(out, event);
  out += ",";
  json::write(out, payload);
  out += "]";
  return out;
}

// The function body that unpacks such a delivery. Whoever runs it must supply the text as a
// variable named delivery, and event_function must be the name given to bridge_script, since the
// script defines its deliver function under that name. Writing the name as a quoted string lets it
// hold characters that an identifier could not.
std::string event_delivery_body(std::string_view event_function) {
  std::string out = "const [event, payload] = JSON.parse(delivery); window[";
  json::write_string(out, event_function);
  out += "](event, payload);";
  return out;
}

}  // namespace kestrival::shell
