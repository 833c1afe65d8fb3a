// The configuration folder and its files: settings, the saved-session tree,
// the program's known hosts, the agent policy and the window frame; where the
// folders are; the back-up copy of a damaged file; and the rules that keep
// secrets out of what is written.
//
// Every write goes through a temporary file renamed over the target, so a
// crash or a full disk leaves the old file or the new one whole. Every
// read-modify-write holds the file's lock (a mutex in this process and an
// flock() on "<name>.lock" beside it), so the window and a command-line run
// working at once lose nothing. The folder is made 0700, each file 0600.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dirs.hpp"
#include "platform/keychain.hpp"
#include "records/config_records.hpp"
#include "records/connect_request.hpp"
#include "base/result.hpp"
#include "records/session_tree.hpp"
#include "records/settings.hpp"

namespace qv::store {

namespace fs = std::filesystem;

// ---- folders ---------------------------------------------------------------

// The brand's folder names.
platform::FolderNames folder_names();
fs::path config_dir();
fs::path default_config_dir();
fs::path default_log_dir();
std::optional<fs::path> log_dir();
platform::LogDir resolve_log_dir();

// ---- the store handle ------------------------------------------------------

// The configuration folder and the store lock, shared by everyone who works
// on one folder. The store lock is held by the known-hosts writers.
class ConfigStore {
public:
    explicit ConfigStore(fs::path dir) : dir_(std::move(dir)) {}
    const fs::path& dir() const { return dir_; }
    std::mutex& lock() const { return lock_; }

private:
    fs::path dir_;
    mutable std::mutex lock_;
};

// First run: makes the folder, writes default settings (logDir = `log_folder`)
// when there are none, loads them once (which applies the back-up and welcome
// rules) and makes the logs folder they name. Failures show later, when a
// file is written.
std::shared_ptr<ConfigStore> ensure_settings_file(const fs::path& config_folder, const fs::path& log_folder);

// ---- settings and sessions -------------------------------------------------

// The most "settings.json" may hold; a larger file is refused unread
// (parsing costs several times a file's size).
inline constexpr std::size_t kSettingsFileLimit = 4u << 20;  // 4 MiB

Settings load_settings(const fs::path& folder);
// The settings exactly as the file holds them (no welcome write, no
// environment folder); none when it is missing or does not read. Parsed
// once per version of the file and shared with load_settings.
std::optional<Settings> stored_settings(const fs::path& folder);
Status write_settings_file(const fs::path& folder, const Settings& settings);
// Loads, changes and writes "settings.json" under its lock, so a change made
// meanwhile by another writer is kept. `change` returns false when it
// changed nothing; then nothing is written.
Status change_settings(const fs::path& folder, const std::function<bool(Settings&)>& change);

SessionTree load_sessions(const fs::path& folder);

// Sentences for the person about what a save did beside writing, such as a
// password that could not be remembered.
using Notices = std::vector<std::string>;

// Sanitises the tree (secrets out, other protocols' fields reset, remembered
// passwords moved into the keychain) and writes it. A password whose keychain
// write fails is dropped, never written, and a notice says so.
Result<Notices> write_sessions_file(const fs::path& folder, const SessionTree& tree);
Result<Notices> write_sessions_file(const fs::path& folder, const SessionTree& tree, platform::Keychain& keychain);

// Loads "sessions.json", changes it and writes it back under its lock, so
// sessions another writer saved meanwhile are kept.
Result<Notices> change_sessions(const fs::path& folder, const std::function<void(SessionTree&)>& change);

Status remember_recent_connection(const fs::path& folder, ConnectRequest request);
Status clear_recent_connections(const fs::path& folder);
Status remove_settings_list_entry(const fs::path& folder, std::size_t index);

// ---- the rules applied to a profile before it is stored ----------------------

// Empties every secret a file must not hold; see write_sessions_file for the
// remembered password.
void strip_stored_secrets(ConnectRequest& request);
void reset_serial_settings(ConnectRequest& request);
void drop_other_protocol_fields(ConnectRequest& request);
// The keychain entry name of a saved session's remembered password.
std::string remembered_password_name(const SavedSession& session);

// ---- known hosts ---------------------------------------------------------

// Host identity text -> "SHA256:" and unpadded Base64.
using KnownHosts = std::map<std::string, std::string>;

struct HostKeyCheck {
    enum class Kind { Unknown, Same, Changed };
    Kind kind = Kind::Unknown;
    std::string stored;   // Changed
    std::string offered;  // Unknown, Changed

    bool operator==(const HostKeyCheck&) const = default;
};

fs::path known_hosts_path(const ConfigStore& store);
KnownHosts read_known_hosts_json(const ConfigStore& store);
HostKeyCheck compare_known_host_key(const ConfigStore& store, std::string_view host, std::string_view fingerprint);
Status remember_host_key(const ConfigStore& store, std::string_view host, std::string_view fingerprint);

// A profile's own known-hosts file (`knownHosts`). A file that is not ours
// (OpenSSH's line format) reads as empty and is never written.
KnownHosts read_known_hosts_map_file(const fs::path& path);
HostKeyCheck compare_known_host_key_in_file(const fs::path& path, std::string_view host, std::string_view fingerprint);
Status remember_host_key_in_file(const ConfigStore& store, const fs::path& path, std::string_view host,
                                 std::string_view fingerprint);

// The written form: members sorted by name, one per line.
std::string known_hosts_text(const KnownHosts& hosts);

// ---- damaged files -------------------------------------------------------

// Copies `path` aside when it holds something that is not JSON.
Status back_up_if_unparseable(const fs::path& path);
// Keeps `bytes` as "<stem>.bad-<ms since 1970>" beside `path`, unless a copy
// with the same bytes is already there.
Status back_up_unreadable_file(const fs::path& path, std::string_view bytes);

// ---- agent policy and window frame ----------------------------------------

// "agent-policy.json" in `folder`, read as every store file is (a leading
// byte-order mark skipped). `problem` is set, with the policy left at its
// default, when the file is there but cannot be read or is not a valid
// policy: callers must then treat every command as held, never as allowed.
struct AgentPolicyRead {
    AgentPolicy policy;
    std::optional<std::string> problem;
};
AgentPolicyRead read_agent_policy(const fs::path& folder);
// The policy alone; a damaged file gives the default.
AgentPolicy load_agent_policy(const fs::path& folder);
Status write_agent_policy_file(const fs::path& folder, const AgentPolicy& policy);

// "window-frame.json" in the window shell's own folder.
fs::path window_frame_path();
std::optional<WindowFrame> read_window_frame_file(const fs::path& path);
Status save_window_frame_file(const fs::path& path, const WindowFrame& frame);

// ---- queries over a tree -------------------------------------------------

std::optional<ConnectRequest> find_session_named(const SessionTree& tree, std::string_view name);
std::vector<ConnectRequest> find_sessions_by_host(const SessionTree& tree, std::string_view host);
bool tree_has_capture_session(const SessionTree& tree);

}  // namespace qv::store
