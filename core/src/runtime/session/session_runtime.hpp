// SessionRuntime: the one shared registry through which every face of the
// program reaches live sessions, their output, their prompts and approvals.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/connect_request.hpp"
#include "base/result.hpp"
#include "records/runtime_event.hpp"
#include "records/session_records.hpp"
#include "base/keyed_map.hpp"
#include "runtime/session/approval_queue.hpp"
#include "runtime/session/output_buffer.hpp"
#include "runtime/session/output_watch.hpp"
#include "runtime/logs/secret_bytes.hpp"
#include "runtime/session/session_command.hpp"
#include "base/wait_clock.hpp"
#include "ssh/sign_in_prompts.hpp"

namespace qv::runtime {

// The settings the registry reads afresh at each use.
struct RuntimeSettings {
    std::filesystem::path log_dir;
    std::vector<std::string> agent_write_hosts;
};
using SettingsReader = std::function<RuntimeSettings()>;

// Reads logDir and agentWriteHosts from settings.json in `config_dir`
// (byte-order mark skipped; a missing or unreadable file gives no hosts).
// QUIVENLY_LOG_DIR, then the file's logDir, then `default_log_dir` name the
// logs folder.
RuntimeSettings read_runtime_settings(const std::filesystem::path& config_dir,
                                      const std::filesystem::path& default_log_dir);

struct RuntimeOptions {
    std::filesystem::path config_dir;
    std::filesystem::path log_dir;
    EventSender events;
    SettingsReader settings;               // empty: read_runtime_settings on the two folders
    const WaitClock* clock = nullptr;      // empty: the machine's monotonic clock
};

// The entry of one live session.
struct LiveSession {
    ConnectRequest request;
    SecretBytes held_password;
    std::string log_path;
    std::string title;                     // the target label; empty: session_title of the request
    std::optional<std::string> ready_text;
    std::chrono::steady_clock::time_point started;
    CommandSender commands;
    std::shared_ptr<OutputBuffer> output;
    // Raised by Close and CancelReconnect so a reconnect that is connecting
    // right now stops at once; the task lowers it when a reconnect begins.
    std::shared_ptr<std::atomic<bool>> reconnect_cancel;
    std::uint32_t reconnect_attempt = 0;
    std::uint32_t reconnect_max = 0;
    bool audited = false;
    bool reconnecting = false;
    bool reconnect_gave_up = false;
    bool log_enabled = true;
    // A Close is queued: the task ends at it, so later commands would be
    // dropped unseen and are refused as closed instead.
    bool closing = false;

    LiveSession() = default;
    LiveSession(LiveSession&&) = default;
    LiveSession& operator=(LiveSession&&) = default;
    ~LiveSession();                        // wipes the secrets of the request copy
};

struct TargetTexts {
    std::string host;
    std::string vendor;
};

// What the registry hands the task of a new session: its id, the receiving
// end of its commands and its output buffer.
struct SessionEnds {
    std::string id;
    CommandReceiver commands;
    std::shared_ptr<OutputBuffer> output;
    std::shared_ptr<std::atomic<bool>> reconnect_cancel;
};

// A running or finished safe paste, as far as closing its session needs it.
struct SafePasteWatch;
struct SafePasteHandle {
    static constexpr std::uint8_t kResume = 0;
    static constexpr std::uint8_t kSkipLine = 1;
    static constexpr std::uint8_t kAbort = 2;
    std::atomic<bool> stop{false};     // abort, read before every write
    std::atomic<bool> running{true};   // cleared when the paste's task ends
    Sender<std::uint8_t> control;
    std::shared_ptr<SafePasteWatch> watch;  // the latest report
};

// Busy: the line of questions was full, so nobody was asked.
enum class ApprovalOutcome { Approved, Denied, TimedOut, NoTerminal, Busy };
// How long one agent write waits for a person, from when its question is
// shown, before it counts as refused. Callers that wait on such a write (the
// MCP server) wait at least this long per write, so they hear the real answer.
inline constexpr std::chrono::seconds kApprovalWait{60};

// The text for the line ending callers append to typed lines.
std::string_view line_ending(Protocol protocol);
// "SSH", "Telnet" or "Serial".
std::string_view protocol_display_name(Protocol protocol);
// The display title of a session.
std::string session_title(const ConnectRequest& request);
// What a session shows as its target: the title, and for SSH the alias with
// where the OpenSSH client configuration sends it ("alias → host:port")
// when the host or port differ from the profile's.
std::string session_target_label(const ConnectRequest& request);

class SessionRuntime : public std::enable_shared_from_this<SessionRuntime> {
public:
    static std::shared_ptr<SessionRuntime> runtime_new(RuntimeOptions options);

    explicit SessionRuntime(RuntimeOptions options);
    SessionRuntime(const SessionRuntime&) = delete;
    SessionRuntime& operator=(const SessionRuntime&) = delete;

