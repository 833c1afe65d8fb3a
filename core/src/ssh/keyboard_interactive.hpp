// Keyboard-interactive sign-in (RFC 4256): the server's rounds of questions
// answered from the known password when a round plainly asks for it alone,
// every other round by a person.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ssh/auth_step.hpp"

typedef struct ssh_session_struct* ssh_session;

namespace qv::ssh {

struct KeyboardPrompt {
    std::string text;
    bool echo = false;
};

struct KeyboardRound {
    std::string name;
    std::string instruction;
    std::vector<KeyboardPrompt> prompts;
};

// Asks a person: the title and the prompts (hidden unless echoed); the
// answers in order, an empty list when the person cancelled, or an error.
using AskPerson = std::function<Result<std::vector<std::string>>(const std::string& title,
                                                                 const std::vector<KeyboardPrompt>& prompts)>;

// Refusal codes, as the sign-in sequence records them.
inline constexpr std::uint8_t kRefusedPassword = 1;
inline constexpr std::uint8_t kRefusedKeyboard = 2;

// The prompt's lower-case text holds "password" and no one-time-code word.
bool prompt_needs_password(std::string_view prompt);

// What a refusal after this round means: 2 for a one-time code (or any
// other question), 1 for a password; a round without prompts keeps `previous`.
std::uint8_t classify_keyboard_round(const KeyboardRound& round, std::uint8_t previous);

// The round's name ("Sign in" when empty), then the instruction on a new line.
std::string keyboard_round_title(const KeyboardRound& round);

// The known password answers a round of exactly one prompt that asks for it.
bool password_answers_round(const KeyboardRound& round, std::string_view password);

// Runs the method: signed in, partially signed in, not offered, refused
// (with the last round's code) or failed with the sentence that ends sign-in.
AuthStep authenticate_keyboard_interactive(ssh_session session, const std::string& user, const std::string& password,
                                           const AskPerson& ask);

}  // namespace qv::ssh
