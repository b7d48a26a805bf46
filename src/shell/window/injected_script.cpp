#include "shell/window/injected_script.hpp"

#include "shell/config.hpp"

namespace ostrel_lib::shell::window {

std::string injected_script() {
    std::string attribute(config::kDragRegionAttribute);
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
