// Sign-in prompt and write-approval answers, pre-approval of agent writes,
// whole lines out of an agent's raw writes, and the agent-write log line.
#include <algorithm>

#include <fmt/format.h>

#include "exec/command_mask.hpp"
#include "base/text.hpp"
#include "runtime/logs/program_log.hpp"
#include "runtime/session/registry_texts.hpp"
#include "base/uuid.hpp"
#include "runtime/session/session_runtime.hpp"
#include "runtime/session/terminal_text.hpp"

namespace qv::runtime {

namespace {

constexpr std::size_t kAgentLineCap = 8192;  // bytes an agent may leave without a line end
constexpr std::uint64_t kPromptTail = 4096;    // output bytes looked at for a password prompt

}  // namespace

// --- sign-in prompts ------------------------------------------------------------

Status SessionRuntime::answer_sign_in_prompt(std::string_view prompt_id, ssh::SignInAnswers answers) {
    return sign_in_prompts_->answer(prompt_id, std::move(answers));
}

// --- write approvals -------------------------------------------------------------

std::pair<std::string, OneShotReceiver<bool>> SessionRuntime::register_write_approval() {
    auto [sender, receiver] = one_shot<bool>();
    return {insert_with_fresh_id(approvals_mutex_, write_approvals_, std::move(sender)), std::move(receiver)};
}

void SessionRuntime::remove_write_approval(std::string_view approval_id) {
    (void)take_under_lock(approvals_mutex_, write_approvals_, approval_id);
}

bool SessionRuntime::write_approval_open(std::string_view approval_id) {
    std::lock_guard lock(approvals_mutex_);
    return write_approvals_.find(approval_id) != write_approvals_.end();
}

Status SessionRuntime::answer_approval_request(std::string_view approval_id, bool allow) {
    auto sender = take_under_lock(approvals_mutex_, write_approvals_, approval_id);
    if (!sender) return make_error(std::string(texts::kApprovalClosed));
    if (!sender->send(allow)) return make_error(std::string(texts::kAgentStoppedWaiting));
    return {};
}

// --- pre-approval ----------------------------------------------------------------

void SessionRuntime::add_preapproved_session(std::string_view id) {
    std::lock_guard lock(preapproved_mutex_);
    preapproved_sessions_.emplace(id);
}

bool SessionRuntime::agent_write_preapproved(std::string_view id, std::string_view host) {
    if (allow_all_agent_writes_) return true;
    {
        std::lock_guard lock(preapproved_mutex_);
        if (preapproved_sessions_.contains(id)) return true;
    }
    const RuntimeSettings s = settings();
    const std::string_view wanted = ascii_trim(host);
    // A blank entry (or a blank host: serial sessions have none) never
    // matches, so a stray empty line in the settings approves nothing.
    if (wanted.empty()) return false;
    return std::any_of(s.agent_write_hosts.begin(), s.agent_write_hosts.end(),
                       [&](const std::string& h) { return ascii_iequals(ascii_trim(h), wanted); });
}

// --- agent lines -----------------------------------------------------------------

Result<std::string> SessionRuntime::take_complete_agent_lines(std::string_view id,
                                                              std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(agent_lines_mutex_);
    auto it = agent_lines_.find(id);
    if (it == agent_lines_.end()) it = agent_lines_.emplace(std::string(id), std::vector<std::uint8_t>{}).first;
    std::vector<std::uint8_t>& buf = it->second;
    buf.insert(buf.end(), bytes.begin(), bytes.end());
    if (buf.size() > kAgentLineCap) {
        agent_lines_.erase(it);
        return make_error(std::string(texts::kAgentLineTooLong));
    }
    auto last = std::find_if(buf.rbegin(), buf.rend(), [](std::uint8_t b) { return b == '\r' || b == '\n'; });
    if (last == buf.rend()) return std::string();
    const auto end = last.base();  // one past the line end
    std::string lines(buf.begin(), end);
    buf.erase(buf.begin(), end);
    if (buf.empty()) agent_lines_.erase(it);
    return lines;
}

// --- secret input ----------------------------------------------------------------

bool SessionRuntime::session_at_password_prompt(std::string_view id) {
    std::shared_ptr<OutputBuffer> output;
    {
        std::lock_guard lock(live_mutex_);
        auto it = live_sessions_.find(id);
        if (it == live_sessions_.end()) return false;
        output = it->second.output;
    }
    const std::uint64_t total = output->total();
    const OutputRead tail = output->read_from(total > kPromptTail ? total - kPromptTail : 0);
    const std::string_view raw(reinterpret_cast<const char*>(tail.bytes.data()), tail.bytes.size());
    return screen_at_password_prompt(terminal_clean_bytes(raw));
}

// --- audit -----------------------------------------------------------------------

void SessionRuntime::log_agent_write_outcome(std::string_view outcome, std::string_view id, std::string_view host,
                                             std::string_view vendor, std::string_view command, bool secret_input) {
    std::uint16_t port = 0;
    ConnectRequest secrets;  // only the secret fields are copied
    {
        std::lock_guard lock(live_mutex_);
        if (auto it = live_sessions_.find(id); it != live_sessions_.end()) {
            port = it->second.request.port;
            for (auto field : kSecretFields) secrets.*field = it->second.request.*field;
        }
    }
    const std::string line = fmt::format("agent write {} host={} port={} session={} vendor={} command={}", outcome,
                                         host, port, id, vendor,
                                         secret_input ? std::string(command) : exec::mask_command_secrets(command));
    // The secret-word rule misses a password typed on its own line (an
    // answer to a password prompt); the session's known secrets catch it.
    const auto known = secret_texts(secrets);
    write_masked_log_line(settings().log_dir, line, known);
    wipe_profile_secrets(secrets);
}

}  // namespace qv::runtime
