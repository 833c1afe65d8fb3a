// Username and password questions, and what a rejected login looks like.
#include "exec/login_prompts.hpp"

#include <array>

#include "exec/device_text.hpp"
#include "exec/prompt_detect.hpp"
#include "exec/script_steps.hpp"
#include "records/exec_records.hpp"

namespace qv::exec {

namespace {

constexpr std::array<std::string_view, 5> kFailureTexts{
    "login incorrect", "login invalid", "login failed", "authentication failed", "bad password",
};

}  // namespace

// A question about the named credential with more words before its colon:
// "Password for admin:", "Username for 'host':".
bool asks_for(std::string_view lower_line, std::string_view word) {
    return ends_with(lower_line, ":") && contains(lower_line, word);
}

bool is_username_prompt(std::string_view line) {
    std::string t = lower(trim(line));
    if (contains(t, "password")) return false;
    if (t.size() > 4 && (starts_with(t, "last ") || t.size() > 32)) return false;
    // "User Name:" is how small-business switches and many access points ask.
    return contains(t, "login:") || contains(t, "username:") || ends_with(t, "user:") || ends_with(t, "user name:") ||
           asks_for(t, "username");
}

bool is_password_prompt(std::string_view line) {
    std::string t = lower(trim(line));
    return t.size() <= 40 && (contains(t, "password:") || asks_for(t, "password"));
}

bool looks_like_shell_prompt(std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty() || t.size() > 160) return false;
    std::string l = lower(t);
    if (contains(l, "password") || contains(l, "login:") || contains(l, "username:")) return false;
    char c = t.back();
    return c == '#' || c == '$' || c == '%' || c == '>';
}

std::optional<std::string> final_output_line(std::string_view output) {
    std::string_view t = last_nonblank_piece(output, true);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}
std::optional<std::string> first_output_line(std::string_view output) {
    std::string_view t = first_nonblank_piece(output, true);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

bool at_login_prompt(std::string_view output) {
    auto line = final_output_line(output);
    return line && (is_username_prompt(*line) || is_password_prompt(*line));
}

bool has_username_prompt_line(std::string_view output) {
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t brk = output.find_first_of("\r\n", start);
        std::size_t end = brk == std::string_view::npos ? output.size() : brk;
        std::string_view piece = output.substr(start, end - start);
        // The rule wants at most 32 bytes once lower-cased, and lower-casing
        // shrinks a character to no less than a third (the Kelvin sign to
        // "k"): longer output lines are skipped without lowering them.
        if (trim(piece).size() <= 96 && is_username_prompt(piece)) return true;
        if (brk == std::string_view::npos) break;
        start = brk + 1;
    }
    return false;
}

std::string login_rejected_message(std::string_view user) {
    if (user.empty()) return "Login rejected by the device. The password was not sent again.";
    if (user == "root")
        return "Login rejected by the device. The password was not sent again. Some devices, including Junos, "
               "refuse root over Telnet. The password was not sent at the login prompt.";
    return "Login rejected by the device. The password was not sent again. Authentication failed for user " +
           std::string(user) + ".";
}

namespace {
constexpr std::string_view kLoginRejected = "Login rejected by the device. The password was not sent again.";
}

bool is_login_rejected_message(std::string_view text) { return text.substr(0, kLoginRejected.size()) == kLoginRejected; }

bool looks_like_credential_prompt(std::string_view line) {
    std::string_view trimmed = trim(line);
    if (trimmed.size() > 40) return false;
    std::string t = lower(trimmed);
    if (starts_with(t, "last ")) return false;
    std::string_view k = t;
    while (!k.empty() && (k.back() == ':' || k.back() == ' ')) k.remove_suffix(1);
    if (k == "user" || k == "login" || k == "username" || k == "password" || k == "user name") return true;
    return ends_with(t, "password:") || ends_with(t, "login:") || ends_with(t, "username:") || ends_with(t, "user:") ||
           asks_for(t, "password") || asks_for(t, "username");
}

std::optional<std::string> trailing_login_prompt(std::string_view output) {
    auto line = final_output_line(output);
    if (!line || !looks_like_credential_prompt(*line)) return std::nullopt;
    std::string l = lower(*line);
    if (contains(l, "password")) return "Password:";
    if (contains(l, "username")) return "Username:";
    if (ends_with(l, "user:") && l.size() > 4) return "Username:";
    return "login:";
}

bool is_login_failure(std::string_view text) {
    std::string l = lower(text);
    for (auto f : kFailureTexts)
        if (contains(l, f)) return true;
    return false;
}

bool new_login_failure(std::string_view output, std::string_view earlier) {
    if (!is_login_failure(output)) return false;
    if (!is_login_failure(earlier)) return true;
    std::size_t from = earlier.size();
    if (from > output.size()) return false;
    // A cut inside a UTF-8 sequence is not a character boundary.
    if (from < output.size() && (static_cast<unsigned char>(output[from]) & 0xC0) == 0x80) return false;
    return is_login_failure(output.substr(from));
}

bool login_failed_off_prompt(std::string_view output, std::string_view earlier) {
    if (!new_login_failure(output, earlier)) return false;
    std::string last = last_nonblank_line(output);
    if (looks_like_credential_prompt(last) || is_login_failure(last)) return false;
    return !detect_device_prompt(last).has_value();
}

bool last_line_asks_login(std::string_view output) {
    std::string l = lower(last_nonblank_line(output));
    return contains(l, "login:") || contains(l, "username:");
}

bool mentions_credential_prompt(std::string_view text) {
    std::string l = lower(text);
    return contains(l, "password:") || contains(l, "login:") || contains(l, "username:");
}

std::string login_rejected_reason(std::string_view user) {
    if (user.empty()) return "Login rejected by the device.";
    if (user == "root") return "Login rejected by the device. Some devices, including Junos, refuse root over Telnet.";
    return "Login rejected by the device. Authentication failed for user " + std::string(user) + ".";
}

bool result_at_credential_prompt(const ExecResult& result) {
    if (is_enable_step(result.command)) return false;
    if (looks_like_credential_prompt(trim(result.prompt))) return true;
    return looks_like_credential_prompt(last_nonblank_line(result.output));
}

}  // namespace qv::exec
