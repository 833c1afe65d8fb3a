// The configuration folder's files and the rules for reading and writing them.
#include "store/store.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "records/brand.hpp"
#include "base/json.hpp"
#include "records/json_fields.hpp"
#include "base/text.hpp"
#include "store/vault.hpp"

namespace qv::store {

namespace {

// The sentences the store shows, in one place.
constexpr std::string_view kLogFolderFailed = "Could not create log folder {}: {}";
constexpr std::string_view kBackUpFailed = "Could not back up {}: {}";
constexpr std::string_view kNotOurKnownHosts = "{} is not a Quivenly known-hosts file.";
constexpr std::string_view kPasswordNotRemembered =
    "The password was not remembered: the system keyring is not available.";
constexpr std::string_view kPasswordLeftInFile =
    "A remembered password could not be moved to the system keyring, so it stays in sessions.json as it was. Fix: "
    "make the keyring available or set QUIVENLY_VAULT_KEY, then save again.";

constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kSessionsFile = "sessions.json";
constexpr const char* kAgentPolicyFile = "agent-policy.json";
constexpr const char* kWindowFrameFile = "window-frame.json";
constexpr std::string_view kKeychainScheme = "keychain://";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The most each kind of file may hold; a larger one is refused before it is
// read whole (parsing costs several times a file's size).
constexpr std::size_t kSettingsLimit = kSettingsFileLimit;
constexpr std::size_t kKnownHostsLimit = 4u << 20;  // 4 MiB
constexpr std::size_t kPolicyLimit = 4u << 20;      // 4 MiB
constexpr std::size_t kFrameLimit = 1u << 20;       // 1 MiB
constexpr std::size_t kSessionsLimit = 64u << 20;   // 64 MiB: thousands of sessions

// The limit of a store file by its name.
std::size_t limit_for(const fs::path& path) {
    return path.filename() == "sessions.json" ? kSessionsLimit : kSettingsLimit;
}

// A refused file (not a regular file, too large) is said once per process on
// standard error; the program goes on with its defaults. A file that cannot
// be read for other reasons stays quiet here: its write says why.
void report_refused(const Error& e) {
    if (e.code != "not-regular" && e.code != "too-large") return;
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard lock(mutex);
    if (!said.insert(e.message).second) return;
    std::fprintf(stderr, "%s\n", e.message.c_str());
}

// The bytes of a store file, or none when it is missing, empty or refused.
std::optional<std::string> read_limited(const fs::path& path, platform::Links links, std::size_t limit) {
    auto r = platform::read_store_file(path, links, limit);
    if (!r) {
        report_refused(r.error());
        return std::nullopt;
    }
    return std::move(*r);
}

// Bytes of a store file as the text the reader parses: invalid UTF-8
// replaced, every leading byte-order mark removed.
std::string decode_store_text(std::string_view bytes) {
    std::string text = json::to_valid_utf8(bytes);
    std::size_t skip = 0;
    while (text.compare(skip, kBom.size(), kBom) == 0) skip += kBom.size();
    if (skip > 0) text.erase(0, skip);
    return text;
}

// The reading rule of every store file: a missing, unreadable or empty file
// gives nothing; one that does not parse is copied aside first. `parsed`
// tells the caller the text it came from.
// The store's own files are never read or written through a symbolic link.
constexpr auto kOwnFile = platform::Links::Refuse;

template <class R>
std::optional<R> read_store_record(const fs::path& path, std::size_t limit, std::string* text_out = nullptr) {
    auto bytes = read_limited(path, kOwnFile, limit);
    if (!bytes || bytes->empty()) return std::nullopt;
    std::string text = decode_store_text(*bytes);
    auto r = json::from_text<R>(text);
    if (!r) {
        (void)back_up_unreadable_file(path, *bytes);
        return std::nullopt;
    }
    if (text_out != nullptr) *text_out = std::move(text);
    return std::move(r).value();
}

Status make_folder(const fs::path& folder) { return platform::create_private_dirs(folder); }

// What a file looked like right after this process wrote it. A file whose
// stamp still matches holds our own JSON, so the check for damage before the
// next write can skip parsing it again; any other writer (another process,
// an editor) changes the inode or the size and time.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::mutex g_written_mutex;
std::map<std::string, FileStamp> g_written;  // path -> stamp after our last write

Status write_file(const fs::path& path, std::string_view text, platform::Links links = kOwnFile) {
    Status st = platform::write_file_atomic(path, text, 0600, links);
    auto stamp = st ? stamp_of(path) : std::nullopt;
    std::lock_guard<std::mutex> g(g_written_mutex);
    if (stamp) g_written[path.string()] = *stamp;
    else g_written.erase(path.string());
    return st;
}

// Whether the file is still exactly as this process last wrote it.
bool as_we_wrote_it(const fs::path& path) {
    auto stamp = stamp_of(path);
    std::lock_guard<std::mutex> g(g_written_mutex);
    auto it = g_written.find(path.string());
    return stamp && it != g_written.end() && it->second == *stamp;
}

// back_up_if_unparseable before a write, without re-reading a file that is
// still exactly as this process wrote it.
Status back_up_before_write(const fs::path& path) {
    if (as_we_wrote_it(path)) return {};
    return back_up_if_unparseable(path);
}

std::string_view trimmed(std::string_view s) { return trim_unicode(s); }

// ---- settings internals ---------------------------------------------------

// load_settings without the welcome write-back, for callers that hold the
// lock and write the record themselves.
struct LoadedSettings {
    Settings settings;
    bool needs_welcome_write = false;
};

// The last parse of each settings file, known by its stamp: one command
// reads the settings several times, and parsing is the larger part of that.
struct ParsedSettings {
    FileStamp stamp;
    Settings settings;
    bool has_welcome_key = false;
};
std::mutex g_settings_cache_mutex;
std::map<std::string, ParsedSettings> g_settings_cache;  // by path

// The file's settings as parsed (no rule applied yet), from the cache while
// the file is the version parsed last; none when it is missing or unreadable.
std::optional<ParsedSettings> parsed_settings(const fs::path& path) {
    const auto stamp = stamp_of(path);
    if (stamp) {
        std::lock_guard<std::mutex> g(g_settings_cache_mutex);
        if (auto it = g_settings_cache.find(path.string()); it != g_settings_cache.end() && it->second.stamp == *stamp)
            return it->second;
    }
    std::string text;
    auto parsed = read_store_record<Settings>(path, kSettingsLimit, &text);
    if (!parsed) return std::nullopt;
    ParsedSettings out{stamp.value_or(FileStamp{}), std::move(*parsed),
                       text.find("\"welcomeDone\"") != std::string::npos};
    // Kept only when the file is still the one that was read.
    if (stamp && stamp_of(path) == stamp) {
        std::lock_guard<std::mutex> g(g_settings_cache_mutex);
        g_settings_cache[path.string()] = out;
    }
    return out;
}

LoadedSettings read_settings(const fs::path& folder) {
    LoadedSettings out;
    auto parsed = parsed_settings(folder / kSettingsFile);
    if (parsed) {
        out.settings = std::move(parsed->settings);
        apply_zoom_rule(out.settings);
        // A file from before the welcome step existed does not show it again.
        if (!parsed->has_welcome_key && !out.settings.welcomeDone) {
            out.settings.welcomeDone = true;
            out.needs_welcome_write = true;
        }
    } else {
        apply_zoom_rule(out.settings);
    }
    return out;
}

void apply_env_log_dir(Settings& s) {
    if (auto d = log_dir()) s.logDir = d->string();
}

// write_settings_file after the folder exists and with the file's lock held.
Status write_settings_locked(const fs::path& folder, Settings s) {
    apply_zoom_rule(s);
    const fs::path path = folder / kSettingsFile;
    // The environment's logs folder is for this run only; keep what the file
    // had, or the default.
    if (auto env = log_dir(); env && s.logDir == env->string()) {
        std::string kept;
        if (auto bytes = read_limited(path, kOwnFile, kSettingsLimit); bytes && !bytes->empty()) {
            if (auto current = settings_from_text(decode_store_text(*bytes))) kept = current->logDir;
        }
        s.logDir = (!kept.empty() && kept != env->string()) ? kept : default_log_dir().string();
    }
    if (Status st = make_folder(s.logDir); !st) {
        return make_error(fmt::format(fmt::runtime(kLogFolderFailed), s.logDir, st.error().detail));
    }
    if (Status st = back_up_before_write(path); !st) return st;
    return write_file(path, settings_pretty(s));
}

// Load, change and write "settings.json" under its lock. `change` returns
// false when nothing changed; then nothing is written.
Status update_settings(const fs::path& folder, const std::function<bool(Settings&)>& change) {
    if (Status st = make_folder(folder); !st) return st;
    auto lock = platform::FileLock::acquire(folder / kSettingsFile);
    if (!lock) return lock.take_error();
    Settings s = read_settings(folder).settings;
    apply_env_log_dir(s);
    if (!change(s)) return {};
    return write_settings_locked(folder, std::move(s));
}

// ---- known hosts internals -----------------------------------------------

std::optional<KnownHosts> parse_known_hosts(std::string_view text) {
    auto v = json::parse(text);
    if (!v || !v->is_object()) return std::nullopt;
    KnownHosts out;
    for (const auto& [name, value] : json::members(*v)) {
        if (!value.is_string()) return std::nullopt;
        out.insert_or_assign(name, value.get<std::string>());
    }
    return out;
}

// Another program's file (OpenSSH writes one host per line): something other
// than white space that does not open a JSON object.
bool is_foreign_known_hosts(std::string_view bytes) {
    std::string text = decode_store_text(bytes);
    std::string_view t = trimmed(text);
    return !t.empty() && t.front() != '{';
}

// Reads a known-hosts file for an update or a lookup. The program's own
// file that does not parse, whatever it holds, is damage: copied aside (when
// `back_up_damaged`) and read as empty; it is never read through a link. A
// profile's own file that looks like another program's is an empty map and
// is never copied.
KnownHosts read_known_hosts_file(const fs::path& path, bool back_up_damaged, bool own_file = false) {
    auto bytes = read_limited(path, own_file ? kOwnFile : platform::Links::Follow, kKnownHostsLimit);
    if (!bytes || bytes->empty() || (!own_file && is_foreign_known_hosts(*bytes))) return {};
    auto hosts = parse_known_hosts(decode_store_text(*bytes));
    if (hosts) return std::move(*hosts);
    if (back_up_damaged) (void)back_up_unreadable_file(path, *bytes);
    return {};
}

// The configuration folder's own known_hosts.json: damage there is backed up
// and the file written anew. Any other path (a profile's file, one named by
// QUIVENLY_KNOWN_HOSTS) may be another program's file and is never replaced.
bool is_own_known_hosts(const ConfigStore& store, const fs::path& path) {
    return path == store.dir() / "known_hosts.json";
}

Status remember_in(const ConfigStore& store, const fs::path& path, std::string_view host,
                   std::string_view fingerprint, bool store_file) {
    const bool own = store_file && is_own_known_hosts(store, path);
    // Refuse another program's file before anything is made beside it (the
    // lock file), and again under the lock in case it changed meanwhile.
    // A file a profile or the environment names is the user's to place; the
    // store's own one is never written through a link.
    const platform::Links links = own ? kOwnFile : platform::Links::Follow;
    auto refused = [&]() -> std::optional<Error> {
        // A file the user placed is never moved or replaced when it cannot
        // be read as it is.
        auto read = platform::read_store_file(path, links, kKnownHostsLimit);
        if (!read) return read.error();
        const auto& bytes = *read;
        if (bytes && is_foreign_known_hosts(*bytes)) {
            return make_error(fmt::format(fmt::runtime(kNotOurKnownHosts), path.string()));
        }
        return std::nullopt;
    };
    if (!own) {
        if (auto e = refused()) return std::move(*e);
    }
    std::lock_guard<std::mutex> store_lock(store.lock());
    if (store_file) {
        if (Status st = make_folder(store.dir()); !st) return st;
    }
    if (path.has_parent_path()) {
        if (Status st = make_folder(path.parent_path()); !st) return st;
    }
    auto lock = platform::FileLock::acquire(path);
    if (!lock) return lock.take_error();
    if (!own) {
        if (auto e = refused()) return std::move(*e);
    }
    KnownHosts hosts = read_known_hosts_file(path, /*back_up_damaged=*/true, /*own_file=*/own);
    hosts.insert_or_assign(std::string(host), std::string(fingerprint));
    if (Status st = back_up_before_write(path); !st) return st;
    return write_file(path, known_hosts_text(hosts), links);
}

HostKeyCheck compare_in(const KnownHosts& hosts, std::string_view host, std::string_view fingerprint) {
    auto it = hosts.find(std::string(host));
    if (it == hosts.end()) return {HostKeyCheck::Kind::Unknown, {}, std::string(fingerprint)};
    if (it->second == fingerprint) return {HostKeyCheck::Kind::Same, {}, {}};
    return {HostKeyCheck::Kind::Changed, it->second, std::string(fingerprint)};
}

std::int64_t now_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : ms;
}

// ---- tree walking ----------------------------------------------------------

// A folder's sessions, then each sub-folder, depth first; stops when `f`
// returns true.
bool walk_sessions(const std::vector<SavedSession>& sessions, const std::vector<Folder>& folders,
                   const std::function<bool(const SavedSession&)>& f) {
    for (const auto& s : sessions) {
        if (f(s)) return true;
    }
    for (const auto& folder : folders) {
        if (walk_sessions(folder.sessions, folder.folders, f)) return true;
    }
    return false;
}

// Remembered passwords that the file already holds in clear text (written
// before the keyring was used, or by hand), by keychain entry name.
using StoredPasswords = std::map<std::string, std::string>;

void collect_stored_passwords(const std::vector<SavedSession>& sessions, const std::vector<Folder>& folders,
                              StoredPasswords& out) {
    for (const auto& s : sessions) {
        const ConnectRequest& r = s.request;
        if (r.rememberPassword && trimmed(r.credentialRef).empty() && !r.password.empty())
            out.emplace(remembered_password_name(s), r.password);
    }
    for (const auto& f : folders) collect_stored_passwords(f.sessions, f.folders, out);
}

// QUIVENLY_VAULT_KEY when set, valid UTF-8 and not empty.
std::optional<std::string> vault_key_from_env() {
    const char* v = std::getenv(std::string(kVaultKeyEnv).c_str());
    if (!v || !*v || !json::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

// The vault member of a remembered password: a bare credential name.
std::string vault_name_for(const std::string& keychain_name) {
    std::string out;
    for (char c : keychain_name) {
        char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        out += ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) ? u : '_';
    }
    return out.substr(0, 64);
}

struct SanitizeState {
    platform::Keychain& keychain;
    const fs::path& folder;
    // The passwords the file being replaced holds, asked for only when a
    // password found no other place.
    const std::function<const StoredPasswords&()>& stored;
    bool keychain_failed = false;
    bool dropped = false;  // a new password that had nowhere to go
    bool kept = false;     // a stored one left where it was
};

void sanitize_sessions(std::vector<SavedSession>& sessions, std::vector<Folder>& folders, SanitizeState& st) {
    for (auto& s : sessions) {
        ConnectRequest& r = s.request;
        strip_stored_secrets(r);
        drop_other_protocol_fields(r);
        if (r.password.empty()) continue;
        // A remembered password goes to the keychain, never into the file.
        // After one failure the keychain is not asked again, so a keyring
        // that does not answer costs one time-out per save. Then the vault
        // takes it when its key is set. A password the file already held
        // stays as it was rather than be lost by a save the user did not
        // mean for it; a new one is not written in clear text.
        const std::string name = remembered_password_name(s);
        if (!st.keychain_failed && st.keychain.write_secret(name, r.password)) {
            r.credentialRef = fmt::format("{}{}", kKeychainScheme, name);
        } else {
            st.keychain_failed = true;
            if (auto key = vault_key_from_env();
                key && vault_store_secret(st.folder, vault_name_for(name), r.password, *key).ok()) {
                r.credentialRef = vault_name_for(name);
            } else if (auto it = st.stored().find(name); it != st.stored().end() && it->second == r.password) {
                st.kept = true;
                continue;
            } else {
                st.dropped = true;
            }
        }
        r.password.clear();
        r.rememberPassword = false;
    }
    for (auto& f : folders) sanitize_sessions(f.sessions, f.folders, st);
}

}  // namespace

// ---- folders ---------------------------------------------------------------

platform::FolderNames folder_names() {
    const Brand& b = load_brand();
    return {b.configDirName, b.documentsFolder, b.logsFolder};
}
fs::path config_dir() { return platform::config_dir(folder_names()); }
fs::path default_config_dir() { return platform::default_config_dir(folder_names()); }
fs::path default_log_dir() { return platform::default_log_dir(folder_names()); }
std::optional<fs::path> log_dir() { return platform::log_dir(); }
platform::LogDir resolve_log_dir() { return platform::resolve_log_dir(folder_names()); }

std::shared_ptr<ConfigStore> ensure_settings_file(const fs::path& config_folder, const fs::path& log_folder) {
    (void)make_folder(config_folder);
    std::error_code ec;
    if (!fs::exists(config_folder / kSettingsFile, ec)) {
        Settings fresh;
        fresh.logDir = log_folder.string();
        (void)write_settings_file(config_folder, fresh);
    }
    Settings s = load_settings(config_folder);
    (void)make_folder(s.logDir);
    return std::make_shared<ConfigStore>(config_folder);
}

// ---- settings and sessions -------------------------------------------------

std::optional<Settings> stored_settings(const fs::path& folder) {
    auto parsed = parsed_settings(folder / kSettingsFile);
    if (!parsed) return std::nullopt;
    return std::move(parsed->settings);
}

Settings load_settings(const fs::path& folder) {
    LoadedSettings loaded = read_settings(folder);
    if (loaded.needs_welcome_write) (void)write_settings_file(folder, loaded.settings);
    apply_env_log_dir(loaded.settings);
    return std::move(loaded.settings);
}

Status write_settings_file(const fs::path& folder, const Settings& settings) {
    if (Status st = make_folder(folder); !st) return st;
    auto lock = platform::FileLock::acquire(folder / kSettingsFile);
    if (!lock) return lock.take_error();
    return write_settings_locked(folder, settings);
}

Status change_settings(const fs::path& folder, const std::function<bool(Settings&)>& change) {
    return update_settings(folder, change);
}

SessionTree load_sessions(const fs::path& folder) {
    return read_store_record<SessionTree>(folder / kSessionsFile, kSessionsLimit).value_or(SessionTree{});
}

Result<Notices> write_sessions_file(const fs::path& folder, const SessionTree& tree) {
    return write_sessions_file(folder, tree, *platform::system_keychain());
}

namespace {

Notices sanitize_with(SessionTree& tree, platform::Keychain& keychain, const fs::path& folder,
                      const std::function<const StoredPasswords&()>& stored) {
    SanitizeState st{keychain, folder, stored};
    sanitize_sessions(tree.sessions, tree.folders, st);
    Notices notices;
    if (st.dropped) notices.emplace_back(kPasswordNotRemembered);
    if (st.kept) notices.emplace_back(kPasswordLeftInFile);
    return notices;
}

// Writes the sanitised tree; the caller holds the file's lock.
Result<Notices> write_sessions_locked(const fs::path& path, const SessionTree& tree, platform::Keychain& keychain) {
    SessionTree clean = tree;
    // A file another writer left is read first (a damaged one is copied
    // aside). Our own last write parses as it stands, so it is read only
    // when a password needs what it held: parsing it is most of a save.
    std::optional<SessionTree> before;
    if (!as_we_wrote_it(path)) before = read_store_record<SessionTree>(path, kSessionsLimit).value_or(SessionTree{});
    std::optional<StoredPasswords> stored;
    const std::function<const StoredPasswords&()> lookup = [&]() -> const StoredPasswords& {
        if (!stored) {
            if (!before) before = read_store_record<SessionTree>(path, kSessionsLimit).value_or(SessionTree{});
            stored.emplace();
            collect_stored_passwords(before->sessions, before->folders, *stored);
        }
        return *stored;
    };
    Notices notices = sanitize_with(clean, keychain, path.parent_path(), lookup);
    if (Status st = back_up_before_write(path); !st) return st.take_error();
    if (Status st = write_file(path, json::to_pretty(clean)); !st) return st.take_error();
    return notices;
}

}  // namespace

Result<Notices> write_sessions_file(const fs::path& folder, const SessionTree& tree, platform::Keychain& keychain) {
    if (Status st = make_folder(folder); !st) return st.take_error();
    const fs::path path = folder / kSessionsFile;
    auto lock = platform::FileLock::acquire(path);
    if (!lock) return lock.take_error();
    return write_sessions_locked(path, tree, keychain);
}

Result<Notices> change_sessions(const fs::path& folder, const std::function<void(SessionTree&)>& change) {
    if (Status st = make_folder(folder); !st) return st.take_error();
    const fs::path path = folder / kSessionsFile;
    auto lock = platform::FileLock::acquire(path);
    if (!lock) return lock.take_error();
    SessionTree tree = load_sessions(folder);
    change(tree);
    return write_sessions_locked(path, tree, *platform::system_keychain());
}

Status remember_recent_connection(const fs::path& folder, ConnectRequest r) {
    for (auto field : kSecretFields) (r.*field).clear();
    r.rememberPassword = false;
    r.acceptChangedHostKey = false;
    const bool cli_profile = r.cliMode || r.rawLog || !r.hostKeyPolicy.empty() || !r.logPath.empty();
    drop_other_protocol_fields(r);
    return update_settings(folder, [&](Settings& s) {
        if (cli_profile) {
            r.cliMode = false;
            r.interactiveShell = true;
            r.cliInteractive = false;
            r.hostKeyPolicy.clear();
            r.logPath.clear();
            r.rawLog = false;
            r.logEnabled = s.logEnabledDefault;
        }
        insert_recent(s.recents, std::move(r));
        return true;
    });
}

Status clear_recent_connections(const fs::path& folder) {
    return update_settings(folder, [](Settings& s) {
        s.recents.clear();
        return true;
    });
}

Status remove_settings_list_entry(const fs::path& folder, std::size_t index) {
    return update_settings(folder, [index](Settings& s) {
        if (index >= s.recents.size()) return false;
        s.recents.erase(s.recents.begin() + static_cast<std::ptrdiff_t>(index));
        return true;
    });
}

// ---- profile rules ---------------------------------------------------------

void strip_stored_secrets(ConnectRequest& r) {
    r.keyPassphrase.clear();
    r.consolePassword.clear();
    r.enablePassword.clear();
    r.acceptChangedHostKey = false;
    if (!(r.rememberPassword && trimmed(r.credentialRef).empty())) r.password.clear();
    if (!r.credentialRef.empty()) r.rememberPassword = false;
}

void reset_serial_settings(ConnectRequest& r) {
    const ConnectRequest d;
    r.serialPort.clear();
    r.baud = d.baud;
    r.dataBits = d.dataBits;
    r.parity = d.parity;
    r.stopBits = d.stopBits;
    r.flow = d.flow;
}

void drop_other_protocol_fields(ConnectRequest& r) {
    auto clear_ssh_only = [&] {
        r.keyPath.clear();
        r.keyPassphrase.clear();
        r.hostKeyPolicy.clear();
        r.rememberKeyPassphrase = false;
        r.acceptChangedHostKey = false;
    };
    switch (r.protocol) {
        case Protocol::Ssh:
            reset_serial_settings(r);
            break;
        case Protocol::Telnet:
            reset_serial_settings(r);
            clear_ssh_only();
            break;
        case Protocol::Serial:
            r.host.clear();
            r.port = 0;
            clear_ssh_only();
            break;
    }
}

std::string remembered_password_name(const SavedSession& s) {
    if (!trimmed(s.id).empty()) return fmt::format("session:{}", s.id);
    const ConnectRequest& r = s.request;
    if (r.protocol == Protocol::Serial) return fmt::format("session:{}@{}", r.username, r.serialPort);
    return fmt::format("session:{}@{}:{}", r.username, r.host, r.port);
}

// ---- known hosts ---------------------------------------------------------

fs::path known_hosts_path(const ConfigStore& store) { return platform::known_hosts_path(store.dir()); }

KnownHosts read_known_hosts_json(const ConfigStore& store) {
    const fs::path path = known_hosts_path(store);
    return read_known_hosts_file(path, /*back_up_damaged=*/true, /*own_file=*/is_own_known_hosts(store, path));
}

HostKeyCheck compare_known_host_key(const ConfigStore& store, std::string_view host, std::string_view fingerprint) {
    return compare_in(read_known_hosts_json(store), host, fingerprint);
}

Status remember_host_key(const ConfigStore& store, std::string_view host, std::string_view fingerprint) {
    return remember_in(store, known_hosts_path(store), host, fingerprint, /*store_file=*/true);
}

KnownHosts read_known_hosts_map_file(const fs::path& path) {
    return read_known_hosts_file(path, /*back_up_damaged=*/false);
}

HostKeyCheck compare_known_host_key_in_file(const fs::path& path, std::string_view host,
                                            std::string_view fingerprint) {
    return compare_in(read_known_hosts_map_file(path), host, fingerprint);
}

Status remember_host_key_in_file(const ConfigStore& store, const fs::path& path, std::string_view host,
                                 std::string_view fingerprint) {
    return remember_in(store, path, host, fingerprint, /*store_file=*/false);
}

std::string known_hosts_text(const KnownHosts& hosts) {
    json::Writer w(/*pretty=*/true);
    w.begin_object();
    for (const auto& [host, fingerprint] : hosts) {
        w.key(host);
        w.string(fingerprint);
    }
    w.end_object();
    return w.take();
}

// ---- damaged files -------------------------------------------------------

namespace {

// "<stem>.bad-<ms>" beside `path`, a name not taken yet.
fs::path bad_copy_name(const fs::path& path) {
    std::string stem = path.stem().string();
    if (stem.empty() || !json::is_valid_utf8(stem)) stem = "config";
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // Two different damaged contents within one millisecond must not share a
    // name: the later one takes the next free millisecond.
    std::int64_t ms = now_ms();
    std::error_code ec;
    fs::path target;
    do {
        target = folder / fmt::format("{}.bad-{}", stem, ms++);
    } while (fs::exists(fs::symlink_status(target, ec)));
    return target;
}

Status move_aside(const fs::path& path) {
    std::error_code ec;
    fs::rename(path, bad_copy_name(path), ec);
    if (ec) return make_error(fmt::format(fmt::runtime(kBackUpFailed), path.string(), ec.message()));
    return {};
}

}  // namespace

Status back_up_if_unparseable(const fs::path& path) {
    auto read = platform::read_store_file(path, kOwnFile, limit_for(path));
    if (!read && (read.error().code == "too-large" || read.error().code == "not-regular")) {
        // Too large to read or not a file at all: renamed aside whole, so the
        // write that follows replaces nothing anyone saved.
        return move_aside(path);
    }
    auto bytes = read ? std::move(*read) : std::nullopt;
    // An empty file is what a first write replaces, not damage.
    if (!bytes || bytes->empty()) return {};
    if (json::parse(decode_store_text(*bytes))) return {};
    return back_up_unreadable_file(path, *bytes);
}

Status back_up_unreadable_file(const fs::path& path, std::string_view bytes) {
    std::string stem = path.stem().string();
    if (stem.empty() || !json::is_valid_utf8(stem)) stem = "config";
    const std::string prefix = stem + ".bad-";
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (platform::read_file_bytes(it->path(), kOwnFile) == bytes) return {};
    }
    const fs::path target = bad_copy_name(path);
    if (Status st = write_file(target, bytes); !st) {
        return make_error(fmt::format(fmt::runtime(kBackUpFailed), path.string(), st.error().detail));
    }
    return {};
}

