// The agent gate of exec.
#include "cli/exec_gate.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "cli/connect_options.hpp"
#include "cli/output.hpp"
#include "exec/agent_policy.hpp"
#include "exec/command_mask.hpp"
#include "runtime/session/agent_policy_load.hpp"
#include "store/store.hpp"

namespace qv::cli {

namespace {

constexpr std::uint16_t kReportDefaultPort = 22;
constexpr std::size_t kLongestAnswer = 64;

std::string reason_words(const GateCommand& held) {
    if (held.reason == "write") return "it may change the device";
    if (held.reason == "unknown_command") return "it is not a known read-only command";
    return "the agent policy asks for a person";
}

HostPort report_target(const Args& args) {
    return resolve_host_port(option_value(args, "--host").value_or(""), option_value(args, "--port"),
                             kReportDefaultPort);
}

std::string lower_trimmed(std::string_view s) {
    std::string out(ascii_trim(s));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::vector<GateCommand> commands_needing_a_person(std::span<const ScriptStep> steps, std::string_view vendor,
                                                   const AgentPolicy& policy, bool policy_damaged) {
    std::vector<GateCommand> out;
    for (const auto& step : steps) {
        const auto* text = std::get_if<ScriptStep::Text>(&step.step);
        if (text == nullptr) continue;
        const auto decision = exec::check_command_policy(vendor, text->text, policy, policy_damaged);
        if (decision.verdict == exec::PolicyVerdict::Allow) continue;
        const bool denied = decision.verdict == exec::PolicyVerdict::Deny;
        out.push_back({text->text, denied, denied ? std::string("policy") : decision.reason});
    }
    return out;
}

std::string gate_report(const Args& args, const GateCommand& held) {
    const HostPort target = report_target(args);
    return exec::write_policy_report(held.reason, held.command, target.host, target.port, "") + "\n";
}

std::string gate_question(const Args& args, const GateCommand& held) {
    const HostPort target = report_target(args);
    return fmt::format("The agent wants to send \"{}\" to {} ({}). Send it? [y/N] ",
                       exec::mask_command_secrets(held.command), target.host.empty() ? "the device" : target.host,
                       reason_words(held));
}

std::optional<bool> ask_on_terminal(const std::string& question) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string_view rest = question;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string answer;
    bool got_any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got_any = true;
        if (c == '\n' || c == '\r') break;
        if (answer.size() < kLongestAnswer) answer.push_back(c);
    }
    ::close(fd);
    if (!got_any) return std::nullopt;
    const std::string word = lower_trimmed(answer);
    return word == "y" || word == "yes";
}

int check_agent_policy_for_cli(const Args& args, std::span<const ScriptStep> steps, const AskPerson& ask) {
    const auto read = runtime::load_agent_policy_reported(store::config_dir(), store::resolve_log_dir().path);
    const std::string vendor = option_value(args, "--vendor").value_or("");
    for (const auto& held : commands_needing_a_person(steps, vendor, read.policy, read.problem.has_value())) {
        if (!held.denied && ask) {
            if (ask(gate_question(args, held)) == std::optional<bool>(true)) continue;
        }
        write_err(gate_report(args, held));
        return kAgentHeldStatus;
    }
    return 0;
}

}  // namespace qv::cli
