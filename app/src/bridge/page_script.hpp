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
// resolves or rejects the page's promise. A value is answered as its JSON
// text in a JS string (jsc_value_new_string of PageReply::body), which the
// script parses: in WebKitGTK 2.50 that is two to three times faster than a
// value built with jsc_value_new_from_json once replies reach a few KiB. A
// rejection is the error text (webkit_script_message_reply_return_error_message).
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
