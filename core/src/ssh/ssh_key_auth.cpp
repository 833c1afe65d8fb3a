// Key-file sign-in and the standard sign-in steps.
#include "ssh/ssh_key_auth.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <libssh/libssh.h>

#include "platform/keychain.hpp"
#include "base/json.hpp"
#include "ssh/auth_texts.hpp"
#include "ssh/keyboard_interactive.hpp"
#include "ssh/ssh_agent.hpp"
#include "ssh/ssh_keys.hpp"

namespace qv::ssh {

namespace {

// What the agent listing may take when the configured order sets no limit:
// a wedged agent must still not hold a sign-in forever.
constexpr std::chrono::milliseconds kUnboundedAgentListing{10000};

constexpr std::string_view kNeedsTerminal = "This sign-in prompt needs a terminal.";

bool regular_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

StepOutcome outcome(StepOutcome::Kind k) {
    StepOutcome o;
    o.kind = k;
    return o;
}

StepOutcome failed(std::string sentence) {
    StepOutcome o;
    o.kind = StepOutcome::Failed;
    o.error = std::move(sentence);
    return o;
}

StepOutcome from_step(const AuthStep& a) {
    StepOutcome o;
    switch (a.kind) {
        case AuthStep::SignedIn: o.kind = StepOutcome::SignedIn; break;
        case AuthStep::Partial: o.kind = StepOutcome::Partial; break;
        case AuthStep::Refused:
            o.kind = StepOutcome::Refused;
            o.code = static_cast<TriedMethod>(a.refused_code);
            break;
        case AuthStep::NothingTried: o.kind = StepOutcome::NothingTried; break;
        case AuthStep::NotOffered: o.kind = StepOutcome::NotOffered; break;
        case AuthStep::Failed:
            o.kind = StepOutcome::Failed;
            o.error = a.error;
            if (a.refused_code != 0) o.code = static_cast<TriedMethod>(a.refused_code);
            break;
    }
    return o;
}

// RSA keys sign with rsa-sha2-512 or rsa-sha2-256 as the server's
// server-sig-algs allow; SHA-1 (ssh-rsa) is never among the allowed types.
void no_sha1_signatures(ssh_session session) {
    ssh_options_set(session, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, std::string(kAcceptedPublicKeyTypes).c_str());
}

Result<std::vector<std::string>> ask(const SignInRequest& req, const std::string& title,
                                     const std::vector<SignInPromptItem>& items) {
    if (req.prompter == nullptr || !req.prompter->can_prompt()) return make_error(std::string(kNeedsTerminal));
    OpenDeadline::Pause pause(req.deadline);
    return req.prompter->ask(title, "", items);
}

// The passphrase for one key in one pass; none when the pass skips the key.
struct PassChoice {
    bool take = false;
    std::string passphrase;
    std::optional<std::string> error;  // a prompt failure or cancellation
    ~PassChoice() { wipe_secret(passphrase); }
};

void choose_passphrase(const SignInRequest& req, const std::string& path, bool second_pass, PassChoice& c) {
    if (!req.key_passphrase.empty()) {
        c.take = !second_pass;
        if (c.take) c.passphrase = req.key_passphrase;
        return;
    }
    // The keychain is asked only for keys that need a passphrase at all.
    const bool encrypted = load_private_key_file(path).kind == KeyLoadOutcome::NeedsPassphrase;
    const auto stored = encrypted ? stored_key_passphrase(path) : std::nullopt;
    const bool needs_typing = encrypted && !stored;
    c.take = second_pass == needs_typing;
    if (!c.take) return;
    if (!second_pass) {
        if (stored) c.passphrase = *stored;
        return;
    }
    // Nobody to ask: the key loads without one and reports that it needs one.
    if (req.prompter == nullptr || !req.prompter->can_prompt()) return;
    auto answers = ask(req, fmt::format(fmt::runtime(texts::kPassphraseTitle), path),
                       {{std::string(texts::kPassphrasePrompt), true}});
    if (!answers) {
        c.error = answers.error().message;
        return;
    }
    if (answers->empty()) {
        c.error = std::string(texts::kSignInCancelled);
        return;
    }
    c.passphrase = answers->front();
    for (auto& a : *answers) wipe_secret(a);
}

}  // namespace

std::string key_passphrase_from_env() {
    const char* v = std::getenv("QUIVENLY_KEY_PASSPHRASE");
    if (v == nullptr || !json::is_valid_utf8(v)) return {};
    return v;
}

std::optional<std::string> stored_key_passphrase(const std::string& path) {
    const std::string canonical = canonical_key_path(path);
    std::vector<std::string> names{canonical};
    if (path != canonical) names.push_back(path);
    for (const auto& name : names) {
        auto read = platform::keychain_read_secret(name);
        if (!read || !read->has_value()) continue;
        std::string pass = std::move(**read);
        if (load_private_key_file(path, pass).kind == KeyLoadOutcome::Loaded) return pass;
        wipe_secret(pass);
    }
    return std::nullopt;
}

bool key_needs_typed_passphrase(const std::string& path) {
    return load_private_key_file(path).kind == KeyLoadOutcome::NeedsPassphrase && !stored_key_passphrase(path);
}

StepOutcome authenticate_with_key_files(ssh_session session, const SignInRequest& req, bool second_pass,
                                        bool report_errors) {
    if (report_errors) {
        if (req.identity_files.empty()) return failed(std::string(texts::kChooseKeyFile));
        if (!regular_file(req.identity_files.front())) {
            return failed(fmt::format(fmt::runtime(texts::kKeyNotFound), req.identity_files.front()));
        }
    }
    no_sha1_signatures(session);
    bool refused = false;
    for (const std::string& path : req.identity_files) {
        if (!regular_file(path)) continue;
        PassChoice choice;
        choose_passphrase(req, path, second_pass, choice);
        if (!choice.take) continue;
        if (choice.error) {
            if (report_errors) return failed(*choice.error);
            continue;
        }
        KeyLoadOutcome loaded = load_private_key_file(path, choice.passphrase);
        switch (loaded.kind) {
            case KeyLoadOutcome::NeedsPassphrase:
                if (report_errors && second_pass) {
                    // Asking to "enter it" only helps where someone can be asked.
                    if (req.prompter == nullptr || !req.prompter->can_prompt())
                        return failed(std::string(kNeedsTerminal));
                    return failed(fmt::format(fmt::runtime(texts::kKeyNeedsPassphrase), path));
                }
                continue;
            case KeyLoadOutcome::WrongPassphrase:
                if (report_errors) return failed(std::string(texts::kWrongPassphrase));
                continue;
            case KeyLoadOutcome::Failed:
                if (report_errors) return failed(loaded.error);
                continue;
            case KeyLoadOutcome::Loaded: break;
        }
        if (req.remember_key_passphrase && !choice.passphrase.empty()) {
            // A failure to remember does not stop the sign-in.
            (void)platform::keychain_write_secret(canonical_key_path(path), choice.passphrase);
        }
        const int rc = run_auth_call(session, [&] {
            return ssh_userauth_publickey(session, req.user.empty() ? nullptr : req.user.c_str(), loaded.key.get());
        });
        if (rc == SSH_AUTH_SUCCESS) return outcome(StepOutcome::SignedIn);
        if (rc == SSH_AUTH_PARTIAL) return outcome(StepOutcome::Partial);
        if (rc == SSH_AUTH_DENIED) {
            // A server that takes no keys at all did not reject this one: the
            // sign-in goes on and ends in the words of the step that failed.
            if ((ssh_userauth_list(session, nullptr) & SSH_AUTH_METHOD_PUBLICKEY) == 0 && !report_errors) break;
            if (report_errors) return failed(std::string(texts::kKeyRejected));
            refused = true;
            continue;
        }
        if (report_errors) {
            const char* e = ssh_get_error(session);
            return failed(
                fmt::format("{} ({})", texts::kKeyRejected, e != nullptr && *e ? e : "the connection failed"));
        }
    }
    StepOutcome o = outcome(refused ? StepOutcome::Refused : StepOutcome::NothingTried);
    o.code = TriedMethod::Publickey;
    return o;
}

SignInSteps standard_sign_in_steps() {
    SignInSteps s;
    s.key_files = [](ssh_session session, const SignInRequest& req, bool first_pass, bool report) {
        return authenticate_with_key_files(session, req, !first_pass, report);
    };
    s.agent = [](ssh_session session, const SignInRequest& req, std::chrono::milliseconds limit) {
        no_sha1_signatures(session);
        if (limit == std::chrono::milliseconds::max()) limit = kUnboundedAgentListing;
        return from_step(agent_identities(session, req.user, limit));
    };
    s.keyboard_interactive = [](ssh_session session, const SignInRequest& req, const std::string& user,
                                const std::string& password) {
        AskPerson person = [&req](const std::string& title, const std::vector<KeyboardPrompt>& prompts) {
            std::vector<SignInPromptItem> items;
            for (const auto& p : prompts) items.push_back({p.text, !p.echo});
            return ask(req, title, items);
        };
        return from_step(authenticate_keyboard_interactive(session, user, password, person));
    };
    return s;
}

}  // namespace qv::ssh
