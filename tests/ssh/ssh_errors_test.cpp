// Failure texts: libssh's words reworded, then the sentences for a person.
#include <gtest/gtest.h>

#include "net/connect_failure.hpp"
#include "ssh/ssh_errors.hpp"

namespace qv::ssh {
namespace {

TEST(SshErrors, LibsshTextsAreReworded) {
    // The texts libssh 0.10.6 gave against the legacy-only sshd and a
    // dropped connection.
    struct Case {
        const char* library;
        std::string reworded;
        std::optional<ConnectErrorKind> kind;  // none: not this file's concern
    } cases[] = {
        {"kex error : no match for method kex algos: server [diffie-hellman-group14-sha1,kex-strict-s-v00@openssh.com], "
         "client [curve25519-sha256,diffie-hellman-group16-sha512]",
         "No common key exchange algorithm with the server (server offers "
         "diffie-hellman-group14-sha1,kex-strict-s-v00@openssh.com; client offers "
         "curve25519-sha256,diffie-hellman-group16-sha512).",
         ConnectErrorKind::Other},
        {"kex error : no match for method server host key algo: server [ssh-rsa], client [rsa-sha2-512]",
         "No common host key algorithm with the server (server offers ssh-rsa; client offers rsa-sha2-512).",
         ConnectErrorKind::HostKey},
        {"kex error : no match for method encryption client->server: server [aes128-cbc], client [aes256-ctr]",
         "No common cipher with the server (server offers aes128-cbc; client offers aes256-ctr).",
         ConnectErrorKind::Other},
        {"kex error : no match for method mac algo client->server: server [hmac-sha1], client [hmac-sha2-256]",
         "No common MAC with the server (server offers hmac-sha1; client offers hmac-sha2-256).",
         ConnectErrorKind::Other},
        {"Received SSH_MSG_DISCONNECT: 2:Too many authentication failures",
         "The server disconnected: Too many authentication failures", std::nullopt},
        {"Received SSH_MSG_DISCONNECT: 11:", "The server disconnected.", ConnectErrorKind::Reset},
        {"Socket error: disconnected", "Connection closed by the device (Socket error: disconnected).",
         ConnectErrorKind::Reset},
        {"Connection refused", "Connection refused", ConnectErrorKind::Refused},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.library);
        std::string r = reword_library_error(k.library);
        EXPECT_EQ(r, k.reworded);
        if (k.kind) {
            EXPECT_EQ(net::classify_connect_error_text(r), *k.kind);
        }
    }
}

TEST(SshErrors, NegotiationFailureNamesLegacyDevice) {
    for (auto what : {"key exchange algorithm", "host key algorithm", "cipher", "MAC"}) {
        SCOPED_TRACE(what);
        std::string text = std::string("No common ") + what + " with the server (server offers x; client offers y).";
        EXPECT_EQ(describe_negotiation_failure(text, false), kLegacyDeviceHint);
        EXPECT_EQ(describe_negotiation_failure(text, true), text);
    }
    // Compression is no legacy matter.
    std::string comp = "No common compression algorithm with the server (server offers x; client offers y).";
    EXPECT_EQ(describe_negotiation_failure(comp, false), comp);
    EXPECT_EQ(describe_negotiation_failure("Connection refused", false), "Connection refused");
}

TEST(SshErrors, ChannelErrors) {
    struct Case {
        const char* text;
        std::string expect;
    } cases[] = {
        {"Password authentication failed: Connection Reset by peer", std::string(kAuthLikelyFailed)},
        {"Socket error: connection reset by peer", std::string(kDeviceClosedWaiting)},
        {"channel send failed", std::string(kDeviceClosedWaiting)},
        {"Channel is not open", std::string(kDeviceClosedWaiting)},
        {"Broken pipe", std::string(kDeviceClosedWaiting)},
        {"Channel request pty-req failed", "Channel request pty-req failed"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(describe_channel_error(k.text), k.expect);
    }
}

TEST(SshErrors, AuthFailureTexts) {
    using T = TriedMethod;
    const std::string note(kAgentNote);
    const std::string none(kNoMethodSentence);
    struct Case {
        const char* name;
        std::vector<T> tried;
        std::vector<std::string> offered;
        std::string note;
        bool short_form;
        std::string user;
        std::string expect;
    } cases[] = {
        {"password tried", {T::Password}, {}, note, false, "qvtest", "Authentication failed for user qvtest."},
        {"no user", {T::KeyboardInteractive}, {}, note, false, "", "Authentication failed for user that account."},
        {"password tried, own keys", {T::Password}, {}, note, true, "u", "The server rejected that password."},
        {"offered list", {T::Publickey}, {"publickey", "password"}, note, true, "u",
         "server offers publickey, password; tried publickey. " + note + ". " + none},
        {"offered, nothing tried", {}, {"keyboard-interactive"}, note, true, "u",
         "server offers keyboard-interactive; tried nothing. " + note + ". " + none},
        {"publickey only, no agent", {}, {"publickey"}, "no agent is running", false, "u",
         "server offers publickey only; no key was provided and no agent is running"},
        {"key refused", {T::Publickey}, {}, note, false, "u",
         "Server rejected your key \xE2\x80\x94 is the public key in ~/.ssh/authorized_keys on the server? " + note + "."},
        {"code refused, short", {T::Publickey, T::KeyboardInteractive}, {}, note, true, "u",
         "That verification code was wrong."},
        {"nothing tried", {}, {}, note, false, "u", none + " " + note + "."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(describe_auth_failure(k.tried, k.offered, k.note, none, k.short_form, k.user), k.expect);
    }
}

TEST(SshErrors, AuthErrorClassAndPrompts) {
    EXPECT_TRUE(classify_auth_error(std::string(kNoMethodSentence)));
    EXPECT_TRUE(classify_auth_error("Could not sign in to the jump host j. Check its User, IdentityFile, and ssh-agent."));
    EXPECT_FALSE(classify_auth_error("The server rejected that password."));
    EXPECT_FALSE(classify_auth_error(std::string(kAuthLikelyFailed) + " ssh-agent"));
    EXPECT_FALSE(classify_auth_error("Authentication failed for user u."));

    EXPECT_TRUE(is_password_prompt("Password: "));
    EXPECT_FALSE(is_password_prompt("Verification code: "));
    EXPECT_FALSE(is_password_prompt("Password or OTP: "));
    EXPECT_EQ(classify_keyboard_prompts("", {"Password:"}), KeyboardPromptKind::Password);
    EXPECT_EQ(classify_keyboard_prompts("Enter your token", {"Password:"}), KeyboardPromptKind::OtherAnswer);
    EXPECT_EQ(classify_keyboard_prompts("Type your password", {"Answer:"}), KeyboardPromptKind::Password);
    EXPECT_EQ(classify_keyboard_prompts("", {"Favourite colour:"}), KeyboardPromptKind::OtherAnswer);
    EXPECT_EQ(classify_keyboard_prompts("", {}), KeyboardPromptKind::Nothing);
}

}  // namespace
}  // namespace qv::ssh
