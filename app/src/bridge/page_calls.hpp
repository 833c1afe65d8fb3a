// Deciding a page call, and the port the window hands every call to: the
// per-run key check, the origin, the access check, and the hand-over to the
// program's command handler or a shell group.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/access_control.hpp"
#include "bridge/command_handler.hpp"
#include "bridge/page_port.hpp"
#include "bridge/shell_groups.hpp"

namespace qv::app {

struct PageCallDecision {
    enum class Route { Program, Group, Refused };
    Route route = Route::Refused;
    std::string group;    // key part, for Group
    std::string command;  // the program command, or the group's command after "|"
    std::vector<const GrantedCommand*> grants;
    std::string error;    // for Refused: the text the page receives
};

// "Command {} not allowed by ACL" / "Command {} not found", {} the command as sent.
std::string not_allowed_text(std::string_view cmd);
std::string not_found_text(std::string_view cmd);

// Our own pages' program commands go straight to the handler; everything
// else is resolved against the grants. A granted or local call that no
// handler takes is "not found".
PageCallDecision decide_page_call(const AccessAuthority& authority, std::string_view cmd, std::string_view window,
                                  std::string_view webview, const PageOrigin& origin);

// The key the page must send with every call, made once per run from the
// system's random source (16 bytes, hex).
class RunKey {
public:
    static RunKey generate();
    explicit RunKey(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }
    // Compared in constant time.
    bool matches(std::string_view sent) const;

private:
    std::string text_;
};

// The origins that count as our own front end: the app's scheme, plus the
// development server in builds that use one.
inline constexpr std::string_view kAppOrigin = "quivenly://localhost";

class PageBridge : public PageCommandPort {
public:
    PageBridge(const AccessAuthority& authority, CommandHandler& program, ShellGroups& groups, RunKey key,
               std::vector<std::string> local_origins = {std::string(kAppOrigin)});

    // `caller.origin` is the committed URL (or origin) of the calling page.
    void handle(const PageCaller& caller, std::string cmd, std::string args_json, PageReplyFn reply) override;

    // A message as the page posts it, {"key":…,"cmd":…,"args":{…}}. One
    // without this run's key is dropped, logged without the key, and answered
    // never: false. Otherwise it goes to handle() and true.
    bool handle_message(const PageCaller& caller, std::string_view message_json, PageReplyFn reply);

    PageOrigin origin_of(const PageCaller& caller) const;
    const RunKey& run_key() const { return key_; }

private:
    // `args`, when given, is the parsed argument object; else `args_json`.
    void dispatch(const PageCaller& caller, std::string_view cmd, const json::Value* args, std::string_view args_json,
                  PageReplyFn reply);

    const AccessAuthority& authority_;
    CommandHandler& program_;
    ShellGroups& groups_;
    RunKey key_;
    std::vector<std::string> local_origins_;
};

}  // namespace qv::app
