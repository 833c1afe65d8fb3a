// Autologin as one session's run loop drives it.
#include "runtime/typing/auto_typing.hpp"

#include "exec/device_text.hpp"
#include "runtime/typing/pace.hpp"
#include "runtime/logs/secret_bytes.hpp"

namespace qv::runtime {

namespace {

std::string without_line_end(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

TypedWrite::~TypedWrite() {
    wipe_string(bytes);
    wipe_string(secret);
}

std::optional<AutologinCredentials> autologin_credentials(const ConnectRequest& profile) {
    if (profile.protocol != Protocol::Telnet && profile.protocol != Protocol::Serial) return std::nullopt;
    const bool device = !exec::trim(profile.username).empty() || !profile.password.empty();
    const bool console = !exec::trim(profile.consoleUser).empty();
    if (!device && !console) return std::nullopt;
    AutologinCredentials c;
    c.username = profile.username;
    c.password = profile.password;
    c.console_user = std::string(exec::trim(profile.consoleUser));
    c.console_password = profile.consolePassword;
    c.line_ending = std::string(session_line_ending(profile.protocol));
    return c;
}

void AutoTyping::start_autologin(const ConnectRequest& profile) {
    autologin_.reset();
    autologin_at_.reset();
    auto c = autologin_credentials(profile);
    if (!c) return;
    autologin_.emplace(*c);
    wipe_string(c->password);
    wipe_string(c->console_password);
}

TypingStep AutoTyping::on_output(std::string_view chunk, Clock::time_point now) {
    TypingStep out;
    if (autologin_ && !autologin_->finished()) take_autologin(autologin_->on_output(chunk, now), out);
    return out;
}

TypingStep AutoTyping::tick(Clock::time_point now) {
    TypingStep out;
    if (autologin_ && autologin_at_ && now >= *autologin_at_) take_autologin(autologin_->tick(now), out);
    return out;
}

void AutoTyping::person_typed(std::string_view bytes) {
    if (!autologin_active()) return;
    // A bare Enter wakes a quiet console; anything else is a person signing in.
    for (char ch : bytes)
        if (ch != '\r' && ch != '\n' && ch != '\0') {
            autologin_->stop();
            autologin_at_.reset();
            return;
        }
}

std::optional<AutoTyping::Clock::time_point> AutoTyping::next() const {
    return autologin_at_;
}

void AutoTyping::take_autologin(AutologinStep step, TypingStep& out) {
    for (auto& s : step.sends) {
        TypedWrite w;
        w.trace = describe_send(s);
        if (s.secret) w.secret = without_line_end(s.bytes);
        w.bytes = std::move(s.bytes);
        out.writes.push_back(std::move(w));
    }
    for (auto& n : step.notices) out.notices.push_back(std::move(n));
    // The watcher ends itself on a rejection; the password is never typed again.
    if (step.rejected) out.notices.push_back(std::move(*step.rejected));
    autologin_at_ = step.next;
}

}  // namespace qv::runtime