// ---- agent policy and window frame ----------------------------------------

AgentPolicyRead read_agent_policy(const fs::path& folder) {
    const fs::path path = folder / kAgentPolicyFile;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) return {};
    if (fs::is_symlink(status)) return {AgentPolicy{}, platform::link_refused(path).message};
    auto read = platform::read_store_file(path, kOwnFile, kPolicyLimit);
    if (!read) return {AgentPolicy{}, read.error().message};
    auto& bytes = *read;
    if (!bytes) return {AgentPolicy{}, fmt::format("{} could not be read", path.string())};
    if (!json::is_valid_utf8(*bytes)) return {AgentPolicy{}, fmt::format("{} is not UTF-8 text", path.string())};
    std::string_view text = *bytes;
    while (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    auto r = json::from_text<AgentPolicy>(text);
    if (!r) return {AgentPolicy{}, fmt::format("{} is not a valid policy: {}", path.string(), r.error().message)};
    return {std::move(r).value(), std::nullopt};
}

AgentPolicy load_agent_policy(const fs::path& folder) { return read_agent_policy(folder).policy; }

Status write_agent_policy_file(const fs::path& folder, const AgentPolicy& policy) {
    if (Status st = make_folder(folder); !st) return st;
    return write_file(folder / kAgentPolicyFile, json::to_pretty(policy));
}

