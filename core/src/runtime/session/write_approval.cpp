// The wait for a person's approval of an agent write: pre-approval, the
// approval mode, the window's prompt and the console question.
#include "runtime/session/write_approval.hpp"

#include <future>

#include "exec/command_class.hpp"
#include "platform/console_approval.hpp"
#include "runtime/session/registry_texts.hpp"
#include "runtime/session/terminal_text.hpp"

namespace qv::runtime {

namespace {

constexpr std::uint8_t kModeAsk = 255;
constexpr std::uint8_t kModeApprove = 0;
constexpr std::uint8_t kModeDeny = 1;

bool blank(std::string_view s) {
    return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

ApprovalOutcome from_console(platform::ConsoleAnswer a) {
    switch (a) {
    case platform::ConsoleAnswer::Approve: return ApprovalOutcome::Approved;
    case platform::ConsoleAnswer::Deny: return ApprovalOutcome::Denied;
    case platform::ConsoleAnswer::TimedOut: return ApprovalOutcome::TimedOut;
    case platform::ConsoleAnswer::NoTerminal: break;
    }
    return ApprovalOutcome::NoTerminal;
}

// Approvals the window has been asked and not answered yet.
constexpr std::size_t kWindowQuestionCap = ConsoleQuestionQueue::kCapacity;

}  // namespace

std::string_view approval_outcome_word(ApprovalOutcome outcome) {
    switch (outcome) {
    case ApprovalOutcome::Approved: return "approved";
    case ApprovalOutcome::Denied: return "denied";
    case ApprovalOutcome::TimedOut: return "timed-out";
    case ApprovalOutcome::Busy: return "denied: too many waiting";
    case ApprovalOutcome::NoTerminal: break;
    }
    return "denied: no terminal";
}

std::optional<std::string_view> approval_refusal_reason(ApprovalOutcome outcome) {
    switch (outcome) {
    case ApprovalOutcome::Approved: return std::nullopt;
    case ApprovalOutcome::Denied: return texts::kApprovalDenied;
    case ApprovalOutcome::TimedOut: return texts::kApprovalTimedOut;
    case ApprovalOutcome::Busy: return texts::kApprovalQueueFull;
    case ApprovalOutcome::NoTerminal: break;
    }
    return texts::kApprovalNoTerminal;
}

ApprovalOutcome SessionRuntime::await_write_approval(std::string_view id, std::string_view host,
                                                     std::string_view vendor_in, std::string_view command,
                                                     bool secret_input) {
    const std::string_view vendor = blank(vendor_in) ? std::string_view("auto") : vendor_in;
    const auto finish = [&](ApprovalOutcome o) {
        log_agent_write_outcome(approval_outcome_word(o), id, host, vendor, command, secret_input);
        return o;
    };
    log_agent_write_outcome("requested", id, host, vendor, command, secret_input);
    if (agent_write_preapproved(id, host)) return finish(ApprovalOutcome::Approved);

    const std::uint8_t mode = approval_mode_;
    const auto wait = std::chrono::duration_cast<WaitClock::duration>(approval_timeout());
    if (mode == kModeApprove) return finish(ApprovalOutcome::Approved);
    if (mode == kModeDeny) return finish(ApprovalOutcome::Denied);
    if (mode != kModeAsk) {
        // Modes that ask nobody still hold the agent for the whole wait.
        clock_->sleep_until(clock_->now() + wait);
        return finish(ApprovalOutcome::TimedOut);
    }

    if (window_present_) {
        {
            std::lock_guard lock(approvals_mutex_);
            if (write_approvals_.size() >= kWindowQuestionCap) return finish(ApprovalOutcome::Busy);
        }
        auto [approval_id, answer] = register_write_approval();
        // The wait is counted from the question, fixed before anyone can
        // see it, so a quick answer and a slow clock cannot race.
        const auto deadline = clock_->now() + wait;
        send_event(events::AgentWritePrompt{approval_id, std::string(id), std::string(host), std::string(vendor),
                                         std::string(command)});
        bool allow = false;
        const RecvStatus got = answer.recv_until(allow, *clock_, deadline);
        answer.close();
        remove_write_approval(approval_id);
        if (got != RecvStatus::Ready) {
            send_event(events::AgentWriteClosed{approval_id});
            return finish(ApprovalOutcome::TimedOut);
        }
        return finish(allow ? ApprovalOutcome::Approved : ApprovalOutcome::Denied);
    }

    if (console_prompt_) {
        if (no_terminal_) return finish(ApprovalOutcome::NoTerminal);
        // One line of questions with one asker: each question's wait starts
        // when it is shown, and a full line refuses at once.
        std::call_once(console_questions_once_, [this] {
            console_questions_ = std::make_unique<ConsoleQuestionQueue>(
                [](const std::string& s, const std::string& h, const std::string& c, std::chrono::nanoseconds w) {
                    return platform::ask_console_approval(s, h, c, w);
                });
        });
        auto asked = console_questions_->submit(std::string(id), std::string(host), std::string(command),
                                                std::chrono::nanoseconds(wait));
        if (!asked) return finish(ApprovalOutcome::Busy);
        return finish(from_console(asked->get()));
    }
    return finish(ApprovalOutcome::Denied);
}

Status SessionRuntime::request_write_approval(std::string_view id, std::string_view host, std::string_view vendor_in,
                                              std::string_view typed) {
    const std::string_view vendor = blank(vendor_in) ? std::string_view("auto") : vendor_in;
    const exec::CommandClass verdict = exec::classify_command_write(vendor, typed);
    // An answer to a password prompt is asked about, logged and refused by
    // its size alone: the log, the question and the refusal never show it.
    std::string label;
    if (!id.empty() && session_at_password_prompt(id)) label = secret_input_label(typed.size());
    const std::string_view command = label.empty() ? typed : std::string_view(label);
    const ApprovalOutcome outcome = await_write_approval(id, host, vendor, command, !label.empty());
    const auto reason = approval_refusal_reason(outcome);
    if (!reason) return {};
    return make_error(exec::agent_write_refused_message(host, id, vendor, command, verdict, *reason),
                      std::string(kAgentWriteRefusedCode));
}

}  // namespace qv::runtime
