// The login watcher, the console sign-in and their timed driver.
#include "runtime/typing/autologin.hpp"

#include <fmt/format.h>

#include "exec/device_text.hpp"
#include "exec/login_prompts.hpp"
#include "runtime/logs/secret_bytes.hpp"
#include "runtime/serial/serial_text.hpp"
#include "runtime/session/session_texts.hpp"

namespace qv::runtime {

namespace {

std::string_view text_after(std::string_view output, std::uint64_t output_end, std::optional<std::uint64_t> mark) {
    if (!mark) return output;
    const std::uint64_t start = output_end - output.size();
    if (*mark <= start) return output;
    if (*mark >= output_end) return {};
    return output.substr(static_cast<std::size_t>(*mark - start));
}

bool last_line_is(std::string_view output, bool (*test)(std::string_view)) {
    auto line = exec::final_output_line(output);
    return line && test(*line);
}

LoginAction rejected(LoginWatch& w) {
    w.state = LoginState::Finished;
    return {LoginAction::Kind::Rejected, {}, exec::login_rejected_message(w.username)};
}

LoginAction username_rule(LoginWatch& w) {
    if (w.password_sent) return rejected(w);
    if (w.username_sent) return {};
    w.state = LoginState::UsernameDue;
    return {LoginAction::Kind::SendAfterDelay, {}, {}};
}

bool nothing_sent(const LoginWatch& w) { return !w.username_sent && !w.password_sent; }

std::string last_nonempty_piece_lower(std::string_view chunk) {
    auto line = exec::final_output_line(chunk);
    return line ? exec::lower(*line) : std::string();
}

bool asks_user(std::string_view l) {
    return exec::contains(l, "login:") || exec::contains(l, "username:") || exec::contains(l, "user:");
}

}  // namespace

LoginWatch::~LoginWatch() { wipe_string(password); }
ConsoleSignIn::~ConsoleSignIn() {
    wipe_string(console_password);
    wipe_string(device_password);
}

KeptSignIn::~KeptSignIn() {
    wipe_string(console_password);
    wipe_string(device_password);
}
SudoPromptWatch::~SudoPromptWatch() { wipe_string(password); }

KeptSignIn kept_sign_in_copy(const KeptSignInSlot& slot) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.value ? *slot.value : KeptSignIn{};
}

