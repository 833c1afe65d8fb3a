// The injected page script.
#include "bridge/page_script.hpp"

#include <fmt/format.h>

namespace qv::app {

namespace {

// {0}: the run key (hex only, so it needs no escaping); {1}: the handler name.
// WebKit rejects a reply's error as an Error; the page gets its text alone.
constexpr std::string_view kScript = R"JS((() => {{
  "use strict";
  const key = "{0}";
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.{1};
  const listeners = new Map();
  const invoke = (cmd, args) => {{
    if (!port) return Promise.reject("The page bridge is not available.");
    return port.postMessage({{ key, cmd: String(cmd), args: args === undefined ? {{}} : args }})
      .then((text) => JSON.parse(text), (e) => Promise.reject(e instanceof Error ? e.message : e));
  }};
  const listen = (name, fn) => {{
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    return () => {{ const set = listeners.get(name); if (set) set.delete(fn); }};
  }};
  const dispatch = (name, text) => {{
    let payload = null;
    try {{ payload = JSON.parse(text); }} catch (e) {{ payload = null; }}
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of Array.from(set)) {{
      try {{ fn({{ event: name, payload }}); }} catch (e) {{ console.error(e); }}
    }}
  }};
  Object.defineProperty(window, "__quivenly", {{ value: Object.freeze({{ invoke, listen }}) }});
  Object.defineProperty(window, "__quivenly_dispatch", {{ value: dispatch }});
}})();
)JS";

}  // namespace

std::string page_bridge_script(const RunKey& key) {
    // The key is ours and hex; refuse anything else rather than build script
    // text from it.
    for (char c : key.text())
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
    return fmt::format(fmt::runtime(kScript), key.text(), kScriptMessageHandler);
}

}  // namespace qv::app
