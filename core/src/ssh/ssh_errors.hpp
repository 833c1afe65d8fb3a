// The sentences SSH failures reach a person with: libssh's short texts are
// first put into plain words, then the common cases replaced by a sentence
// that says what happened and what to do. All matching is by substring on
// the ASCII-lower-cased text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ssh {

// Sentences of the SSH steps, byte for byte.
inline constexpr std::string_view kNoMethodSentence =
    "No password, private key, or ssh-agent identity was available. Pass --password or --key, start ssh-agent "
    "(SSH_AUTH_SOCK), or set IdentityFile and User in ~/.ssh/config.";
inline constexpr std::string_view kLegacyDeviceHint =
    "This device only offered legacy SSH algorithms. Enable Legacy Device for this host if you want to connect.";
inline constexpr std::string_view kDeviceClosedWaiting = "The device closed the connection while waiting. Reconnect.";
// libssh sends the break request without asking for an answer, so the
// server's refusal of a break on a channel without a terminal (what OpenSSH
// does) is said here instead of being lost.
inline constexpr std::string_view kBreakNeedsTerminal =
    "The server cannot pass a break on: this SSH session has no terminal. Reconnect with a terminal (pty) to send one.";
inline constexpr std::string_view kAuthLikelyFailed =
    "Authentication likely failed. The device closed the connection. The password is not sent again.";
inline constexpr std::string_view kSignInCancelled = "Sign-in was cancelled.";
// The note on agents added to sign-in failures; on this system the agent is
// the one SSH_AUTH_SOCK names.
inline constexpr std::string_view kAgentNote = "ssh-agent (SSH_AUTH_SOCK) will be tried";

// A method tried and refused during sign-in.
enum class TriedMethod : std::uint8_t { Publickey = 0, Password = 1, KeyboardInteractive = 2 };
std::string_view tried_method_name(TriedMethod m);

std::string describe_channel_error(std::string_view text);
std::string describe_negotiation_failure(std::string_view text, bool legacy_device);

// `short_form`: the sign-in had identity files of its own, so the text
// leaves out the agent note and the account sentence.
std::string describe_auth_failure(const std::vector<TriedMethod>& tried, const std::vector<std::string>& offered,
                                  std::string_view agent_note, std::string_view fallback, bool short_form,
                                  std::string_view user);

bool classify_auth_error(std::string_view text);
bool mentions_one_time_code(std::string_view prompt);
bool is_password_prompt(std::string_view prompt);

enum class KeyboardPromptKind : std::uint8_t { Password, OtherAnswer, Nothing };
KeyboardPromptKind classify_keyboard_prompts(std::string_view instruction, const std::vector<std::string>& prompts);

// libssh's own error texts put into the words the functions above look for,
// keeping the detail: "kex error : no match for method kex algos: server
// [a], client [b]" becomes "No common key exchange algorithm with the
// server (server offers a; client offers b).", a received disconnect becomes
// "The server disconnected: reason", a socket error becomes "Connection
// closed by the device (Socket error: disconnected).". Other texts stay.
std::string reword_library_error(std::string_view text);

}  // namespace qv::ssh
