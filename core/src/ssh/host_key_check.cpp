// One connection's host-key check.
#include "ssh/host_key_check.hpp"

#include <exception>
#include <thread>

#include "base/text.hpp"

namespace qv::ssh {

namespace fs = std::filesystem;

HostKeyContext host_key_context_for(const ConnectRequest& request, std::string_view resolved_host,
                                    std::uint16_t port, std::shared_ptr<const store::ConfigStore> store) {
    HostKeyContext c;
    std::string_view host = trim_unicode(resolved_host);
    if (host.empty()) host = trim_unicode(request.host);
    c.endpoint = std::string(host) + ":" + std::to_string(port);
    c.host_names = host_names_for_lookup(request.host, resolved_host);
    c.port = port;
    c.pins = request.hostKeys;
    if (auto f = trim_unicode(request.knownHosts); !f.empty()) c.store_file = fs::path(std::string(f));
    c.policy = host_key_policy_of(request);
    c.no_prompt = host_key_no_prompt(request);
    c.store = std::move(store);
    c.openssh_files = default_known_hosts_files();
    if (c.store_file) c.openssh_files.push_back(*c.store_file);
    return c;
}

bool HostKeyGate::verify_server_host_key(const SshPublicKey& key) {
    const std::string sha256 = fingerprint_sha256_text(key);
    const std::string md5 = fingerprint_md5_text(key);
    const std::string md5_colons = md5_colon_form(md5);
    auto refuse = [&](std::string message) {
        std::lock_guard lock(refusal_mu_);
        refusal_ = std::move(message);
        return false;
    };

    // Pins alone decide: neither store is consulted.
    if (!ctx_.pins.empty()) {
        auto v = check_pinned_host_keys(ctx_.endpoint, sha256, md5, ctx_.pins);
        return v.kind == HostKeyVerdict::Kind::Accept ? true : refuse(std::move(v.message));
    }

    store::HostKeyCheck stored;
    if (ctx_.store_file) {
        stored = store::compare_known_host_key_in_file(*ctx_.store_file, ctx_.endpoint, sha256);
    } else if (ctx_.store) {
        stored = store::compare_known_host_key(*ctx_.store, ctx_.endpoint, sha256);
    }
    const OpenSshLookup openssh = load_known_hosts_from(ctx_.openssh_files, ctx_.host_names, ctx_.port, key);

    auto v = decide_host_key(ctx_.endpoint, sha256, stored, openssh, ctx_.policy);
    switch (v.kind) {
    case HostKeyVerdict::Kind::Accept:
        if (v.save) stage_host_key_save({ctx_.endpoint, sha256, ctx_.store_file});
        return true;
    case HostKeyVerdict::Kind::AskFirstSeen:
        if (ctx_.no_prompt) return refuse(unknown_host_key_refusal(ctx_.endpoint, sha256));
        record_host_key_question({"", key.algorithm(), sha256, md5_colons, false});
        return true;
    case HostKeyVerdict::Kind::AskChanged:
        if (ctx_.no_prompt) return refuse(changed_host_key_no_prompt_refusal(ctx_.endpoint, v.previous, sha256));
        record_host_key_question({v.previous, key.algorithm(), sha256, md5_colons, true});
        return true;
    case HostKeyVerdict::Kind::Refuse: break;
    }
    return refuse(std::move(v.message));
}

void HostKeyGate::record_host_key_question(PendingHostKeyQuestion question) {
    std::lock_guard lock(question_mu_);
    question_ = std::move(question);
}

void HostKeyGate::stage_host_key_save(PendingHostKeySave save) {
    std::lock_guard lock(save_mu_);
    save_ = std::move(save);
}

void HostKeyGate::commit_host_key_save() {
    std::optional<PendingHostKeySave> save;
    {
        std::lock_guard lock(save_mu_);
        save = std::exchange(save_, std::nullopt);
    }
    if (!save || !ctx_.store) return;
    // The connection goes on whether or not the store could be written.
    if (save->file) {
        (void)store::remember_host_key_in_file(*ctx_.store, *save->file, save->endpoint, save->sha256);
    } else {
        (void)store::remember_host_key(*ctx_.store, save->endpoint, save->sha256);
    }
}

std::optional<std::string> HostKeyGate::refusal() const {
    std::lock_guard lock(refusal_mu_);
    return refusal_;
}

std::optional<PendingHostKeyQuestion> HostKeyGate::pending_question() const {
    std::lock_guard lock(question_mu_);
    return question_;
}

std::optional<PendingHostKeySave> HostKeyGate::staged_save() const {
    std::lock_guard lock(save_mu_);
    return save_;
}

Status HostKeyGate::ask_host_key_question(const QuestionRoute& route, const std::function<void()>& disconnect,
                                          const ConsoleHostKeyQuestion& console) {
    std::optional<PendingHostKeyQuestion> q;
    {
        std::lock_guard lock(question_mu_);
        q = std::exchange(question_, std::nullopt);
    }
    if (!q) return {};

    std::string decision = "cancel";
    if (ctx_.policy == HostKeyPolicy::Unset) {
        events::HostKeyPrompt e;
        e.kind = q->changed ? "changed" : "first";
        e.endpoint = ctx_.endpoint;
        e.keyType = q->keyType;
        e.sha256 = q->sha256;
        e.md5 = q->md5;
        e.previous = q->previous;
        decision = ask_host_key_in_window(route, std::move(e));
    } else {
        // On a worker of its own, so the person's typing holds no runtime
        // thread; a worker that fails counts as cancelled.
        ConsoleHostKeyQuestion ask = console;
        if (!ask) {
            ask = [](std::string_view endpoint, const PendingHostKeyQuestion& p) {
                return p.changed ? console_ask_changed_host_key(endpoint, p.keyType, p.sha256, p.md5, p.previous)
                                 : console_ask_unknown_host_key(endpoint, p.keyType, p.sha256, p.md5);
            };
        }
        std::thread worker([&] {
            try {
                decision = ask(ctx_.endpoint, *q);
            } catch (...) {
                decision = "cancel";
            }
        });
        worker.join();
    }

    if (!q->changed && decision == "once") return {};
    if ((!q->changed && decision == "trust") || (q->changed && decision == "replace")) {
        stage_host_key_save({ctx_.endpoint, q->sha256, ctx_.store_file});
        commit_host_key_save();
        return {};
    }
    if (disconnect) disconnect();
    if (q->changed) return make_error(changed_host_key_not_replaced(ctx_.endpoint, q->sha256, q->previous), "hostkey");
    return make_error(first_seen_host_key_not_trusted(ctx_.endpoint, q->keyType, q->sha256, q->md5), "hostkey");
}

HostKeyHooks host_key_hooks(std::shared_ptr<HostKeyGate> gate, QuestionRoute route, ConsoleHostKeyQuestion console) {
    HostKeyHooks h;
    h.verify = [gate, route = std::move(route), console = std::move(console)](const HostKeyView& view,
                                                                              OpenDeadline& deadline) -> Status {
        auto disconnect = [&] {
            if (view.disconnect) view.disconnect(kHostKeyNotTrustedReason);
        };
        auto key = SshPublicKey::from_blob(view.blob);
        if (!key) {
            disconnect();
            return make_error("The server at " + gate->context().endpoint + " sent no usable host key.", "hostkey");
        }
        if (!gate->verify_server_host_key(*key)) {
            disconnect();
            return make_error(gate->refusal().value_or(std::string()), "hostkey");
        }
        OpenDeadline::Pause person_answers(&deadline);
        return gate->ask_host_key_question(route, disconnect, console);
    };
    h.on_signed_in = [gate]() -> Status {
        gate->commit_host_key_save();
        return {};
    };
    return h;
}

}  // namespace qv::ssh
