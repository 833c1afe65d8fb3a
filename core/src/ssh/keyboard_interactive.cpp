// Keyboard-interactive sign-in over libssh.
#include "ssh/keyboard_interactive.hpp"

#include <fmt/format.h>
#include <libssh/libssh.h>
#include <openssl/crypto.h>

#include "base/text.hpp"
#include "ssh/auth_texts.hpp"
#include "ssh/ssh_auth.hpp"

namespace qv::ssh {

namespace {

constexpr std::string_view kOneTimeWords[] = {"code",          "otp",      "totp",          "verification",
                                              "token",         "one-time", "one time",      "authenticator",
                                              "2fa",           "passcode"};

bool mentions_code(const std::string& lower) {
    for (auto w : kOneTimeWords) {
        if (lower.find(w) != std::string::npos) return true;
    }
    return false;
}

struct Answers {
    std::vector<std::string> v;
    ~Answers() {
        for (auto& a : v) OPENSSL_cleanse(a.data(), a.size());
    }
};

std::string library_error(ssh_session session) {
    const char* e = ssh_get_error(session);
    return e != nullptr && *e != '\0' ? std::string(e) : std::string("the connection failed");
}

}  // namespace

bool prompt_needs_password(std::string_view prompt) {
    const std::string lower = ascii_lower(prompt);
    return lower.find("password") != std::string::npos && !mentions_code(lower);
}

std::uint8_t classify_keyboard_round(const KeyboardRound& round, std::uint8_t previous) {
    std::string joined = round.name + "\n" + round.instruction;
    for (const auto& p : round.prompts) joined += "\n" + p.text;
    const std::string lower = ascii_lower(joined);
    if (mentions_code(lower)) return kRefusedKeyboard;
    bool asks_password = lower.find("password") != std::string::npos;
    for (const auto& p : round.prompts) asks_password = asks_password || prompt_needs_password(p.text);
    if (asks_password) return kRefusedPassword;
    return round.prompts.empty() ? previous : kRefusedKeyboard;
}

std::string keyboard_round_title(const KeyboardRound& round) {
    std::string title = round.name.empty() ? std::string(texts::kSignInTitle) : round.name;
    if (!round.instruction.empty()) title += "\n" + round.instruction;
    return title;
}

bool password_answers_round(const KeyboardRound& round, std::string_view password) {
    return round.prompts.size() == 1 && !password.empty() && prompt_needs_password(round.prompts[0].text);
}

AuthStep authenticate_keyboard_interactive(ssh_session session, const std::string& user, const std::string& password,
                                           const AskPerson& ask) {
    const char* who = user.empty() ? nullptr : user.c_str();
    auto step = [&] { return run_auth_call(session, [&] { return ssh_userauth_kbdint(session, who, nullptr); }); };
    int rc = step();
    if (rc == SSH_AUTH_DENIED) return AuthStep::of(AuthStep::NotOffered);
    std::uint8_t code = kRefusedKeyboard;
    // The known password is offered once; a second password round (the
    // first answer was wrong) goes to the person.
    bool password_used = false;
    while (rc == SSH_AUTH_INFO) {
        KeyboardRound round;
        if (const char* n = ssh_userauth_kbdint_getname(session)) round.name = n;
        if (const char* i = ssh_userauth_kbdint_getinstruction(session)) round.instruction = i;
        const int count = ssh_userauth_kbdint_getnprompts(session);
        for (int i = 0; i < count; ++i) {
            char echo = 0;
            const char* text = ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), &echo);
            round.prompts.push_back({text != nullptr ? text : "", echo != 0});
        }
        code = classify_keyboard_round(round, code);
        Answers answers;
        if (!password_used && password_answers_round(round, password)) {
            answers.v.push_back(password);
            password_used = true;
        } else if (!round.prompts.empty()) {
            if (!ask) return AuthStep::failed(fmt::format(fmt::runtime(texts::kPromptFailed), "no one can be asked"));
            auto got = ask(keyboard_round_title(round), round.prompts);
            if (!got) {
                // The round's kind goes along: a code nobody could type is a
                // different ending from a password nobody could type.
                AuthStep failed = AuthStep::failed(fmt::format(fmt::runtime(texts::kPromptFailed), got.error().message));
                failed.refused_code = code;
                return failed;
            }
            answers.v = std::move(*got);
            if (answers.v.empty()) return AuthStep::failed(std::string(texts::kSignInCancelled));
        }
        for (std::size_t i = 0; i < round.prompts.size(); ++i) {
            const char* a = i < answers.v.size() ? answers.v[i].c_str() : "";
            if (ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i), a) < 0) {
                return AuthStep::failed(fmt::format(fmt::runtime(texts::kKeyboardFailed), library_error(session)));
            }
        }
        rc = step();
    }
    switch (rc) {
        case SSH_AUTH_SUCCESS: return AuthStep::of(AuthStep::SignedIn);
        case SSH_AUTH_PARTIAL: return AuthStep::of(AuthStep::Partial);
        case SSH_AUTH_DENIED: return AuthStep::of(AuthStep::Refused, code);
        default: return AuthStep::failed(fmt::format(fmt::runtime(texts::kKeyboardFailed), library_error(session)));
    }
}

}  // namespace qv::ssh
