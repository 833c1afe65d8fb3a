// Rewording of SSH failures into sentences for a person.
#include "ssh/ssh_errors.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace qv::ssh {

namespace {

bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (has(text, w)) return true;
    return false;
}

std::string join_names(const std::vector<std::string>& v) { return fmt::format("{}", fmt::join(v, ", ")); }

// Text between "[" and "]" of `label` ("server [") in libssh's
// negotiation error.
std::string bracketed_after(std::string_view text, std::string_view label) {
    auto at = text.find(label);
    if (at == std::string_view::npos) return {};
    auto open = at + label.size() - 1;
    if (open == std::string_view::npos) return {};
    auto close = text.find(']', open);
    if (close == std::string_view::npos) return {};
    return std::string(text.substr(open + 1, close - open - 1));
}

}  // namespace

std::string_view tried_method_name(TriedMethod m) {
    switch (m) {
        case TriedMethod::Publickey: return "publickey";
        case TriedMethod::Password: return "password";
        case TriedMethod::KeyboardInteractive: return "keyboard-interactive";
    }
    return "publickey";
}

std::string describe_channel_error(std::string_view text) {
    std::string l = ascii_lower(text);
    if (has_any(l, {"channel send", "broken pipe", "connection reset", "not connected", "not open", "disconnected"})) {
        return std::string(has(l, "password") ? kAuthLikelyFailed : kDeviceClosedWaiting);
    }
    return std::string(text);
}

std::string describe_negotiation_failure(std::string_view text, bool legacy_device) {
    if (legacy_device) return std::string(text);
    std::string l = ascii_lower(text);
    if (has(l, "no common") && has_any(l, {"kex", "key exchange", "cipher", "mac", "key algorithm"}))
        return std::string(kLegacyDeviceHint);
    return std::string(text);
}

std::string describe_auth_failure(const std::vector<TriedMethod>& tried, const std::vector<std::string>& offered,
                                  std::string_view agent_note, std::string_view fallback, bool short_form,
                                  std::string_view user) {
    bool secret_tried = false;
    for (auto t : tried)
        if (t == TriedMethod::Password || t == TriedMethod::KeyboardInteractive) secret_tried = true;
    if (secret_tried && !short_form)
        return fmt::format("Authentication failed for user {}.", user.empty() ? std::string_view("that account") : user);
    if (!offered.empty()) {
        if (offered.size() == 1 && offered[0] == "publickey" && !short_form && has(agent_note, "no agent"))
            return fmt::format("server offers publickey only; no key was provided and {}", agent_note);
        std::vector<std::string> names;
        for (auto t : tried) names.emplace_back(tried_method_name(t));
        return fmt::format("server offers {}; tried {}. {}. {}", join_names(offered),
                           names.empty() ? std::string("nothing") : join_names(names), agent_note, fallback);
    }
    std::string base;
    if (tried.empty()) {
        base = std::string(fallback);
    } else {
        switch (tried.back()) {
            case TriedMethod::Publickey:
                base = "Server rejected your key \xE2\x80\x94 is the public key in ~/.ssh/authorized_keys on the server?";
                break;
            case TriedMethod::Password: base = "The server rejected that password."; break;
            case TriedMethod::KeyboardInteractive: base = "That verification code was wrong."; break;
        }
    }
    if (short_form) return base;
    return fmt::format("{} {}.", base, agent_note);
}

bool classify_auth_error(std::string_view text) {
    std::string l = ascii_lower(text);
    if (has_any(l, {"verification code", "rejected that password", "rejected your key", "authorized_keys",
                    "authentication likely failed", "not sent again"}))
        return false;
    return has_any(l, {"ssh_auth_sock", "no password, private key", "ssh-agent", "identityfile"});
}

bool mentions_one_time_code(std::string_view prompt) {
    std::string l = ascii_lower(prompt);
    return has_any(l, {"code", "otp", "totp", "verification", "token", "one-time", "one time", "authenticator", "2fa",
                       "passcode"});
}

bool is_password_prompt(std::string_view prompt) {
    return has(ascii_lower(prompt), "password") && !mentions_one_time_code(prompt);
}

KeyboardPromptKind classify_keyboard_prompts(std::string_view instruction, const std::vector<std::string>& prompts) {
    if (mentions_one_time_code(instruction)) return KeyboardPromptKind::OtherAnswer;
    bool password = false;
    for (const auto& p : prompts)
        if (is_password_prompt(p)) password = true;
    if (password || is_password_prompt(instruction)) return KeyboardPromptKind::Password;
    return prompts.empty() ? KeyboardPromptKind::Nothing : KeyboardPromptKind::OtherAnswer;
}

std::string reword_library_error(std::string_view text) {
    std::string l = ascii_lower(text);
    constexpr std::string_view kex_marker = "no match for method ";
    if (auto at = l.find(kex_marker); at != std::string::npos) {
        std::string_view method = std::string_view(l).substr(at + kex_marker.size());
        std::string_view what = "algorithm";
        if (method.starts_with("kex")) what = "key exchange algorithm";
        else if (method.starts_with("server host key")) what = "host key algorithm";
        else if (method.starts_with("encryption")) what = "cipher";
        else if (method.starts_with("mac")) what = "MAC";
        else if (method.starts_with("compression")) what = "compression algorithm";
        return fmt::format("No common {} with the server (server offers {}; client offers {}).", what,
                           bracketed_after(text, "server ["), bracketed_after(text, "client ["));
    }
    constexpr std::string_view disc = "received ssh_msg_disconnect";
    if (auto at = l.find(disc); at != std::string::npos) {
        // "Received SSH_MSG_DISCONNECT: 2:Too many authentication failures"
        std::string_view rest = text.substr(at + disc.size());
        if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
        rest = trim_unicode(rest);
        if (auto colon = rest.find(':'); colon != std::string_view::npos) rest = rest.substr(colon + 1);
        rest = trim_unicode(rest);
        return rest.empty() ? std::string("The server disconnected.") : fmt::format("The server disconnected: {}", rest);
    }
    if (has(l, "socket error: disconnected") || has(l, "remote host closed connection") ||
        has(l, "socket closed") || has(l, "connection closed"))
        return fmt::format("Connection closed by the device ({}).", text);
    return std::string(text);
}

}  // namespace qv::ssh