    // --- callers of a live session -------------------------------------
    Status send_session_command(std::string_view id, SessionCommand command);
    Status send_session_input(std::string_view id, std::span<const std::uint8_t> bytes);
    Status resize_session(std::string_view id, std::uint16_t cols, std::uint16_t rows);
    Status reconnect_session_now(std::string_view id);
    // The window's page has written the session's output through chunk `seq`.
    Status page_wrote_session_output(std::string_view id, std::uint64_t seq);
    Status cancel_session_reconnect(std::string_view id);
    Status stop_session_capture(std::string_view id);
    Status close_session(std::string_view id);
    // After a close: waits until the session has left the registry and its
    // device is released (a serial port can be opened again), at most `max`;
    // false when `max` passed first.
    bool wait_session_released(std::string_view id, std::chrono::milliseconds max);

    Result<OutputRead> read_session_output(std::string_view id, std::uint64_t cursor);
    Result<std::uint64_t> session_output_end(std::string_view id);
    // Bytes of input handed to the live session that have not gone out yet
    // (in its command queue or its transport); none when it is not live.
    std::optional<std::uint64_t> session_unsent_input(std::string_view id);
    // The live session's output buffer itself, for a reader that taps it.
    Result<std::shared_ptr<OutputBuffer>> live_session_output(std::string_view id);
    // Waits up to `max` for output past `cursor`; at once for an id that is
    // not live (its next read answers why).
    void wait_session_output(std::string_view id, std::uint64_t cursor, std::chrono::milliseconds max);
    std::vector<std::pair<std::string, std::uint64_t>> session_output_ends();
    Result<ReplayChunk> session_output_text(std::string_view id);
    // The kept output as it stands, without the base64 of the page's form.
    Result<KeptOutput> session_output_kept(std::string_view id);
    // The exit status the session's remote shell ended with, live or kept;
    // none while it runs, for other protocols, or when it gave none.
    std::optional<int> session_exit_status(std::string_view id);
    // The live session's secrets (masked for readers outside it), or null.
    std::shared_ptr<const SessionSecrets> session_secrets(std::string_view id);
    std::vector<ApiSessionSummary> list_live_sessions();
    Result<Protocol> session_protocol(std::string_view id);
    Result<TargetTexts> session_target_texts(std::string_view id);
    // The enable secret the session was opened with; empty when none.
    std::string session_enable_secret(std::string_view id);
    // A serial session whose profile allows waking the line (--wake, or the
    // saved session's wake, and no --no-wake): the same rule under which the
    // session itself may press Enter.
    bool session_may_wake(std::string_view id);
    std::optional<std::string> session_optional_text(std::string_view id);
    // Fills `options.host` and `options.vendor` where they are empty.
    template <class Options>
    void fill_request_from_session(std::string_view id, Options& options) {
        auto t = session_target_texts(id);
        if (!t) return;
        if (options.host.empty()) options.host = t->host;
        if (options.vendor.empty()) options.vendor = t->vendor;
    }
    void replace_session_secret(std::string_view id, std::span<const std::uint8_t> password);

    // --- the opener and the session task --------------------------------
    // Makes the id, the command channel and the output buffer and enters the
    // live session; the caller starts the task with the returned ends.
    SessionEnds enter_live_session(ConnectRequest request);
    // Appends a chunk to the session's buffer, wakes the watchers of output,
    // then sends its "data" event.
    std::uint64_t push_session_output(std::string_view id, OutputBuffer& output,
                                      std::span<const std::uint8_t> chunk);
    void set_ready_text(std::string_view id, std::string text);
    void set_log_path(std::string_view id, std::string path, bool enabled);
    void set_title(std::string_view id, std::string title);
    void record_close_reason(std::string_view id, std::string reason);
    void audit_session_end(std::string_view id, std::string_view reason);
    void set_reconnect_state(std::string_view id, std::uint32_t attempt, std::uint32_t max,
                             std::string_view phase);
    // Ends the entry. With `keep` its output stays readable after the end,
    // for the newest kKeptEnded sessions kept so; without it (a close the
    // user asked for) the output goes with the entry.
    void move_output_to_ended(std::string_view id, bool keep = true);
    static constexpr std::size_t kKeptEnded = 16;

    // --- sign-in prompts, approvals, pre-approval, agent lines ----------
    const std::shared_ptr<ssh::SignInPrompts>& sign_in_prompts() const { return sign_in_prompts_; }
    Status answer_sign_in_prompt(std::string_view prompt_id, ssh::SignInAnswers answers);
    std::pair<std::string, OneShotReceiver<bool>> register_write_approval();
    void remove_write_approval(std::string_view approval_id);
    // The approval still waits for a person's answer.
    bool write_approval_open(std::string_view approval_id);
    Status answer_approval_request(std::string_view approval_id, bool allow);
    void add_preapproved_session(std::string_view id);
    bool agent_write_preapproved(std::string_view id, std::string_view host);
    Result<std::string> take_complete_agent_lines(std::string_view id, std::span<const std::uint8_t> bytes);
    // True while the live session's screen ends at a password prompt: what is
    // typed now is the answer, shown nowhere as it was typed.
    bool session_at_password_prompt(std::string_view id);
    // `secret_input`: the command is already the stand-in of an answer to a
    // password prompt and is written as it stands.
    void log_agent_write_outcome(std::string_view outcome, std::string_view id, std::string_view host,
                                 std::string_view vendor, std::string_view command, bool secret_input = false);

