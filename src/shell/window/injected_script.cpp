// The script text injected ahead of the page: the drag marker, the call and
// settle road of the bridge, and the event hook.
#include "shell/window/injected_script.hpp"

#include "shell/config.hpp"

namespace ostrel_lib::shell::window {

// The random page part of a call's id keeps apart the calls of two pages that both count from 1.
// Settling removes the id before it resolves, so a second answer, or one meant for an earlier
// page, finds nothing and is dropped. MainWindow::deliver reaches the page's listeners through
// deliver here, which likewise passes over an id with no handler.
std::string injected_script() {
    // The name goes unescaped into two single-quoted script strings, so it must hold no quote or
    // backslash.
    std::string attribute(config::kDragRegionAttribute);
    // The drag listener runs in the capture phase, ahead of handlers on the elements below. Only
    // the pressed element itself is tested, not its ancestors, so a child of a marked element
    // needs the marker too. The message carries no coordinates; start_dragging in MainWindow takes
    // them from the press it saved.
    return R"JS((function () {
  const post = (cmd) => window.webkit.messageHandlers.ostrel.postMessage(JSON.stringify({ cmd }));
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute(')JS" +
           attribute + R"JS(')) return;
    if (target.getAttribute(')JS" +
           attribute + R"JS(') === 'false') return;
    event.preventDefault();
    post(event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging');
  }, true);
  // Calls and their answers. A reply is never built in the program's own
  // JavaScript engine: each call carries an id, and the shell settles it by
  // running a function here with the reply's text as its argument.
  const native = window.webkit.messageHandlers.ostrel;
  const calls = new Map();
  const page = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('');
  let lastCall = 0;
  const bridge = {
    call: (message) => new Promise((resolve, reject) => {
      const id = page + '-' + ++lastCall;
      calls.set(id, resolve);
      try {
        native.postMessage(Array.isArray(message) ? [id, ...message] : [id, message]);
      } catch (error) {
        calls.delete(id);
        reject(error);
      }
    }),
  };
  Object.defineProperty(bridge, 'settle', {
    value: (id, envelope) => {
      const resolve = calls.get(id);
      if (!resolve) return;
      calls.delete(id);
      resolve(envelope);
    },
  });
  Object.defineProperty(window, '__ostrelBridge', { value: bridge });
  const handlers = new Map();
  Object.defineProperty(window, '__ostrelEvents', {
    value: Object.freeze({
      register: (id, handler) => handlers.set(id, handler),
      unregister: (id) => handlers.delete(id),
      deliver: (id, payload) => { const handler = handlers.get(id); if (handler) handler(payload); },
    }),
  });
})();)JS";
}

}  // namespace ostrel_lib::shell::window
