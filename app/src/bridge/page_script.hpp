// The page's end of the bridge: the script the window injects into our own
// pages at document start, and the names both ends agree on. The run key is
// kept inside the script's closure; pages of any other origin never get the
// script, so they never learn the key.
#pragma once

#include <string>
#include <string_view>

#include "bridge/page_calls.hpp"

namespace qv::app {

// The script-message handler the page posts {key, cmd, args} to; its reply
// resolves or rejects the page's promise.
inline constexpr std::string_view kScriptMessageHandler = "quivenly";
// What the window calls for each event, with `n` (the event name) and `p`
// (the payload's JSON text) passed as arguments, never spliced into the text.
inline constexpr std::string_view kDispatchCall = "window.__quivenly_dispatch(n, p)";
// The pages the script is injected into.
inline constexpr std::string_view kScriptAllowList = "quivenly://localhost/*";

// Defines, unchangeable, `window.__quivenly.invoke(cmd, args)` (a promise),
// `window.__quivenly.listen(name, fn)` (returns an unlisten function) and
// `window.__quivenly_dispatch(name, payloadText)`.
std::string page_bridge_script(const RunKey& key);

}  // namespace qv::app