    // The write-approval wait from the pre-approval check on (see
    // write_approval.cpp). Logs "requested" first and the outcome last.
    ApprovalOutcome await_write_approval(std::string_view id, std::string_view host,
                                         std::string_view vendor, std::string_view command,
                                         bool secret_input = false);
    // An agent's write into session `id`: classified, then pre-approved,
    // asked for or refused. A refusal's message is the full refusal
    // sentence and its code is kAgentWriteRefusedCode, so callers answer
    // "read only" by type, not by matching words.
    Status request_write_approval(std::string_view id, std::string_view host, std::string_view vendor,
                                  std::string_view command);
    static constexpr std::string_view kAgentWriteRefusedCode = "agent_write_refused";

    // Approval settings of this run.
    void set_approval_mode(std::uint8_t mode) { approval_mode_ = mode; }
    void set_approval_timeout(std::chrono::nanoseconds t) { approval_timeout_ns_ = t.count(); }
    std::chrono::nanoseconds approval_timeout() const { return std::chrono::nanoseconds(approval_timeout_ns_.load()); }
    void set_window_present(bool on) { window_present_ = on; }
    // A window that answers sign-in and host-key questions by prompt id.
    bool window_present() const { return window_present_; }
    void set_console_prompt(bool on) { console_prompt_ = on; }
    void set_no_terminal(bool on) { no_terminal_ = on; }
    void set_allow_all_agent_writes(bool on) { allow_all_agent_writes_ = on; }

    // --- safe paste and stop switches -----------------------------------
    void put_safe_paste(std::string_view id, std::shared_ptr<SafePasteHandle> handle);
    // Enters the handle unless a paste is still running on the session.
    bool put_safe_paste_if_idle(std::string_view id, std::shared_ptr<SafePasteHandle> handle);
    // The session's profile signs in by itself (autologin credentials).
    Result<bool> session_types_own_login(std::string_view id);
    std::shared_ptr<SafePasteHandle> safe_paste(std::string_view id);
    std::shared_ptr<std::atomic<bool>> stop_flag(std::string_view key);
    void drop_stop_flag(std::string_view key);

    // Rung after every append to any session's buffer.
    OutputWatch& output_watch() { return output_watch_; }
    // Rung each time a live session leaves the registry.
    OutputWatch& end_watch() { return end_watch_; }

    RuntimeSettings settings() const { return settings_(); }
    const std::filesystem::path& config_dir() const { return config_dir_; }
    const WaitClock& clock() const { return *clock_; }
    void send_event(RuntimeEvent event) const;
    // For work that raises events from its own thread (a connection's questions to a person).
    const EventSender& event_sender() const { return events_; }

private:
    std::filesystem::path config_dir_;
    EventSender events_;
    SettingsReader settings_;
    const WaitClock* clock_;

    // Each map has its own mutex; no code path holds two of these at once.
    // A buffer's own mutex may be taken under live_mutex_, never before it.
    std::mutex live_mutex_;
    IdMap<LiveSession> live_sessions_;
    std::mutex reasons_mutex_;
    IdMap<std::string> close_reasons_;
    std::mutex ended_mutex_;
    IdMap<KeptOutput> ended_output_;
    std::deque<std::string> ended_order_;  // ids in ended_output_, oldest first
    std::mutex stop_mutex_;
    IdMap<std::shared_ptr<std::atomic<bool>>> stop_flags_;
    std::mutex agent_lines_mutex_;
    IdMap<std::vector<std::uint8_t>> agent_lines_;
    std::mutex preapproved_mutex_;
    IdSet preapproved_sessions_;
    std::mutex approvals_mutex_;
    IdMap<OneShotSender<bool>> write_approvals_;
    std::once_flag console_questions_once_;
    std::unique_ptr<ConsoleQuestionQueue> console_questions_;
    std::mutex pastes_mutex_;
    IdMap<std::shared_ptr<SafePasteHandle>> safe_pastes_;
    std::shared_ptr<ssh::SignInPrompts> sign_in_prompts_ = std::make_shared<ssh::SignInPrompts>();
    OutputWatch output_watch_;
    OutputWatch end_watch_;

    std::atomic<std::uint8_t> approval_mode_{255};
    std::atomic<std::int64_t> approval_timeout_ns_{std::chrono::nanoseconds(kApprovalWait).count()};
    std::atomic<bool> window_present_{false};
    std::atomic<bool> console_prompt_{false};
    std::atomic<bool> no_terminal_{false};
    std::atomic<bool> allow_all_agent_writes_{false};
};

}  // namespace qv::runtime
