// Sign-in sequence and password authentication.
#include "ssh/ssh_auth.hpp"

#include <poll.h>

#include <algorithm>

#include <fmt/format.h>
#include <libssh/libssh.h>

#include "base/text.hpp"
#include "ssh/ssh_client_config.hpp"

namespace qv::ssh {

namespace {

constexpr std::string_view kSignInNeedsTerminalText = "This sign-in prompt needs a terminal.";

std::vector<std::string> offered_methods(ssh_session session) {
    int mask = ssh_userauth_list(session, nullptr);
    std::vector<std::string> out;
    if (mask & SSH_AUTH_METHOD_PUBLICKEY) out.emplace_back("publickey");
    if (mask & SSH_AUTH_METHOD_PASSWORD) out.emplace_back("password");
    if (mask & SSH_AUTH_METHOD_INTERACTIVE) out.emplace_back("keyboard-interactive");
    if (mask & SSH_AUTH_METHOD_HOSTBASED) out.emplace_back("hostbased");
    if (mask & SSH_AUTH_METHOD_GSSAPI_MIC) out.emplace_back("gssapi-with-mic");
    return out;
}

bool offers(const std::vector<std::string>& offered, std::string_view method) {
    return std::find(offered.begin(), offered.end(), method) != offered.end();
}

bool has(const std::vector<TriedMethod>& v, TriedMethod m) { return std::find(v.begin(), v.end(), m) != v.end(); }

std::string password_failure(std::string_view error) {
    return describe_channel_error(fmt::format("Password authentication failed: {}", error));
}

// The state of one sign-in call.
struct SignIn {
    ssh_session session;
    const SignInRequest& req;
    std::vector<TriedMethod> tried;
    std::vector<std::string> offered;
    bool partial = false;

    std::string final_failure() const {
        return describe_auth_failure(tried, offered, kAgentNote, req.no_method_sentence, !req.identity_files.empty(),
                                     req.user);
    }

