// The shell command groups the page uses: window, web-view zoom, clipboard
// text, dialogs, the opener and app facts. Each decodes its arguments,
// applies its rules (the opener's URL scope) and calls the toolkit through
// ShellOps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridge/access_control.hpp"
#include "bridge/page_port.hpp"
#include "bridge/shell_ops.hpp"
#include "base/json.hpp"

namespace qv::app {

// Whether a group handler takes `command` of the group with key part `group`.
bool shell_group_handles(std::string_view group, std::string_view command);

// The opener's check of a URL against the group's global scope: the whole URL
// must match one `url` glob of `allow` and none of `deny`, and hold no
// control character or space. Everything else ("file:", "javascript:") is
// refused with a sentence naming the URL.
Status check_url_scope(const ScopeValues* scope, std::string_view url);

class ShellGroups {
public:
    ShellGroups(ShellOps& ops, const AccessAuthority& authority) : ops_(ops), authority_(authority) {}

    // Answers through `reply` exactly once. The caller has checked the grant
    // and shell_group_handles().
    void handle(const PageCaller& caller, std::string_view group, std::string_view command, const json::Value& args,
                PageReplyFn reply);

private:
    Result<std::string> window(const PageCaller& caller, std::string_view command, const json::Value& args);
    void dialog(const PageCaller& caller, std::string_view command, const json::Value& args, PageReplyFn reply);

    ShellOps& ops_;
    const AccessAuthority& authority_;
};

}  // namespace qv::app
