// The host-key check of one SSH connection: the verdict on the server's key
// right after the key exchange, the question to a person when one is due,
// and the save of an automatically accepted key once sign-in succeeded.
//
// Order within one connection: verify_server_host_key (fills at most one of
// refusal, pending question, staged save), ask_host_key_question, sign-in,
// commit_host_key_save. A key a person trusts is written at once; a key
// accepted without asking only after a successful sign-in, so a failed
// sign-in leaves the store as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/connect_request.hpp"
#include "base/result.hpp"
#include "store/store.hpp"
#include "ssh/host_key_policy.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_known.hpp"
#include "ssh/ssh_questions.hpp"

namespace qv::ssh {

inline constexpr std::string_view kHostKeyNotTrustedReason = "host key was not trusted";

struct PendingHostKeyQuestion {
    std::string previous;  // empty for a first-seen key
    std::string keyType;
    std::string sha256;
    std::string md5;  // colon form
    bool changed = false;
    bool operator==(const PendingHostKeyQuestion&) const = default;
};

struct PendingHostKeySave {
    std::string endpoint;
    std::string sha256;
    std::optional<std::filesystem::path> file;  // the profile's own store file
    bool operator==(const PendingHostKeySave&) const = default;
};

// What one connection's check needs to know.
struct HostKeyContext {
    std::string endpoint;                 // resolved host and port, "host:port"
    std::vector<std::string> host_names;  // for the OpenSSH files
    std::uint16_t port = 22;
    std::vector<std::string> pins;        // hostKeys
    std::optional<std::filesystem::path> store_file;  // knownHosts, trimmed, when set
    HostKeyPolicy policy = HostKeyPolicy::Unset;
    bool no_prompt = false;
    std::shared_ptr<const store::ConfigStore> store;
    // The OpenSSH files read, in order; by default ~/.ssh/known_hosts,
    // ~/.ssh/known_hosts2, /etc/ssh/ssh_known_hosts and then store_file.
    std::vector<std::filesystem::path> openssh_files;
};

// The context of `request` for the server at `resolved_host`:`port`.
HostKeyContext host_key_context_for(const ConnectRequest& request, std::string_view resolved_host,
                                    std::uint16_t port, std::shared_ptr<const store::ConfigStore> store);

// Asks the console question; the default runs console_ask_unknown_host_key
// or console_ask_changed_host_key.
using ConsoleHostKeyQuestion = std::function<std::string(std::string_view endpoint, const PendingHostKeyQuestion&)>;

class HostKeyGate {
public:
    explicit HostKeyGate(HostKeyContext context) : ctx_(std::move(context)) {}

    const HostKeyContext& context() const { return ctx_; }

    // Accept (true) or refuse (false); a refusal leaves its text in refusal().
    // A key that needs a person is accepted for now and its question kept.
    bool verify_server_host_key(const SshPublicKey& key);

    void record_host_key_question(PendingHostKeyQuestion question);
    void stage_host_key_save(PendingHostKeySave save);
    // Writes the staged save, if any; a failed write is ignored.
    void commit_host_key_save();

    std::optional<std::string> refusal() const;
    std::optional<PendingHostKeyQuestion> pending_question() const;
    std::optional<PendingHostKeySave> staged_save() const;

    // Asks the pending question, if any, and acts on the answer. On a "no"
    // it calls `disconnect` (the caller sends reason 11, "host key was not
    // trusted") and returns the refusal text.
    Status ask_host_key_question(const QuestionRoute& route, const std::function<void()>& disconnect,
                                 const ConsoleHostKeyQuestion& console = {});

private:
    HostKeyContext ctx_;
    mutable std::mutex refusal_mu_, question_mu_, save_mu_;
    std::optional<std::string> refusal_;
    std::optional<PendingHostKeyQuestion> question_;
    std::optional<PendingHostKeySave> save_;
};

// The gate as the connection's two hooks: the check right after the key
// exchange (a refusal, or a person's "no", disconnects with reason 11 and
// the description "host key was not trusted"; the open deadline stops while
// a person answers), and the save once sign-in succeeded.
struct HostKeyHooks {
    HostKeyVerifier verify;
    std::function<Status()> on_signed_in;
};
HostKeyHooks host_key_hooks(std::shared_ptr<HostKeyGate> gate, QuestionRoute route,
                            ConsoleHostKeyQuestion console = {});

}  // namespace qv::ssh
