// The decision for one page call and the port that applies it.
#include "bridge/page_calls.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "base/text.hpp"
#include "runtime/logs/program_log.hpp"

namespace qv::app {

std::string not_allowed_text(std::string_view cmd) { return fmt::format("Command {} not allowed by ACL", cmd); }
std::string not_found_text(std::string_view cmd) { return fmt::format("Command {} not found", cmd); }

PageCallDecision decide_page_call(const AccessAuthority& authority, std::string_view cmd, std::string_view window,
                                  std::string_view webview, const PageOrigin& origin) {
    constexpr std::string_view kPlugin = "plugin:";
    PageCallDecision d;
    const bool plugin = cmd.starts_with(kPlugin);
    if (origin.local && !authority.app_manifest_present() && !plugin) {
        if (!find_command(cmd)) {
            d.error = not_found_text(cmd);
            return d;
        }
        d.route = PageCallDecision::Route::Program;
        d.command = std::string(cmd);
        return d;
    }
    auto grants = authority.resolve_call(cmd, window, webview, origin);
    if (!grants) {
        d.error = not_allowed_text(cmd);
        return d;
    }
    d.grants = std::move(*grants);
    if (!plugin) {
        if (!find_command(cmd)) {
            d.error = not_found_text(cmd);
            return d;
        }
        d.route = PageCallDecision::Route::Program;
        d.command = std::string(cmd);
        return d;
    }
    std::string_view rest = cmd.substr(kPlugin.size());
    auto bar = rest.find('|');
    std::string_view group = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    if (bar == std::string_view::npos || !shell_group_handles(group, command)) {
        d.error = not_found_text(cmd);
        return d;
    }
    d.route = PageCallDecision::Route::Group;
    d.group = std::string(group);
    d.command = std::string(command);
    return d;
}

RunKey RunKey::generate() {
    std::array<std::uint8_t, 16> bytes{};
    os_random_bytes(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (auto b : bytes) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 15]);
    }
    return RunKey(std::move(text));
}

bool RunKey::matches(std::string_view sent) const {
    if (sent.size() != text_.size() || text_.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) diff |= static_cast<unsigned char>(sent[i] ^ text_[i]);
    return diff == 0;
}

PageBridge::PageBridge(const AccessAuthority& authority, CommandHandler& program, ShellGroups& groups, RunKey key,
                       std::vector<std::string> local_origins)
    : authority_(authority), program_(program), groups_(groups), key_(std::move(key)),
      local_origins_(std::move(local_origins)) {}

PageOrigin PageBridge::origin_of(const PageCaller& caller) const {
    // Exactly our origin: the scheme, host and (absent) port, followed by the
    // end, a path, a query or a fragment. "quivenly://localhost.evil" or ":8080" is someone else.
    for (const auto& o : local_origins_) {
        const std::string_view u = caller.origin;
        if (u == o || (u.starts_with(o) && u.size() > o.size() && std::string_view("/?#").find(u[o.size()]) != std::string_view::npos))
            return PageOrigin::make_local();
    }
    return PageOrigin::make_remote(caller.origin);
}

void PageBridge::handle(const PageCaller& caller, std::string cmd, std::string args_json, PageReplyFn reply) {
    dispatch(caller, cmd, nullptr, args_json, std::move(reply));
}

void PageBridge::dispatch(const PageCaller& caller, std::string_view cmd, const json::Value* args,
                          std::string_view args_json, PageReplyFn reply) {
    const PageCallDecision d = decide_page_call(authority_, cmd, caller.window, caller.webview, origin_of(caller));
    if (d.route == PageCallDecision::Route::Refused) return reply(PageReply{false, d.error});

    json::Value parsed_args;
    if (!args && !args_json.empty()) {
        auto parsed = json::parse(args_json);
        if (!parsed) return reply(PageReply{false, invalid_args_text("args", cmd, parsed.error().message)});
        parsed_args = std::move(*parsed);
    }
    const json::Value& a = args ? *args : parsed_args;
    if (d.route == PageCallDecision::Route::Group) return groups_.handle(caller, d.group, d.command, a, std::move(reply));
    // The decision checked the name against the same table, so this answers.
    (void)program_.invoke(caller, d.command, a, std::move(reply));
}

bool PageBridge::handle_message(const PageCaller& caller, std::string_view message_json, PageReplyFn reply) {
    auto parsed = json::parse(message_json);
    const json::Value* key = nullptr;
    const json::Value* cmd = nullptr;
    const json::Value* args = nullptr;
    if (parsed && parsed->is_object()) {
        for (const auto& [k, v] : json::members(*parsed)) {
            if (k == "key") key = &v;
            else if (k == "cmd") cmd = &v;
            else if (k == "args") args = &v;
        }
    }
    const bool keyed = key && key->is_string() && key_.matches(key->get_ref<const std::string&>());
    if (!keyed || !cmd || !cmd->is_string()) {
        std::string name = cmd && cmd->is_string() ? cmd->get<std::string>().substr(0, 64) : std::string("?");
        runtime::write_log_line(program_.state().log_dir,
                                fmt::format("page call dropped: {} (window={} webview={} origin={} cmd={})",
                                            keyed ? "no command" : "missing or wrong run key", caller.window,
                                            caller.webview, caller.origin.substr(0, 200), name));
        return false;
    }
    static const json::Value kNoArgs;
    dispatch(caller, cmd->get_ref<const std::string&>(), args ? args : &kNoArgs, {}, std::move(reply));
    return true;
}

}  // namespace qv::app
