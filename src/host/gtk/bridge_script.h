// The script every page gets before its own: it defines the page's call function over WebKit's
// message handler and keeps the browser from opening dropped files. Shared with the bare program
// of the window benchmark, so that both call through the same path.
#pragma once

namespace plivek::host::gtk {

// Defines the page's call function and keeps the browser from opening dropped files. Arguments go
// out and results come back as JSON text, so that objects keep their key order.
inline constexpr const char* BRIDGE_SCRIPT = R"js((function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.plivek;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  function asError(e) { return e instanceof Error ? e : new Error(String(e)); }
  function call(name, args) {
    var message;
    try {
      if (args === undefined) args = [];
      if (!Array.isArray(args)) throw new TypeError('plivek_call: the arguments of ' + name + ' must be an array');
      message = JSON.stringify([String(name), args]);
    } catch (e) {
      return Promise.reject(asError(e));
    }
    return post(message).then(function (reply) { return JSON.parse(reply); },
                              function (e) { throw asError(e); });
  }
  Object.defineProperty(window, 'plivek_call', { value: call, writable: false, configurable: false });
  window.addEventListener('dragover', function (e) { e.preventDefault(); });
  window.addEventListener('drop', function (e) { e.preventDefault(); });
})();)js";

}  // namespace plivek::host::gtk