    StepOutcome key_files(bool first_pass, bool report) {
        if (!req.steps.key_files) return {};
        return req.steps.key_files(session, req, first_pass, report);
    }
    StepOutcome agent(std::chrono::milliseconds limit) {
        if (!req.steps.agent) return {};
        return req.steps.agent(session, req, limit);
    }
    StepOutcome keyboard(const std::string& password) {
        if (!req.steps.keyboard_interactive) {
            StepOutcome r;
            r.kind = StepOutcome::NotOffered;
            return r;
        }
        return req.steps.keyboard_interactive(session, req, req.user, password);
    }
};

Status configured_order(SignIn& s, const std::vector<std::string>& methods) {
    std::vector<std::string> seen;
    for (const auto& m : methods) {
        if (std::find(seen.begin(), seen.end(), m) != seen.end()) continue;
        seen.push_back(m);
        if (m == "publickey") {
            auto r = s.key_files(true, !s.req.identity_files.empty() || s.req.explicit_key);
            if (r.kind == StepOutcome::SignedIn) return {};
            if (r.kind == StepOutcome::Partial || r.kind == StepOutcome::Refused) s.tried.push_back(TriedMethod::Publickey);
            if (r.kind == StepOutcome::Failed) return make_error(r.error, "auth");
        } else if (m == "agent") {
            auto r = s.agent(std::chrono::milliseconds::max());
            if (r.kind == StepOutcome::SignedIn) return {};
            if (r.kind == StepOutcome::Partial || r.kind == StepOutcome::Refused) s.tried.push_back(TriedMethod::Publickey);
        } else if (m == "password") {
            if (s.req.password.empty()) continue;
            auto r = try_password(s.session, s.req.user, s.req.password);
            if (r.kind == PasswordResult::SignedIn) return {};
            if (r.kind == PasswordResult::Error) return make_error(password_failure(r.error), "auth");
            const bool looked_at = offers(r.offered, "password");
            s.offered = std::move(r.offered);
            if (looked_at) s.tried.push_back(TriedMethod::Password);
        } else if (m == "keyboard-interactive") {
            auto r = s.keyboard(has(s.tried, TriedMethod::Password) ? std::string() : s.req.password);
            if (r.kind == StepOutcome::SignedIn) return {};
            if (r.kind == StepOutcome::Refused) s.tried.push_back(r.code);
            if (r.kind == StepOutcome::Failed) return make_error(r.error, "auth");
        }
    }
    return make_error(s.final_failure(), "auth");
}

Status default_order(SignIn& s) {
    const bool report = s.req.explicit_key;
    auto note = [&](const StepOutcome& r) {
        if (r.kind == StepOutcome::Refused) s.tried.push_back(TriedMethod::Publickey);
        if (r.kind == StepOutcome::Partial) s.partial = true;
    };
    auto r = s.key_files(true, report);
    if (r.kind == StepOutcome::SignedIn) return {};
    if (r.kind == StepOutcome::Failed) return make_error(r.error, "auth");
    note(r);
    if (!s.partial && !s.req.explicit_key) {
        auto a = s.agent(std::chrono::milliseconds(200));
        if (a.kind == StepOutcome::SignedIn) return {};
        if (a.kind == StepOutcome::Partial) s.partial = true;
        // Identities the server refused are a refused key, so the ending says
        // so instead of "no identity was available".
        if (a.kind == StepOutcome::Refused) s.tried.push_back(TriedMethod::Publickey);
    }
    if (!s.partial) {
        auto k = s.key_files(false, report);
        if (k.kind == StepOutcome::SignedIn) return {};
        if (k.kind == StepOutcome::Failed) return make_error(k.error, "auth");
        note(k);
    }
    if (s.partial) std::erase(s.tried, TriedMethod::Publickey);

    std::string password = s.req.password;
    struct Wipe {
        std::string& p;
        ~Wipe() { wipe_secret(p); }
    } wipe{password};
    const bool can_prompt = s.req.prompter != nullptr && s.req.prompter->can_prompt();
    // Nobody is asked for a password on a connection the server closed.
    if (auto gone = server_hang_up(s.session)) return make_error(std::move(*gone), std::string(kServerHungUpCode));
    bool skip_password = false;
    if (password.empty()) {
        if (can_prompt && !has(s.tried, TriedMethod::Password)) {
            Result<std::vector<std::string>> answers = [&] {
                OpenDeadline::Pause pause(s.req.deadline);
                return s.req.prompter->ask(fmt::format("Password for {}", s.req.user), "", {{"Password", true}});
            }();
            if (!answers.ok()) return make_error(answers.error().message, "auth");
            if (answers->empty()) return make_error(std::string(kSignInCancelled), "auth");
            password = std::move(answers->front());
            for (auto& a : *answers) wipe_secret(a);
            if (password.empty()) skip_password = true;
        } else {
            skip_password = true;
        }
    }
    if (!skip_password) {
        auto p = try_password(s.session, s.req.user, password);
        if (p.kind == PasswordResult::SignedIn) return {};
        if (p.kind == PasswordResult::Error) return make_error(password_failure(p.error), "auth");
        // A server that takes no password method never looked at this one:
        // keyboard-interactive may still take it.
        if (p.kind == PasswordResult::Refused && offers(p.offered, "password")) s.tried.push_back(TriedMethod::Password);
    }

    // A password the server refused is never answered again to a
    // keyboard-interactive password round: accounts lock after a few failures.
    auto k = s.keyboard(has(s.tried, TriedMethod::Password) ? std::string() : password);
    if (k.kind == StepOutcome::SignedIn) return {};
    if (k.kind == StepOutcome::Refused) s.tried.push_back(k.code);
    if (k.kind == StepOutcome::Failed) {
        // A one-time code or other answer only a person can give, with no
        // one to ask: that is where the sign-in stopped.
        if (!can_prompt && k.code == TriedMethod::KeyboardInteractive)
            return make_error(std::string(kSignInNeedsTerminalText), "auth");
        if (!can_prompt) return make_error(s.final_failure(), "auth");
        if (!password.empty()) return make_error(password_failure(k.error), "auth");
        return make_error(k.error, "auth");
    }
    return make_error(s.final_failure(), "auth");
}

}  // namespace

int run_auth_call(ssh_session session, const std::function<int()>& call) {
    ssh_set_blocking(session, 0);
    int rc = SSH_AUTH_ERROR;
    for (;;) {
        rc = call();
        if (rc != SSH_AUTH_AGAIN) break;
        const int fd = ssh_get_fd(session);
        if (fd < 0 || !ssh_is_connected(session)) {
            rc = SSH_AUTH_ERROR;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0) p.events |= POLLOUT;
        (void)::poll(&p, 1, 250);
    }
    ssh_set_blocking(session, 1);
    return rc;
}

std::optional<std::string> server_hang_up(ssh_session session) {
    if (session == nullptr || ssh_is_connected(session)) return std::nullopt;
    const char* e = ssh_get_error(session);
    std::string text = reword_library_error(e != nullptr ? std::string_view(e) : std::string_view());
    if (!text.starts_with("The server disconnected")) return std::nullopt;
    return text;
}

void wipe_secret(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

PasswordResult try_password(ssh_session session, const std::string& user, const std::string& password) {
    PasswordResult r;
    const int rc = run_auth_call(
        session, [&] { return ssh_userauth_password(session, user.empty() ? nullptr : user.c_str(), password.c_str()); });
    switch (rc) {
        case SSH_AUTH_SUCCESS: r.kind = PasswordResult::SignedIn; break;
        case SSH_AUTH_PARTIAL:
            r.kind = PasswordResult::Partial;
            r.offered = offered_methods(session);
            break;
        case SSH_AUTH_DENIED:
            r.kind = PasswordResult::Refused;
            r.offered = offered_methods(session);
            break;
        default: {
            r.kind = PasswordResult::Error;
            std::string text = ssh_get_error(session);
            r.error = text.empty() ? std::string("the connection failed") : reword_library_error(text);
            break;
        }
    }
    return r;
}

Status authenticate_ssh(ssh_session session, const SignInRequest& request) {
    SignIn s{session, request, {}, {}, false};
    Status st = !trim_unicode(request.auth_methods).empty() ? configured_order(s, parse_auth_methods(request.auth_methods))
                                                           : default_order(s);
    // Whatever step was running when the server hung up, its own words say
    // why the sign-in ended.
    if (!st.ok()) {
        if (auto gone = server_hang_up(session)) return make_error(std::move(*gone), std::string(kServerHungUpCode));
    }
    return st;
}

}  // namespace qv::ssh
