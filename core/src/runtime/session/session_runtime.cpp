// The registry of live sessions: entering, addressing, reading, closing and
// ending them.
#include "runtime/session/session_runtime.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "platform/atomic_file.hpp"
#include "store/store.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "records/settings.hpp"
#include "runtime/logs/program_log.hpp"
#include "runtime/serial/serial_console.hpp"
#include "runtime/session/registry_texts.hpp"
#include "sources/ssh_config.hpp"
#include "base/uuid.hpp"

namespace qv::runtime {

namespace {

Error not_open() { return make_error(std::string(texts::kSessionNotOpen)); }
Error already_closed() { return make_error(std::string(texts::kSessionClosed)); }

std::string base64(std::span<const std::uint8_t> bytes) {
    return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

LiveSession::~LiveSession() { wipe_profile_secrets(request); }

std::string_view line_ending(Protocol protocol) { return protocol == Protocol::Telnet ? "\r\n" : "\r"; }

std::string_view protocol_display_name(Protocol protocol) {
    switch (protocol) {
    case Protocol::Telnet: return "Telnet";
    case Protocol::Serial: return "Serial";
    case Protocol::Ssh: break;
    }
    return "SSH";
}

std::string session_title(const ConnectRequest& r) {
    if (r.protocol == Protocol::Serial) return r.serialPort.empty() ? "Serial" : r.serialPort;
    if (!r.host.empty()) return fmt::format("{}:{}", r.host, r.port);
    return r.protocol == Protocol::Telnet ? "Telnet" : "SSH";
}

std::string session_target_label(const ConnectRequest& r) {
    if (r.protocol != Protocol::Ssh || r.host.empty()) return session_title(r);
    const ResolvedSshTarget to = resolve_ssh_config_for_host(r);
    if (to.host == to.alias && to.port == r.port) return session_title(r);
    return fmt::format("{} \u2192 {}:{}", to.alias, to.host, to.port);
}

namespace {

// What one version of "settings.json" gave, known by the file's identity,
// size and change time: asked for on every log line, it is parsed again only
// when another writer (or this process) has replaced or changed it.
struct ParsedSettingsFile {
    struct stat st {};
    std::filesystem::path log_dir;
    std::vector<std::string> agent_write_hosts;
};

bool same_file_version(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

RuntimeSettings read_runtime_settings(const std::filesystem::path& config_dir,
                                      const std::filesystem::path& default_log_dir) {
    static std::mutex cache_mutex;
    static std::map<std::string, ParsedSettingsFile> cache;  // by path
    RuntimeSettings s;
    s.log_dir = default_log_dir;
    const std::filesystem::path path = config_dir / "settings.json";
    struct stat st {};
    const bool present = ::stat(path.c_str(), &st) == 0;
    std::optional<ParsedSettingsFile> parsed;
    if (present) {
        std::lock_guard lock(cache_mutex);
        if (auto it = cache.find(path.string()); it != cache.end() && same_file_version(it->second.st, st))
            parsed = it->second;
    }
    if (present && !parsed) {
        ParsedSettingsFile fresh;
        fresh.st = st;
        // Parsed by the store, once per version of the file for every
        // reader in the process. A file that does not read gives the
        // defaults, so no pre-approved host.
        if (auto settings = store::stored_settings(config_dir)) {
            fresh.log_dir = settings->logDir;
            fresh.agent_write_hosts = std::move(settings->agentWriteHosts);
        }
        std::lock_guard lock(cache_mutex);
        cache[path.string()] = fresh;
        parsed = std::move(fresh);
    }
    if (parsed) {
        if (!parsed->log_dir.empty()) s.log_dir = parsed->log_dir;
        s.agent_write_hosts = std::move(parsed->agent_write_hosts);
    }
    if (const char* env = std::getenv("QUIVENLY_LOG_DIR"); env && *env) s.log_dir = env;
    return s;
}

std::shared_ptr<SessionRuntime> SessionRuntime::runtime_new(RuntimeOptions options) {
    // A first run gets default settings whose logDir is the given logs
    // folder, so every later reader of the settings agrees on it.
    if (!options.config_dir.empty()) (void)store::ensure_settings_file(options.config_dir, options.log_dir);
    return std::make_shared<SessionRuntime>(std::move(options));
}

SessionRuntime::SessionRuntime(RuntimeOptions options)
    : config_dir_(options.config_dir),
      events_(std::move(options.events)),
      settings_(std::move(options.settings)),
      clock_(options.clock ? options.clock : &steady_wait_clock()) {
    if (!settings_) {
        settings_ = [config = options.config_dir, logs = options.log_dir] {
            return read_runtime_settings(config, logs);
        };
    }
}

void SessionRuntime::send_event(RuntimeEvent event) const {
    send_runtime_event(events_, std::move(event));
}

// --- callers of a live session -------------------------------------------

Status SessionRuntime::send_session_command(std::string_view id, SessionCommand command) {
    std::lock_guard lock(live_mutex_);
    auto it = live_sessions_.find(id);
    if (it == live_sessions_.end()) return not_open();
    // The push happens under the map lock so commands keep the order in
    // which their senders took it.
    const bool closes = std::holds_alternative<cmd::Close>(command);
    const bool gives_up = closes || std::holds_alternative<cmd::CancelReconnect>(command);
    if (it->second.closing) return already_closed();
    if (!it->second.commands.send(std::move(command))) return already_closed();
    if (closes) it->second.closing = true;
    // After the push: a connect step cut short finds the command queued.
    if (gives_up && it->second.reconnect_cancel) it->second.reconnect_cancel->store(true);
    return {};
}

Status SessionRuntime::send_session_input(std::string_view id, std::span<const std::uint8_t> bytes) {
    // Counted before it is posted, so the loop can never count it taken first.
    auto output = live_session_output(id);
    if (output) (*output)->note_input_posted(bytes.size());
    auto s = send_session_command(id, cmd::Input{{bytes.begin(), bytes.end()}});
    if (!s && output) (*output)->note_input_taken(bytes.size());
    return s;
}

std::optional<std::uint64_t> SessionRuntime::session_unsent_input(std::string_view id) {
    auto output = live_session_output(id);
    if (!output) return std::nullopt;
    return (*output)->unsent_input();
}

Status SessionRuntime::resize_session(std::string_view id, std::uint16_t cols, std::uint16_t rows) {
    return send_session_command(id, cmd::Resize{cols, rows});
}

Status SessionRuntime::reconnect_session_now(std::string_view id) {
    return send_session_command(id, cmd::ReconnectNow{});
}

Status SessionRuntime::page_wrote_session_output(std::string_view id, std::uint64_t seq) {
    return send_session_command(id, cmd::PageWrote{seq});
}

Status SessionRuntime::cancel_session_reconnect(std::string_view id) {
    return send_session_command(id, cmd::CancelReconnect{});
}

Status SessionRuntime::stop_session_capture(std::string_view id) {
    return send_session_command(id, cmd::StopCapture{});
}

Status SessionRuntime::close_session(std::string_view id) {
    if (auto paste = safe_paste(id)) {
        paste->stop = true;
        paste->control.send(SafePasteHandle::kAbort);
    }
    {
        std::lock_guard lock(agent_lines_mutex_);
        if (auto it = agent_lines_.find(id); it != agent_lines_.end()) agent_lines_.erase(it);
    }
    {
        std::lock_guard lock(preapproved_mutex_);
        if (auto it = preapproved_sessions_.find(id); it != preapproved_sessions_.end())
            preapproved_sessions_.erase(it);
    }
    audit_session_end(id, texts::kDisconnected);
    return send_session_command(id, cmd::Close{});
}

bool SessionRuntime::wait_session_released(std::string_view id, std::chrono::milliseconds max) {
    const auto until = std::chrono::steady_clock::now() + max;
    // Woken as a session leaves the registry, not on a clock.
    std::mutex mutex;
    std::condition_variable left;
    bool rung = false;
    auto watcher = end_watch_.watch([&] {
        {
            std::lock_guard lock(mutex);
            rung = true;
        }
        left.notify_all();
    });
    for (;;) {
        watcher->arm();
        {
            std::lock_guard lock(live_mutex_);
            if (live_sessions_.find(id) == live_sessions_.end()) break;
        }
        std::unique_lock lock(mutex);
        if (!left.wait_until(lock, until, [&] { return rung; })) return false;
        rung = false;
    }
    // The run loop has closed its transport; a serial port may still be
    // closing on a thread of its own.
    return wait_serial_port_released(id, until);
}

Result<OutputRead> SessionRuntime::read_session_output(std::string_view id, std::uint64_t cursor) {
    {
        std::lock_guard lock(live_mutex_);
        if (auto it = live_sessions_.find(id); it != live_sessions_.end())
            return it->second.output->read_from(cursor);
    }
    {
        std::lock_guard lock(ended_mutex_);
        if (auto it = ended_output_.find(id); it != ended_output_.end() && cursor < it->second.total)
            return it->second.read_from(cursor);
    }
    {
        std::lock_guard lock(reasons_mutex_);
        if (auto it = close_reasons_.find(id); it != close_reasons_.end()) return make_error(it->second);
    }
    return not_open();
}

Result<std::uint64_t> SessionRuntime::session_output_end(std::string_view id) {
    std::lock_guard lock(live_mutex_);
    auto it = live_sessions_.find(id);
    if (it == live_sessions_.end()) return not_open();
    return it->second.output->total();
}

Result<std::shared_ptr<OutputBuffer>> SessionRuntime::live_session_output(std::string_view id) {
    std::lock_guard lock(live_mutex_);
    auto it = live_sessions_.find(id);
    if (it == live_sessions_.end()) return not_open();
    return it->second.output;
}

void SessionRuntime::wait_session_output(std::string_view id, std::uint64_t cursor, std::chrono::milliseconds max) {
    std::shared_ptr<OutputBuffer> output;
    {
        std::lock_guard lock(live_mutex_);
        auto it = live_sessions_.find(id);
        if (it == live_sessions_.end()) return;
        output = it->second.output;
    }
    (void)output->wait_past(cursor, max);
}

std::vector<std::pair<std::string, std::uint64_t>> SessionRuntime::session_output_ends() {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    std::lock_guard lock(live_mutex_);
    out.reserve(live_sessions_.size());
    for (const auto& [id, s] : live_sessions_) out.emplace_back(id, s.output->total());
    return out;
}

Result<KeptOutput> SessionRuntime::session_output_kept(std::string_view id) {
    std::lock_guard lock(live_mutex_);
    auto it = live_sessions_.find(id);
    if (it == live_sessions_.end()) return not_open();
    return it->second.output->copy();
}

std::optional<int> SessionRuntime::session_exit_status(std::string_view id) {
    {
        std::lock_guard lock(live_mutex_);
        if (auto it = live_sessions_.find(id); it != live_sessions_.end()) return it->second.output->exit_status();
    }
    std::lock_guard lock(ended_mutex_);
    if (auto it = ended_output_.find(id); it != ended_output_.end()) return it->second.exit_status;
    return std::nullopt;
}

Result<ReplayChunk> SessionRuntime::session_output_text(std::string_view id) {
    auto all = session_output_kept(id);
    if (!all.ok()) return all.take_error();
    return ReplayChunk{base64(all->bytes), all->seq};
}

std::shared_ptr<const SessionSecrets> SessionRuntime::session_secrets(std::string_view id) {
    std::lock_guard lock(live_mutex_);
    auto it = live_sessions_.find(id);
    if (it == live_sessions_.end()) return nullptr;
    return it->second.output->secrets();
}

std::vector<ApiSessionSummary> SessionRuntime::list_live_sessions() {
    std::vector<ApiSessionSummary> rows;
    std::lock_guard lock(live_mutex_);
    rows.reserve(live_sessions_.size());
    for (const auto& [id, s] : live_sessions_) {
        // A serial line has no TCP port; its row leaves the port out.
        const std::uint16_t port = s.request.protocol == Protocol::Serial ? 0 : s.request.port;
        rows.push_back(ApiSessionSummary{id, s.title.empty() ? session_title(s.request) : s.title, s.request.host, port,
                                      s.request.protocol, s.log_path, s.reconnecting,
                                      s.reconnect_attempt, s.reconnect_max, s.reconnect_gave_up});
    }
    return rows;
}

Result<Protocol> SessionRuntime::session_protocol(std::string_view id) {
    std::lock_guard lock(live_mutex_);
    auto it = live_sessions_.find(id);
    if (it == live_sessions_.end()) return not_open();
    return it->second.request.protocol;
}

bool SessionRuntime::session_may_wake(std::string_view id) {
    std::lock_guard lock(live_mutex_);
    auto it = live_sessions_.find(id);
    if (it == live_sessions_.end()) return false;
    const ConnectRequest& r = it->second.request;
    return r.protocol == Protocol::Serial && r.wake && !r.noWake;
}

Result<TargetTexts> SessionRuntime::session_target_texts(std::string_view id) {
    std::lock_guard lock(live_mutex_);
    auto it = live_sessions_.find(id);
    if (it == live_sessions_.end()) return not_open();
    return TargetTexts{it->second.request.host, it->second.request.vendor};
}

std::string SessionRuntime::session_enable_secret(std::string_view id) {
    std::lock_guard lock(live_mutex_);
    auto it = live_sessions_.find(id);
    if (it == live_sessions_.end()) return {};
    return it->second.request.enablePassword;
}

std::optional<std::string> SessionRuntime::session_optional_text(std::string_view id) {
    std::lock_guard lock(live_mutex_);
    auto it = live_sessions_.find(id);
    if (it == live_sessions_.end()) return std::nullopt;
    return it->second.ready_text;
}

void SessionRuntime::replace_session_secret(std::string_view id, std::span<const std::uint8_t> password) {
    SecretBytes fresh(password);
    SecretBytes old;  // wiped when it leaves scope, after the lock
    std::lock_guard lock(live_mutex_);
    auto it = live_sessions_.find(id);
    if (it == live_sessions_.end()) return;  // `fresh` is wiped on return
    // Masked from here on in the trace, the log and what the API serves.
    it->second.output->secrets()->add(
        std::string_view(reinterpret_cast<const char*>(password.data()), password.size()));
    old = std::move(it->second.held_password);
    it->second.held_password = std::move(fresh);
}

// --- the opener and the session task -----------------------------------------

SessionEnds SessionRuntime::enter_live_session(ConnectRequest request) {
    auto [sender, receiver] = make_channel<SessionCommand>();
    auto output = std::make_shared<OutputBuffer>();
    LiveSession entry;
    entry.log_enabled = request.logEnabled;
    entry.request = std::move(request);
    entry.started = std::chrono::steady_clock::now();
    entry.commands = std::move(sender);
    entry.output = output;
    auto reconnect_cancel = std::make_shared<std::atomic<bool>>(false);
    entry.reconnect_cancel = reconnect_cancel;
    std::string id;
    {
        std::lock_guard lock(live_mutex_);
        // 122 random bits make a repeat practically impossible; still never
        // let a new session take over an old one's entry.
        do id = new_uuid_v4();
        while (live_sessions_.contains(id));
        live_sessions_.emplace(id, std::move(entry));
    }
    return SessionEnds{std::move(id), std::move(receiver), std::move(output), std::move(reconnect_cancel)};
}

std::uint64_t SessionRuntime::push_session_output(std::string_view id, OutputBuffer& output,
                                                  std::span<const std::uint8_t> chunk) {
    const std::uint64_t seq = output.append(chunk);
    output_watch_.notify();
    // Without an event channel (headless mode) nobody wants the base64 form.
    if (events_.connected()) send_event(events::Data{std::string(id), base64(chunk), seq});
    return seq;
}

void SessionRuntime::set_ready_text(std::string_view id, std::string text) {
    std::lock_guard lock(live_mutex_);
    auto it = live_sessions_.find(id);
    if (it != live_sessions_.end() && !it->second.ready_text) it->second.ready_text = std::move(text);
}

void SessionRuntime::set_title(std::string_view id, std::string title) {
    std::lock_guard lock(live_mutex_);
    if (auto it = live_sessions_.find(id); it != live_sessions_.end()) it->second.title = std::move(title);
}

void SessionRuntime::set_log_path(std::string_view id, std::string path, bool enabled) {
    std::lock_guard lock(live_mutex_);
    if (auto it = live_sessions_.find(id); it != live_sessions_.end()) {
        it->second.log_path = std::move(path);
        it->second.log_enabled = enabled;
    }
}

void SessionRuntime::record_close_reason(std::string_view id, std::string reason) {
    std::lock_guard lock(reasons_mutex_);
    close_reasons_.insert_or_assign(std::string(id), std::move(reason));
}

void SessionRuntime::audit_session_end(std::string_view id, std::string_view reason) {
    ConnectRequest request;
    std::int64_t seconds = 0;
    {
        std::lock_guard lock(live_mutex_);
        auto it = live_sessions_.find(id);
        if (it == live_sessions_.end() || it->second.audited) return;
        it->second.held_password.wipe();
        it->second.audited = true;
        seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                   it->second.started)
                      .count();
        request = it->second.request;
    }
    const std::string& where = request.protocol == Protocol::Serial ? request.serialPort : request.host;
    const std::string line = fmt::format("disconnect {} {} port={} duration={}s {}", protocol_display_name(request.protocol),
                                         log_file_stem(where), request.port, seconds, reason);
    const auto secrets = secret_texts(request);
    write_masked_log_line(settings().log_dir, line, secrets);
    wipe_profile_secrets(request);
}

void SessionRuntime::set_reconnect_state(std::string_view id, std::uint32_t attempt, std::uint32_t max,
                                         std::string_view phase) {
    {
        std::lock_guard lock(live_mutex_);
        if (auto it = live_sessions_.find(id); it != live_sessions_.end()) {
            LiveSession& s = it->second;
            s.reconnect_attempt = attempt;
            s.reconnect_max = max;
            s.reconnecting = phase == "reconnecting";
            s.reconnect_gave_up = phase == "gaveUp";
        }
    }
    events::Link link = phase == "gaveUp"     ? link_gave_up(std::string(id), attempt, max)
                        : phase == "restored" ? link_restored(std::string(id), attempt, max)
                                              : link_reconnecting(std::string(id), attempt, max);
    link.phase = std::string(phase);
    send_event(std::move(link));
}

void SessionRuntime::move_output_to_ended(std::string_view id, bool keep) {
    // The kept copy is stored before the live entry goes, so a reader always
    // finds the output in one map or the other, never in neither.
    decltype(std::declval<LiveSession&>().output) buffer;
    {
        std::lock_guard lock(live_mutex_);
        auto it = live_sessions_.find(id);
        if (it == live_sessions_.end()) return;
        buffer = it->second.output;
    }
    if (keep) {
        KeptOutput kept = buffer->copy();
        std::vector<KeptOutput> dropped;  // freed after the lock
        std::lock_guard lock(ended_mutex_);
        if (ended_output_.find(id) != ended_output_.end())
            std::erase(ended_order_, id);
        ended_output_.insert_or_assign(std::string(id), std::move(kept));
        ended_order_.emplace_back(id);
        while (ended_order_.size() > kKeptEnded) {
            if (auto old = ended_output_.find(ended_order_.front()); old != ended_output_.end()) {
                dropped.push_back(std::move(old->second));
                ended_output_.erase(old);
            }
            ended_order_.pop_front();
        }
    }
    std::optional<LiveSession> entry;
    {
        std::lock_guard lock(live_mutex_);
        auto it = live_sessions_.find(id);
        if (it == live_sessions_.end()) return;
        entry.emplace(std::move(it->second));
        live_sessions_.erase(it);
    }
    end_watch_.notify();
    // `entry` goes here, with its command sender, its output buffer unless a
    // reader still holds it, and its wiped secrets.
}

// --- safe paste and stop switches ----------------------------------------------

void SessionRuntime::put_safe_paste(std::string_view id, std::shared_ptr<SafePasteHandle> handle) {
    std::lock_guard lock(pastes_mutex_);
    safe_pastes_.insert_or_assign(std::string(id), std::move(handle));
}

bool SessionRuntime::put_safe_paste_if_idle(std::string_view id, std::shared_ptr<SafePasteHandle> handle) {
    std::lock_guard lock(pastes_mutex_);
    if (auto it = safe_pastes_.find(id); it != safe_pastes_.end() && it->second->running) return false;
    safe_pastes_.insert_or_assign(std::string(id), std::move(handle));
    return true;
}

Result<bool> SessionRuntime::session_types_own_login(std::string_view id) {
    std::lock_guard lock(live_mutex_);
    auto it = live_sessions_.find(id);
    if (it == live_sessions_.end()) return not_open();
    // The same test as autologin's, without copying a secret out.
    const ConnectRequest& r = it->second.request;
    if (r.protocol != Protocol::Telnet && r.protocol != Protocol::Serial) return false;
    const auto blank = [](const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; };
    return !blank(r.username) || !r.password.empty() || !blank(r.consoleUser);
}

std::shared_ptr<SafePasteHandle> SessionRuntime::safe_paste(std::string_view id) {
    std::lock_guard lock(pastes_mutex_);
    auto it = safe_pastes_.find(id);
    return it == safe_pastes_.end() ? nullptr : it->second;
}

std::shared_ptr<std::atomic<bool>> SessionRuntime::stop_flag(std::string_view key) {
    std::lock_guard lock(stop_mutex_);
    auto it = stop_flags_.find(key);
    if (it == stop_flags_.end())
        it = stop_flags_.emplace(std::string(key), std::make_shared<std::atomic<bool>>(false)).first;
    return it->second;
}

void SessionRuntime::drop_stop_flag(std::string_view key) {
    std::lock_guard lock(stop_mutex_);
    if (auto it = stop_flags_.find(key); it != stop_flags_.end()) stop_flags_.erase(it);
}

}  // namespace qv::runtime
