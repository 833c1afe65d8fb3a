// Agent write policy checks and the held-command report.
#include "exec/agent_policy.hpp"

#include "exec/command_class.hpp"
#include "exec/command_mask.hpp"
#include "exec/device_text.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::exec {

namespace {

constexpr std::string_view kHowToApprove =
    "A person approves it in the Quivenly window, or pre-approves the session or host in Settings.";

PolicyDecision check_line(std::string_view vendor, std::string_view normalized, const AgentPolicy& policy) {
    std::string reason;
    bool unknown = false;
    for (const std::string& part : command_parts(vendor, normalized)) {
        if (policy_entry_matches(part, policy.deny)) return {PolicyVerdict::Deny, "policy"};
        if (policy_entry_matches(part, policy.requireApproval)) {
            reason = "policy";
            continue;
        }
        switch (classify_command_write(vendor, part)) {
        case CommandClass::ReadOnly: break;
        case CommandClass::ChangesDevice:
            if (reason.empty()) reason = "write";
            break;
        case CommandClass::Unknown:
            if (!policy_entry_matches(part, policy.allow)) unknown = true;
            break;
        }
    }
    // A file redirect ("show run | save x") is judged on the whole line, so
    // a part on its own can look harmless while the line writes a file.
    if (reason.empty() && classify_command_write(vendor, normalized) == CommandClass::ChangesDevice) reason = "write";
    if (!reason.empty()) return {PolicyVerdict::RequireApproval, std::move(reason)};
    if (unknown) return {PolicyVerdict::RequireApproval, "unknown_command"};
    return {};
}

int rank(const PolicyDecision& d) {
    if (d.verdict == PolicyVerdict::Deny) return 4;
    if (d.verdict == PolicyVerdict::Allow) return 0;
    return d.reason == "policy" ? 3 : d.reason == "write" ? 2 : 1;
}

}  // namespace

bool policy_entry_matches(std::string_view part, std::span<const std::string> entries) {
    for (const std::string& entry : entries) {
        const std::string e = normalize_command_line(entry);
        if (e.empty()) continue;
        if (part == e || (part.size() > e.size() && part.substr(0, e.size()) == e && part[e.size()] == ' '))
            return true;
    }
    return false;
}

PolicyDecision check_command_policy(std::string_view vendor, std::string_view command, const AgentPolicy& policy,
                                    bool policy_damaged) {
    PolicyDecision worst;
    // Every line is its own command to the device; the strictest decision
    // over the lines is the decision on the whole text.
    for (auto line : split_cr_lf(command)) {
        const std::string normalized = normalize_command_line(line);
        if (normalized.empty()) continue;
        if (policy_damaged) return {PolicyVerdict::RequireApproval, "policy"};
        PolicyDecision d = check_line(vendor, normalized, policy);
        if (rank(d) > rank(worst)) worst = std::move(d);
        if (worst.verdict == PolicyVerdict::Deny) break;
    }
    return worst;
}

std::string policy_report_with_id(std::string_view approval_id, std::string_view reason, std::string_view command,
                                  std::string_view host, std::uint16_t port, std::string_view session_id) {
    json::Writer w;
    w.begin_object();
    w.plain_key("approval");
    w.string(approval_id);
    w.plain_key("command");
    w.string(mask_command_secrets(command));
    w.plain_key("host");
    w.string(host);
    w.plain_key("howToApprove");
    w.string(kHowToApprove);
    w.plain_key("port");
    w.uinteger(port);
    w.plain_key("reason");
    w.string(reason);
    w.plain_key("session");
    w.string(session_id);
    w.plain_key("status");
    w.string("approval_required");
    w.end_object();
    return w.take();
}

std::string write_policy_report(std::string_view reason, std::string_view command, std::string_view host,
                                std::uint16_t port, std::string_view session_id) {
    return policy_report_with_id(new_uuid_v4_text(), reason, command, host, port, session_id);
}

}  // namespace qv::exec
