// exec, show, get and configure.
#include "mcp/command_tools.hpp"

#include <array>
#include <vector>

#include "api/local_api_client.hpp"
#include "exec/agent_policy.hpp"
#include "exec/command_class.hpp"
#include "mcp/members.hpp"
#include "store/store.hpp"

namespace qv::mcp {

namespace {

using json::Value;

std::string exec_path(std::string_view id) { return "/v1/sessions/" + api::percent_encode_segment(id) + "/exec"; }

constexpr std::array<std::string_view, 4> kShowVerbs = {"show", "display", "do show", "do display"};
constexpr std::array<std::string_view, 3> kGetVerbs = {"get", "file show", "file list"};

bool begins_with_verb(std::string_view tool, std::string_view normalized) {
    auto begins = [&](std::string_view verb) { return normalized.substr(0, verb.size()) == verb; };
    if (tool == "show") {
        for (auto v : kShowVerbs)
            if (begins(v)) return true;
        return false;
    }
    if (tool == "get") {
        for (auto v : kGetVerbs)
            if (begins(v)) return true;
        return false;
    }
    return true;
}

// Every text of `commands`, then `command` when it is a non-empty text.
std::vector<std::string> command_list(const Value& arguments) {
    std::vector<std::string> out;
    if (const Value* list = find_member(arguments, "commands"); list && list->is_array())
        for (const auto& c : *list)
            if (c.is_string()) out.push_back(c.get<std::string>());
    if (auto one = string_argument(arguments, "command")) out.push_back(*one);
    return out;
}

// The held report tells the agent what it can do next: there may be no
// window to approve in, and this tool never sends a held command.
std::string with_next_step(const std::string& report, std::string_view reason) {
    auto v = json::parse(report);
    if (!v || !v->is_object()) return report;
    set_member(*v, "howToApprove",
               reason == "policy"
                   ? "This tool does not send it: the agent policy holds it. Ask the person to change "
                     "agent-policy.json if it should run."
                   : "This tool does not send it. Send it with configure, where a person approves each change, or "
                     "ask the person to allow it in agent-policy.json.");
    return json::dump(json::sorted_keys(*v));
}

}  // namespace

SessionTarget session_target(const ToolContext& ctx, std::string_view id) {
    SessionTarget out;
    const ToolOutcome listed = call_local_api(ctx.endpoint, "GET", "/v1/sessions", {});
    if (listed.error) return out;
    auto rows = json::parse(listed.text);
    if (!rows || !rows->is_array()) return out;
    for (const auto& row : *rows) {
        const Value* rid = find_member(row, "id");
        if (!rid || !rid->is_string() || rid->get_ref<const std::string&>() != id) continue;
        if (const Value* h = find_member(row, "host"); h && h->is_string()) out.host = h->get<std::string>();
        if (const Value* p = find_member(row, "port"); p && p->is_number_unsigned() && p->get<std::uint64_t>() <= 65535)
            out.port = static_cast<std::uint16_t>(p->get<std::uint64_t>());
        break;
    }
    return out;
}

ToolOutcome call_command_tool(const ToolContext& ctx, std::string_view tool, const Value& arguments) {
    const auto id = string_argument(arguments, "id");
    if (!id) return {std::string(kIncludeSessionId), true};
    const std::vector<std::string> commands = command_list(arguments);
    if (commands.empty()) return {std::string(kIncludeCommands), true};
    if (auto refused = refuse_raw_secrets(arguments)) return *refused;
    Value copy = arguments;
    if (auto failed = resolve_credential_argument(copy, "sudoCredential", "sudoPassword", ctx.resolve_credential))
        return *failed;
    const std::string vendor = string_argument(copy, "vendor").value_or("");

    // Read at every call, so a changed file applies to the next one. A file
    // that is there but unusable holds every command rather than opening
    // the gate.
    const store::AgentPolicyRead policy = store::read_agent_policy(ctx.config_dir);
    for (const std::string& command : commands) {
        std::string reason;
        if (!begins_with_verb(tool, exec::normalize_command_line(command))) {
            reason = "unknown_command";
        } else {
            const exec::PolicyDecision d =
                exec::check_command_policy(vendor, command, policy.policy, policy.problem.has_value());
            if (d.verdict == exec::PolicyVerdict::Allow) continue;
            reason = d.verdict == exec::PolicyVerdict::Deny ? "policy" : d.reason;
        }
        const SessionTarget target = session_target(ctx, *id);
        return {with_next_step(exec::write_policy_report(reason, command, target.host, target.port, *id), reason),
                true};
    }

    erase_member(copy, "id");
    erase_member(copy, "command");
    erase_member(copy, "commands");
    Value list = Value::array();
    for (const auto& c : commands) list.push_back(c);
    json::members(copy).emplace_back("commands", std::move(list));
    return call_local_api(ctx.endpoint, "POST", exec_path(*id), json::dump(json::sorted_keys(copy)),
                          held_write_read_timeout(commands.size()));
}

Value call_configure_tool(const ToolContext& ctx, const std::string& id, const Value& arguments) {
    if (auto refused = refuse_raw_secrets(arguments)) return tool_result(refused->text, true);
    Value copy = arguments;
    if (auto failed = resolve_credential_argument(copy, "sudoCredential", "sudoPassword", ctx.resolve_credential))
        return tool_result(failed->text, true);
    erase_member(copy, "id");
    // Each command, and the verify command, may wait for its approval.
    std::size_t writes = 1;
    if (const Value* list = find_member(copy, "commands"); list && list->is_array()) writes += list->size();
    const ToolOutcome answer = call_local_api(ctx.endpoint, "POST", exec_path(id), json::dump(json::sorted_keys(copy)),
                                              held_write_read_timeout(writes));
    if (answer.error) return tool_result(answer.text, true);
    bool failed_run = false;
    if (auto report = json::parse(answer.text); report && report->is_object())
        if (const Value* ok = find_member(*report, "ok"); ok && ok->is_boolean()) failed_run = !ok->get<bool>();
    return tool_result(answer.text, failed_run);
}

}  // namespace qv::mcp
