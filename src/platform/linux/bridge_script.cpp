// The bridge between a page of the application's own origin and native code.
//
// What a page sees (installed before any of the page's own scripts run, top frame only, and only
// on pages of vantrel://localhost):
//
//   window.__vantrel_invoke(name, payloadJson) -> Promise
//     Calls the native command `name` (string, e.g. "get_state") with its arguments as JSON text,
//     normally an object with camelCase keys: '{"label":"x"}'. A payload that is not a string is
//     turned into JSON text with JSON.stringify; undefined gives "{}". The promise settles exactly
//     once: it resolves with the parsed JSON value of the command's result, or rejects with the
//     parsed JSON value of its failure (a command's failure is a JSON string holding the sentence
//     the user reads). Should native code answer with text that is not JSON, the promise rejects
//     with the parse error's text.
//
//   window.__vantrel_on_event(name, payload)
//     Called by native code for every event sent to this window, with the event name and the
//     payload as a parsed JSON value. The default hands the event to the listeners added with
//     __vantrel_listen; a page may replace it with its own function.
//
//   window.__vantrel_listen(name, fn) -> unlisten()
//     Calls fn(payload) for every event named `name` until unlisten() is called. Events sent
//     before a listener exists are not kept.
//
// The wire underneath, for whoever debugs it:
//   page -> native: window.webkit.messageHandlers.vantrel.postMessage(
//                     {key, id, cmd, payload})
//     key: this run's invocation key, known only to the bootstrap; a message without it (for
//          instance from a frame of another origin) is dropped with one line on standard error.
//     id: a string unique within the document (a random per-document prefix and a counter), so
//         that an answer meant for a previous document of the same window settles nothing.
//     cmd, payload: strings as above.
//   native -> page: window.__vantrel_reply(id, ok, jsonText) and
//                   window.__vantrel_on_event(name, JSON.parse(jsonText)), evaluated in the page.
#include "platform/linux/bridge_script.hpp"

#include <sodium.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/json/write.hpp"

namespace vantrel::platform::gtk {

namespace {

constexpr std::string_view kBootstrap = R"JS((function () {
  "use strict";
  if (location.protocol !== "vantrel:" || location.host !== "localhost" || window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.vantrel;
  if (!handler) return;
  var key = "@KEY@";
  var prefix = Math.random().toString(36).slice(2) + "-";
  var counter = 0;
  var pending = new Map();
  var listeners = new Map();
  function define(name, value) {
    Object.defineProperty(window, name, { value: value, writable: false, configurable: false });
  }
  define("__vantrel_invoke", function (name, payloadJson) {
    var payload = typeof payloadJson === "string" ? payloadJson
        : JSON.stringify(payloadJson === undefined ? {} : payloadJson);
    var id = prefix + (++counter);
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        handler.postMessage({ key: key, id: id, cmd: String(name), payload: payload });
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  });
  define("__vantrel_reply", function (id, ok, text) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    var value;
    try { value = JSON.parse(text); } catch (e) { call.reject(String(e)); return; }
    (ok ? call.resolve : call.reject)(value);
  });
  define("__vantrel_reply_bytes", function (id, b64) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    var text = atob(b64);
    var bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    call.resolve(bytes.buffer);
  });
  define("__vantrel_listen", function (name, fn) {
    var set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    set.add(fn);
    return function () { set.delete(fn); };
  });
  window.__vantrel_on_event = function (name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    Array.from(set).forEach(function (fn) {
      try { fn(payload); } catch (e) { console.error(e); }
    });
  };
})();
)JS";

}  // namespace

std::string bridge_bootstrap(std::string_view invocation_key) {
  std::string script(kBootstrap);
  const auto at = script.find("@KEY@");
  script.replace(at, 5, invocation_key);
  return script;
}

std::string bridge_reply_script(std::string_view call_id, bool ok, std::string_view json) {
  std::string script = "(function(){var f=window.__vantrel_reply;if(typeof f===\"function\")f(";
  json::append_string(script, call_id);
  script.append(ok ? ",true," : ",false,");
  json::append_string(script, json);
  script.append(");})();");
  return script;
}

std::string bridge_reply_script(std::string_view call_id, const json::TextSource& json) {
  std::string script = "(function(){var f=window.__vantrel_reply;if(typeof f===\"function\")f(";
  json::append_string(script, call_id);
  script.append(",true,\"");
  // An escape makes a byte two at most, but few bytes of an answer need one.
  const size_t expected = json.expected_size();
  script.reserve(script.size() + expected + expected / 8 + 16);
  json.write_in_pieces([&script](std::string_view piece) { json::append_escaped(script, piece); });
  script.append("\");})();");
  return script;
}

std::string bridge_bytes_reply_script(std::string_view call_id, std::string_view bytes) {
  std::string script = "(function(){var f=window.__vantrel_reply_bytes;if(typeof f===\"function\")f(";
  json::append_string(script, call_id);
  script.append(",\"");
  const size_t start = script.size();
  script.resize(start + sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(script.data() + start, script.size() - start,
                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  script.resize(start + std::char_traits<char>::length(script.data() + start));
  script.append("\");})();");
  return script;
}

std::string bridge_event_script(std::string_view name, std::string_view payload_json) {
  std::string script = "(function(){var f=window.__vantrel_on_event;if(typeof f===\"function\")f(";
  json::append_string(script, name);
  script.append(",JSON.parse(");
  json::append_string(script, payload_json);
  script.append("));})();");
  return script;
}

std::string new_invocation_key() {
  std::array<uint8_t, 16> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    const auto n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Without the system's random source no key could be trusted; nothing sensible is left.
      std::perror("vantrel: no random source for the invocation key");
      std::abort();
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (auto b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0xF]);
  }
  return key;
}

}  // namespace vantrel::platform::gtk
