// Command runs inside live sessions.
#include "runtime/session/session_exec.hpp"

#include <fmt/format.h>

#include <thread>

#include "exec/exec_engine.hpp"
#include "exec/sudo_elev.hpp"
#include "runtime/session/session_break.hpp"
#include "runtime/session/session_secrets.hpp"
#include "runtime/session/terminal_text.hpp"

namespace qv::runtime {

namespace {

using std::chrono::milliseconds;

std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The engine's view of a live session: input through the session's
// commands, output by cursor from its buffer.
class LiveExecSession final : public exec::ExecSession {
public:
    LiveExecSession(SessionRuntime& rt, std::string id, std::uint64_t cursor, bool serial)
        : rt_(rt), id_(std::move(id)), cursor_(cursor), serial_(serial) {}

    Result<std::string> read_new() override {
        auto r = rt_.read_session_output(id_, cursor_);
        if (!r) return r.take_error();
        cursor_ = r->cursor;
        return text_of(r->bytes);
    }
    Status send(std::string_view bytes) override { return rt_.send_session_input(id_, bytes_of(bytes)); }
    Status send_break(std::uint32_t duration_ms) override {
        auto r = send_session_break(rt_, id_, duration_ms);
        if (!r) return r.take_error();
        return {};
    }
    void wait_output(milliseconds max) override { rt_.wait_session_output(id_, cursor_, max); }
    bool is_serial() const override { return serial_; }
    std::optional<int> remote_exit_status() override { return rt_.session_exit_status(id_); }
    std::vector<std::string> echo_forms(std::string_view text) const override {
        const auto secrets = rt_.session_secrets(id_);
        if (!secrets) return {};
        std::string masked = secrets->mask(text);
        if (masked == text) return {};
        return {std::move(masked), secrets->cut(text)};
    }

private:
    SessionRuntime& rt_;
    std::string id_;
    std::uint64_t cursor_;
    bool serial_;
};

// Sends the closing commands on every way out of a run.
struct AutomationGuard {
    SessionRuntime& rt;
    std::string id;
    ~AutomationGuard() {
        (void)rt.send_session_command(id, cmd::ExecSetup{});
        (void)rt.send_session_command(id, cmd::ExecActive{false});
    }
};

std::string without_line_ends(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

}  // namespace

Result<RunReport> run_commands_in_session(SessionRuntime& runtime, std::string_view id, exec::ExecRequest request) {
    // A run that brings no enable secret of its own uses the session's, so
    // "enable" works the same whichever face opened the session.
    if (request.enable_password.empty()) request.enable_password = runtime.session_enable_secret(id);
    // The run's secrets go first, so the session masks them in its traces.
    std::vector<std::uint8_t> secrets(request.sudo_password.begin(), request.sudo_password.end());
    secrets.push_back(0);
    secrets.insert(secrets.end(), request.enable_password.begin(), request.enable_password.end());
    auto sent = runtime.send_session_command(id, cmd::ExecSetup{std::move(secrets)});
    if (!sent) return sent.take_error();
    AutomationGuard guard{runtime, std::string(id)};

    auto protocol = runtime.session_protocol(id);
    if (!protocol) return protocol.take_error();
    const bool serial = *protocol == Protocol::Serial;
    if (!request.char_delay_ms) request.char_delay_ms = serial ? 100 : 0;
    if (auto s = runtime.send_session_command(id, cmd::ExecActive{true}); !s) return s.take_error();

    auto seen = runtime.read_session_output(id, 0);
    if (!seen) return seen.take_error();
    const std::string initial = terminal_output_text(text_of(seen->bytes));

    for (const auto& step : request.steps)
        if (const auto* t = std::get_if<ScriptStep::Text>(&step.step))
            (void)runtime.send_session_command(id, cmd::Note{fmt::format("[exec] {}\n", t->text)});

    LiveExecSession session(runtime, std::string(id), seen->cursor, serial);
    return exec::run_exec_commands(initial, request, session);
}

Result<std::string> run_command_in_session(SessionRuntime& runtime, std::string_view id, std::string_view command,
                                           milliseconds limit) {
    auto [reply, answer] = one_shot<Result<std::string>>();
    cmd::SudoProbe probe;
    probe.command = std::string(command);
    probe.first_timeout = limit;
    probe.reply = std::move(reply);
    if (auto s = runtime.send_session_command(id, std::move(probe)); !s) return s.take_error();
    Result<std::string> got = std::string();
    if (answer.recv(got) != RecvStatus::Ready) return make_error("The session closed before the command finished.");
    return got;
}

Result<CheckResult> run_exec_channel_command(SessionRuntime& runtime, std::string_view id, std::string_view command,
                                             milliseconds limit) {
    auto [reply, answer] = one_shot<Result<std::string>>();
    cmd::SudoProbe probe;
    probe.command = std::string(command);
    probe.first_timeout = limit;
    probe.reply = std::move(reply);
    auto full = std::make_shared<CheckResult>();
    probe.result = full;
    if (auto s = runtime.send_session_command(id, std::move(probe)); !s) return s.take_error();
    Result<std::string> got = std::string();
    if (answer.recv(got) != RecvStatus::Ready) return make_error("The session closed before the command finished.");
    if (!got) return got.take_error();
    return std::move(*full);
}

Status wait_for_echo(SessionRuntime& runtime, std::string_view id, std::string_view text, milliseconds limit) {
    auto cursor = runtime.session_output_end(id);
    if (!cursor) return cursor.take_error();
    if (auto s = runtime.send_session_input(id, bytes_of(text)); !s) return s;
    const std::string wanted = without_line_ends(text);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::uint64_t at = *cursor;
    std::string seen;
    for (;;) {
        auto r = runtime.read_session_output(id, at);
        if (!r) return r.take_error();
        at = r->cursor;
        seen += without_line_ends(text_of(r->bytes));
        if (seen.find(wanted) != std::string::npos) return {};
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return make_error(fmt::format("Timed out waiting for the device to echo \"{}\".", text));
        runtime.wait_session_output(id, at,
                                    std::min(milliseconds(15), std::chrono::ceil<milliseconds>(deadline - now)));
    }
}

Result<ElevationResult> probe_sudo_on_session(SessionRuntime& runtime, std::string_view id) {
    auto out = run_command_in_session(runtime, id, "sudo -n true", milliseconds(5000));
    if (!out) return out.take_error();
    switch (exec::sudo_was_refused(*out)) {
        case exec::SudoProbe::Refused: return exec::sudo_elevation_result("denied", false, false);
        case exec::SudoProbe::NeedsPassword: return exec::sudo_elevation_result("password_required", false, false);
        case exec::SudoProbe::Works: break;
    }
    return exec::sudo_elevation_result("ok", false, true);
}

Result<std::string> sftp_on_session(SessionRuntime& runtime, std::string_view id, SftpTransfer transfer) {
    auto [reply, answer] = one_shot<Result<std::string>>();
    if (auto s = runtime.send_session_command(id, cmd::Sftp{std::move(transfer), std::move(reply)}); !s)
        return s.take_error();
    Result<std::string> got = std::string();
    if (answer.recv(got) != RecvStatus::Ready) return make_error("The session closed before SFTP finished.");
    return got;
}

}  // namespace qv::runtime
