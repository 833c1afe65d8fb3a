// The sign-in sequence of one SSH connection: methods tried in the default
// or the configured order, the password asked of a person when nothing else
// worked, and one sentence that says why sign-in failed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ssh/ssh_errors.hpp"
#include "ssh/ssh_open_deadline.hpp"

typedef struct ssh_session_struct* ssh_session;

namespace qv::ssh {

// One question to a person during sign-in.
struct SignInPromptItem {
    std::string prompt;
    bool hidden = true;
};

// Asks a person (window or console). The answers in prompt order; an empty
// list when the person cancelled; an error when no one can be asked.
class SignInPrompter {
public:
    virtual ~SignInPrompter() = default;
    virtual bool can_prompt() const = 0;
    virtual Result<std::vector<std::string>> ask(const std::string& title, const std::string& instruction,
                                                 const std::vector<SignInPromptItem>& prompts) = 0;
};

// What one method step gave.
struct StepOutcome {
    enum Kind : std::uint8_t { SignedIn, Partial, Refused, NothingTried, NotOffered, Failed } kind = NothingTried;
    TriedMethod code = TriedMethod::Publickey;  // for Refused
    std::string error;                         // for Failed
};

struct SignInRequest;

// The key-file, agent and keyboard-interactive steps. Each is optional: an
// empty hook counts as nothing tried (keyboard-interactive: not offered).
// Each gets the request for the user, key files, passphrase and prompter.
struct SignInSteps {
    // first_pass: only keys usable without a typed passphrase.
    std::function<StepOutcome(ssh_session, const SignInRequest&, bool first_pass, bool report_errors)> key_files;
    // limit: none for the configured order, 200 ms in the default order.
    std::function<StepOutcome(ssh_session, const SignInRequest&, std::chrono::milliseconds limit)> agent;
    std::function<StepOutcome(ssh_session, const SignInRequest&, const std::string& user, const std::string& password)>
        keyboard_interactive;
};

struct SignInRequest {
    std::string user;
    std::string password;  // already resolved from a credential reference
    std::vector<std::string> identity_files;
    std::string auth_methods;
    std::string no_method_sentence = std::string(kNoMethodSentence);
    bool explicit_key = false;
    // The profile's key passphrase, else QUIVENLY_KEY_PASSPHRASE (secret).
    std::string key_passphrase;
    bool remember_key_passphrase = false;
    SignInPrompter* prompter = nullptr;  // none: no one can be asked
    OpenDeadline* deadline = nullptr;    // stopped while a person answers
    SignInSteps steps;
};

// Signs in on a connected session whose host key was accepted.
Status authenticate_ssh(ssh_session session, const SignInRequest& request);

// The password method alone: signed in, partial, refused (with the methods
// the server still offers), or a library error.
struct PasswordResult {
    enum Kind : std::uint8_t { SignedIn, Partial, Refused, Error } kind = Refused;
    std::vector<std::string> offered;
    std::string error;
};
PasswordResult try_password(ssh_session session, const std::string& user, const std::string& password);

// Runs one libssh sign-in call (a call that may answer SSH_AUTH_AGAIN)
// without blocking and waits for its answer here, so the wait ends the moment
// the connection is gone: libssh's own blocking wait keeps polling a socket it
// already closed after the server's disconnect, for the whole time-out. The
// open's deadline still ends it (it shuts the socket down). Leaves the session
// blocking, as sign-in runs.
int run_auth_call(ssh_session session, const std::function<int()>& call);

// The sentence for a connection the server closed during sign-in ("The
// server disconnected: Too many authentication failures"), or nothing while
// it is still up.
std::optional<std::string> server_hang_up(ssh_session session);
// The error code of that sentence, so it reaches the person unchanged.
inline constexpr std::string_view kServerHungUpCode = "disconnected";

// Zeroes a secret's bytes before it is released.
void wipe_secret(std::string& secret);

}  // namespace qv::ssh