SudoPromptWatch new_sudo_prompt_watch(std::string_view password, bool caller_flag, std::chrono::nanoseconds wait) {
    SudoPromptWatch w;
    w.password = std::string(password);
    w.caller_flag = caller_flag;
    if (wait.count() > 0) {
        w.wait_seconds = static_cast<std::uint64_t>(wait.count() / 1'000'000'000);
        w.wait_nanos = static_cast<std::uint32_t>(wait.count() % 1'000'000'000);
    }
    return w;
}

LoginWatch new_login_watch(std::string username, std::string password, std::string line_ending) {
    LoginWatch w;
    w.username = std::move(username);
    w.password = std::move(password);
    w.line_ending = std::move(line_ending);
    return w;
}

std::string credential_with_line_ending(std::string_view text, std::string_view line_ending) {
    std::string out;
    out.reserve(text.size() + line_ending.size());
    out.append(text);
    out.append(line_ending);
    return out;
}

LoginAction observe_login_output(LoginWatch& w, std::string_view output, std::uint64_t output_end) {
    if (w.state == LoginState::Finished) return {};
    if (!w.initial_failure_checked) {
        w.initial_failure_checked = true;
        w.initial_failure = exec::is_login_failure(output);
    }
    if (w.password_sent) {
        if (last_line_is(output, exec::looks_like_shell_prompt)) {
            w.state = LoginState::Finished;
            return {};
        }
        std::string_view answer = text_after(output, output_end, w.password_mark);
        if (exec::is_login_failure(answer) || exec::contains(exec::lower(answer), "bad password") ||
            last_line_is(answer, exec::is_password_prompt))
            return rejected(w);
    } else if (exec::is_login_failure(output)) {
        w.password_mark.reset();
        w.stopped = false;
        w.state = LoginState::Waiting;
    }

    auto line = exec::final_output_line(output);
    if (!line) return {};
    if (exec::looks_like_shell_prompt(*line)) {
        w.state = LoginState::Finished;
        return {};
    }
    if (exec::is_username_prompt(*line)) return username_rule(w);
    if (!exec::is_password_prompt(*line)) return {};
    const std::string_view user = exec::trim(w.username);
    if (!user.empty() && !w.username_sent && nothing_sent(w) && !exec::has_username_prompt_line(output) &&
        w.password.empty()) {
        w.password_without_username = true;
        return {};
    }
    if (w.password_sent && !w.password_mark) return rejected(w);
    if (w.password.empty() || w.state == LoginState::PasswordSent || w.state == LoginState::Finished) return {};
    if (exec::has_username_prompt_line(output) && !user.empty() && !w.username_sent) return username_rule(w);
    w.state = LoginState::PasswordDue;
    return {LoginAction::Kind::SendAfterDelay, {}, {}};
}

std::optional<std::string> send_due_credential(LoginWatch& w, std::uint64_t output_end) {
    if (w.stopped) return std::nullopt;
    if (w.state == LoginState::PasswordDue) {
        std::string bytes = credential_with_line_ending(w.password, w.line_ending);
        w.state = LoginState::PasswordSent;
        if (!w.password.empty()) {
            w.password_sent = true;
            w.password_mark = output_end;
        }
        return bytes;
    }
    if (w.state == LoginState::UsernameDue) {
        w.state = LoginState::UsernameSent;
        const std::string_view user = exec::trim(w.username);
        if (user.empty()) return std::nullopt;
        w.password_mark.reset();
        w.password_sent = false;
        w.username_sent = true;
        return credential_with_line_ending(user, w.line_ending);
    }
    return std::nullopt;
}

bool login_failure_pending(const LoginWatch& w, std::string_view output) {
    return w.state != LoginState::Finished && nothing_sent(w) && exec::is_login_failure(output) &&
           !exec::at_login_prompt(output);
}

bool has_credential_for_state(const LoginWatch& w) {
    const bool user = !exec::trim(w.username).empty();
    const bool pass = !w.password.empty();
    switch (static_cast<std::uint8_t>(w.state)) {
        case 0:
        case 4: return user;
        case 1:
        case 3: return pass;
        case 5: return true;
        case 6: return false;
        default: return user || pass;
    }
}

std::vector<ConsoleAction> console_sign_in_step(ConsoleSignIn& c, std::string_view chunk) {
    std::vector<ConsoleAction> out;
    if (c.console_user.empty() || c.state == 5) return out;
    const std::string lowered = exec::lower(chunk);
    if (!c.busy_handled && (exec::contains(lowered, "line busy") || exec::contains(lowered, "clear line"))) {
        c.busy_handled = true;
        out.push_back({ConsoleAction::Kind::Notice, std::string(texts::kConsoleLineBusy), {}, false});
        out.push_back({ConsoleAction::Kind::Send, credential_with_line_ending("clear line", c.line_ending),
                       "clear line", false});
        return out;
    }
    const std::string l = last_nonempty_piece_lower(chunk);
    auto send = [&](std::string_view text, std::string_view what, bool secret) {
        out.push_back({ConsoleAction::Kind::Send, credential_with_line_ending(text, c.line_ending), what, secret});
    };
    switch (c.state) {
        case 0:
            if (asks_user(l)) {
                send(c.console_user, "console user", false);
                c.state = 1;
            }
            break;
        case 1:
            if (exec::contains(l, "password:")) {
                send(c.console_password, "console password", true);
                c.state = 2;
            }
            break;
        case 2:
            send({}, "line ending", false);
            c.enter_sent = true;
            c.state = c.device_user.empty() ? 5 : 3;
            break;
        case 3:
            if (asks_user(l)) {
                send(c.device_user, "username", false);
                c.state = 4;
            }
            break;
        case 4:
            if (exec::contains(l, "password:")) {
                send(c.device_password, "password", true);
                c.state = 5;
            }
            break;
        default: break;
    }
    return out;
}

std::string describe_send(const AutologinSend& s) {
    if (s.secret) return fmt::format("autologin: sent the {} [secret input, {} bytes]", s.what, s.bytes.size());
    return fmt::format("autologin: sent the {} ({} bytes)", s.what, s.bytes.size());
}

Autologin::Autologin(const AutologinCredentials& c)
    : watch_(new_login_watch(c.username, c.password, c.line_ending)) {
    console_.console_user = c.console_user;
    console_.console_password = c.console_password;
    console_.device_user = std::string(exec::trim(c.username));
    console_.device_password = c.password;
    console_.line_ending = c.line_ending;
}

AutologinStep Autologin::on_output(std::string_view chunk, Clock::time_point now) {
    AutologinStep step;
    total_ += chunk.size();
    window_.append(chunk);
    keep_last_bytes(window_, kSignInWindowBytes);

    if (console_active()) {
        const std::uint8_t before = console_.state;
        for (auto& a : console_sign_in_step(console_, chunk)) {
            if (a.kind == ConsoleAction::Kind::Notice) step.notices.push_back(std::move(a.text));
            else step.sends.push_back({std::move(a.text), a.what, a.secret});
        }
        if (console_.state == 5) {
            if (before == 4) {
                // The console sign-in typed the device's credentials: the
                // watcher only judges the answer, and never types again.
                watch_.username_sent = !exec::trim(watch_.username).empty();
                watch_.password_sent = true;
                watch_.password_mark = total_;
                watch_.state = LoginState::PasswordSent;
            }
            // The console server's own prompts are not the device's.
            window_.clear();
        }
        finish_step(step);
        return step;
    }

    const LoginAction action = observe_login_output(watch_, window_, total_);
    switch (action.kind) {
        case LoginAction::Kind::SendAfterDelay:
            // A prompt repeated by later output keeps its first deadline.
            if (!due_ || due_state_ != watch_.state) {
                due_ = now + kCredentialDelay;
                due_state_ = watch_.state;
            }
            break;
        case LoginAction::Kind::SendNow:
            step.sends.push_back({action.bytes, "line", false});
            break;
        case LoginAction::Kind::Rejected:
            step.rejected = action.message;
            due_.reset();
            break;
        case LoginAction::Kind::None: break;
    }
    if (watch_.state != LoginState::UsernameDue && watch_.state != LoginState::PasswordDue) due_.reset();
    if (login_failure_pending(watch_, window_)) {
        if (!failure_deadline_) failure_deadline_ = now + kLoginFailureWait;
    } else {
        failure_deadline_.reset();
    }
    finish_step(step);
    return step;
}

AutologinStep Autologin::tick(Clock::time_point now) {
    AutologinStep step;
    if (due_ && now >= *due_) {
        due_.reset();
        const bool password = watch_.state == LoginState::PasswordDue;
        if (auto bytes = send_due_credential(watch_, total_))
            step.sends.push_back({std::move(*bytes), password ? "password" : "username", password});
    }
    if (failure_deadline_ && now >= *failure_deadline_) {
        failure_deadline_.reset();
        if (login_failure_pending(watch_, window_)) {
            watch_.stopped = true;
            watch_.state = LoginState::Finished;
            step.notices.emplace_back(texts::kLoginFailedBeforeTyping);
        }
    }
    finish_step(step);
    return step;
}

void Autologin::stop() {
    watch_.stopped = true;
    watch_.state = LoginState::Finished;
    console_.state = 5;
    due_.reset();
    failure_deadline_.reset();
}

bool Autologin::finished() const { return !console_active() && watch_.state == LoginState::Finished; }

void Autologin::finish_step(AutologinStep& step) const {
    if (due_ && failure_deadline_) step.next = std::min(*due_, *failure_deadline_);
    else if (due_) step.next = due_;
    else if (failure_deadline_) step.next = failure_deadline_;
}

}  // namespace qv::runtime