fs::path window_frame_path() { return platform::app_config_dir(load_brand().bundleId) / kWindowFrameFile; }

std::optional<WindowFrame> read_window_frame_file(const fs::path& path) {
    auto bytes = read_limited(path, platform::Links::Follow, kFrameLimit);
    if (!bytes || !json::is_valid_utf8(*bytes) || bytes->compare(0, kBom.size(), kBom) == 0) return std::nullopt;
    auto r = json::from_text<WindowFrame>(*bytes);
    if (!r) return std::nullopt;
    return std::move(r).value();
}

Status save_window_frame_file(const fs::path& path, const WindowFrame& frame) {
    if (path.has_parent_path()) {
        if (Status st = make_folder(path.parent_path()); !st) return st;
    }
    return write_file(path, json::to_compact(frame));
}

// ---- queries over a tree -------------------------------------------------

std::optional<ConnectRequest> find_session_named(const SessionTree& tree, std::string_view name) {
    std::optional<ConnectRequest> found;
    walk_sessions(tree.sessions, tree.folders, [&](const SavedSession& s) {
        if (!ascii_iequals(s.name, name)) return false;
        found = s.request;
        return true;
    });
    return found;
}

std::vector<ConnectRequest> find_sessions_by_host(const SessionTree& tree, std::string_view host) {
    std::vector<ConnectRequest> out;
    walk_sessions(tree.sessions, tree.folders, [&](const SavedSession& s) {
        if (ascii_iequals(s.request.host, host)) out.push_back(s.request);
        return false;
    });
    return out;
}

bool tree_has_capture_session(const SessionTree& tree) {
    return walk_sessions(tree.sessions, tree.folders, [](const SavedSession& s) {
        return s.request.startCapture && s.request.protocol != Protocol::Serial;
    });
}

}  // namespace qv::store
