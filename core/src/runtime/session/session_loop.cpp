// The session run loop: start, the poll loop with its commands and
// deadlines, the output road and the end of a session.
#include "platform/free_memory.hpp"
#include "base/wipe.hpp"
#include "runtime/serial/serial_identity.hpp"
#include "runtime/session/session_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "exec/command_mask.hpp"
#include "store/store.hpp"
#include "base/background_threads.hpp"
#include "base/text.hpp"
#include "runtime/typing/auto_typing.hpp"
#include "runtime/typing/pace.hpp"
#include "net/connect_failure.hpp"
#include "runtime/session/keepalive.hpp"
#include "runtime/typing/presence_probe.hpp"
#include "runtime/logs/program_log.hpp"
#include "runtime/logs/secret_bytes.hpp"
#include "runtime/serial/serial_console.hpp"
#include "runtime/serial/serial_ports.hpp"
#include "exec/login_prompts.hpp"
#include "runtime/serial/serial_text.hpp"
#include "runtime/transport/serial_transport.hpp"
#include "runtime/serial/serial_wake.hpp"
#include "runtime/session/session_texts.hpp"
#include "runtime/session/session_capture.hpp"
#include "runtime/session/exit_words.hpp"
#include "runtime/session/stop_request.hpp"
#include "runtime/transport/ssh_session_start.hpp"
#include "runtime/transport/telnet_transport.hpp"
#include "runtime/session/terminal_text.hpp"
#include "ssh/ssh_forward.hpp"

namespace qv::runtime {

namespace {

using TimePoint = WaitClock::time_point;
using namespace std::chrono_literals;

constexpr auto kWakeDelay = 400ms;           // a silent serial console gets its CR this long after start
constexpr auto kKeepaliveRecheck = 1s;       // while a prompt holds a keepalive back
constexpr std::size_t kScreenFeed = 4096;    // raw bytes kept for prompt checks
constexpr std::uint32_t kMaxConnectTimeoutS = 120;
constexpr std::uint32_t kDefaultConnectTimeoutS = 12;
constexpr auto kAutosenseBudget = 3s;
constexpr std::chrono::milliseconds kReconnectDelayCap = 30s;
constexpr auto kPresenceDelay = 2s;  // the shell has settled; the probe runs once
// The page behind by this much stops the reading: what the ring holds is then
// still every byte the page has not written, with room for one more read.
constexpr std::uint64_t kPageBehindLimit = OutputBuffer::kCapacity - 65536;
constexpr std::size_t kPushedMarks = 1024;  // (seq, total) pairs kept for the page's answers

std::string target_text(const ConnectRequest& p) {
    if (p.protocol == Protocol::Serial) return p.serialPort;
    return fmt::format("{}:{}", p.host, p.port);
}

std::string target_stem(const ConnectRequest& p) {
    return log_file_stem(p.protocol == Protocol::Serial ? p.serialPort : p.host);
}

std::vector<std::string> known_secrets(const ConnectRequest& p) {
    const auto texts = secret_texts(p);
    return {texts.begin(), texts.end()};
}

// Every secret of the profile wiped before the copy is handed on.
ConnectRequest without_secrets(ConnectRequest p) {
    wipe_profile_secrets(p);
    return p;
}

// The command channel's wake-up eventfd. Shared with the channel's hook: a
// sender may still be inside the hook after the loop has gone, so the fd
// closes only when its last holder lets go (never written after reuse).
struct WakeFd {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    WakeFd() = default;
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    ~WakeFd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string strip_line_end(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return std::string(s);
}

class Loop {
public:
    Loop(SessionTaskContext context, ConnectRequest profile, OpenHandshake open, SessionLoopOptions options)
        : ctx_(std::move(context)),
          profile_(std::move(profile)),
          open_(std::move(open)),
          options_(std::move(options)),
          clock_(options_.clock != nullptr ? *options_.clock : steady_wait_clock()),
          output_(ctx_, false, profile_.rawLog) {}

    ~Loop() {
        join_recent();
        wipe_profile_secrets(profile_);
    }

    void run();

private:
    // --- start ---
    // `cancel` cuts a Telnet connect short.
    std::optional<Error> open_connection(const std::atomic<bool>* cancel);
    std::optional<Error> open_telnet(const std::atomic<bool>* cancel);
    std::optional<Error> open_serial();
    std::optional<Error> open_ssh();
    void fail_open(Error error);
    // The keepalive of the session, or the refusal of a value the caller gave.
    std::optional<std::string> resolve_keepalive();
    SessionInfo start_session();

    // --- turn ---
    bool take_commands();                  // false: the session ended
    bool drain(std::deque<SessionCommand>& queued);  // false: the session ended
    void clear_wake() const;
    void sleep_until_command(TimePoint at) const;
    bool hold_break();                     // false: the session ended
    bool run_deferred();                   // false: the session ended
    bool handle(SessionCommand& command);  // false: the session ended
    bool read_once();                      // false: the session ended
    void fire_deadlines(TimePoint now);
    std::optional<TimePoint> next_deadline() const;
    void arm_keepalive() {
        keepalive_at_ = keepalive_.enabled ? std::optional(last_activity_ + keepalive_.interval) : std::nullopt;
    }
    void send_keepalive_action(const KeepaliveAction& action, TimePoint now);
    // A write the connection refused: kept as the last error, and told to
    // the person (a notice) and the program log once for each new text.
    void write_failed(const std::string& why);
    void session_check(CommandReply reply);
    void presence_probe();
    void switch_log(bool on, const std::string& path);
    void on_output(std::string_view data);
    // --- the window's page ---
    // The page wrote through chunk `seq`: the byte total at that chunk, as
    // far as the marks tell (never more than the truth), becomes its mark.
    void page_wrote(std::uint64_t seq);
    // True while the page has fallen a ring's worth behind: the connection is
    // left unread (TCP, the SSH window or the serial line's flow control
    // then hold the device back) until the page's next answer.
    bool reading_paused() {
        return page_total_ && ctx_.output().total() - *page_total_ >= kPageBehindLimit;
    }
    void remember_recent();
    void join_recent();
    void apply_typing(TypingStep step);
    // The cleaned tail of the output, made only when a check needs it: the
    // hot path keeps raw bytes alone.
    const std::string& screen() {
        if (screen_stale_) {
            screen_ = terminal_clean_bytes(raw_tail_);
            screen_stale_ = false;
        }
        return screen_;
    }
    bool at_password_prompt() { return screen_at_password_prompt(screen()); }

    // --- reconnect ---
    enum class WaitEnd { Attempt, GiveUp, Ended };
    // The connection was lost with `detail`: true once it is back, false when
    // the session has ended.
    bool reconnect(const std::string& detail);
    WaitEnd reconnect_wait(TimePoint at);
    void handle_while_down(SessionCommand& command);

    // --- capture ---
    // dumpcap beside the session when the profile asks for it (never for a
    // serial line); its end reports the saved file.
    void start_capture();
    void finish_capture() {
        if (capture_) capture_->finish();
    }

    // --- end ---
    void end(bool by_user, std::string detail);

    SessionTaskContext ctx_;
    ConnectRequest profile_;
    OpenHandshake open_;
    SessionLoopOptions options_;
    const WaitClock& clock_;  // every timer of the loop is on it
    SessionOutput output_;
    SessionTrace trace_;
    std::unique_ptr<SessionTransport> transport_;
    SshTransport* ssh_ = nullptr;  // transport_ when the session is SSH
    std::vector<pollfd> poll_fds_;  // the run loop's poll set, rebuilt each turn
    std::optional<std::string> link_lost_;  // the link keepalive gave up
    std::string pre_output_;  // what the open step read before the loop ran
    std::unique_ptr<SessionCapture> capture_;

    Settings settings_;
    KeepaliveConfig keepalive_;
    std::string keepalive_notice_;  // a saved keepalive setting was not used
    ReconnectSettings reconnect_;
    std::optional<SerialIdentity> serial_identity_;  // the device the first open found
    std::uint16_t cols_ = 80;
    std::uint16_t rows_ = 24;
    std::shared_ptr<WakeFd> wake_ = std::make_shared<WakeFd>();

    TimePoint started_ = clock_.now();
    TimePoint last_activity_ = started_;
    // Every timer is an absolute instant; a fired one is cleared or re-armed.
    std::optional<TimePoint> wake_at_;
    std::optional<TimePoint> keepalive_at_;
    std::optional<TimePoint> presence_at_;
    // A serial break being held: commands that come meanwhile wait in
    // deferred_ (a Close ends the session at once, and the reply goes
    // unanswered: the caller hears the break did not finish).
    struct HeldBreak {
        TimePoint until;
        CommandReply reply;
    };
    std::optional<HeldBreak> held_break_;
    std::deque<SessionCommand> deferred_;

    bool input_seen_ = false;
    bool recent_pending_ = false;  // a successful connect not yet in the recents
    std::thread recent_writer_;
    bool wake_done_ = false;
    bool exec_active_ = false;
    std::uint64_t bytes_received_ = 0;
    std::string last_error_;
    std::string raw_tail_;  // the last kScreenFeed bytes received
    std::string screen_;
    bool screen_stale_ = false;
    AutoTyping typing_;  // autologin answers and paced piped lines
    ExitWordWatch exit_words_;  // the lines typed, for an exit word before a hang-up
    // Reconnect attempts spent on the losses of a link that never became
    // usable, and when the last reconnect restored it.
    std::uint32_t attempts_spent_ = 0;
    std::optional<TimePoint> restored_at_;
    // The byte total the page has written through; unset until a page first
    // answers (a session nobody draws is never held back).
    std::optional<std::uint64_t> page_total_;
    // (seq, byte total) after each chunk the page has not answered yet, at
    // most kPushedMarks: past that every other one is dropped, which only
    // makes the page's mark lag behind, never run ahead.
    std::deque<std::pair<std::uint64_t, std::uint64_t>> pushed_;
};

// --- start -----------------------------------------------------------------

void Loop::run() {
    settings_ = store::load_settings(ctx_.runtime().config_dir());
    for (const auto& s : known_secrets(profile_)) ctx_.output().secrets()->add(s);
    trace_ = SessionTrace(profile_.traceIo, ctx_.id(), known_secrets(profile_),
                          options_.trace ? options_.trace : TraceSink([dir = ctx_.runtime().settings().log_dir](
                                                                          std::string_view line) {
                              write_log_line(dir, line);
                          }),
                          ctx_.output().secrets());
    reconnect_ = reconnect_settings(profile_, settings_);
    if (options_.reconnect_only_when_asked && !profile_.autoReconnect) reconnect_.auto_reconnect = false;
    if (options_.one_shot) reconnect_.auto_reconnect = false;
    output_.set_timestamps(settings_.logTimestamps);
    if (profile_.traceIo) output_.set_paint_trace(ctx_.runtime().settings().log_dir);
    cols_ = std::max<std::uint16_t>(profile_.cols, 1);
    rows_ = std::max<std::uint16_t>(profile_.rows, 1);

    // A keepalive value the caller gave that cannot work refuses the open
    // before the device is touched; a saved setting only turns it off.
    if (auto refused = resolve_keepalive()) return fail_open(make_error(std::move(*refused)));

    start_capture();

    if (auto failure = open_connection(open_.abandoned.get())) return fail_open(std::move(*failure));

    SessionInfo info = start_session();
    // The opener may have given up while the connection was being made: a
    // session nobody knows about must not live on.
    if (open_.abandoned->load() || !open_.result.send(std::move(info))) return end(true, {});

    if (wake_->fd < 0) return end(false, std::strerror(errno));
    ctx_.commands().set_wakeup([wake = wake_] {
        const std::uint64_t one = 1;
        (void)!::write(wake->fd, &one, sizeof one);
    });
    if (!pre_output_.empty()) on_output(std::exchange(pre_output_, {}));

    for (;;) {
        if (session_stop_requested()) return end(true, {});
        if (held_break_) {
            if (!hold_break()) return;
            continue;
        }
        // Commands first, after every chunk: a flood never starves a Close.
        if (!take_commands()) return;
        if (held_break_) continue;  // a Break just started holding the line
        const TimePoint now = clock_.now();
        fire_deadlines(now);
        if (link_lost_) return end(false, std::move(*link_lost_));
        // libssh reads the socket inside writes, checks and transfers too:
        // shell output it took meanwhile would wait for the next packet.
        const bool paused = reading_paused();
        if (!paused && ssh_ != nullptr && ssh_->may_hold_output() && !read_once()) return;

        int timeout_ms = -1;
        if (auto at = next_deadline())
            timeout_ms = static_cast<int>(std::clamp<long long>(clock_.poll_wait(*at).count(), 0, 60'000));
        ssh::ForwardSet* forwards = ssh_ != nullptr ? ssh_->forwards() : nullptr;
        std::vector<pollfd>& fds = poll_fds_;
        ctx_.output().set_transport_pending(transport_->pending_write_bytes());
        // Room to write is asked for only while bytes wait for it.
        // While the page is behind the connection is not read (it is still
        // watched for room to write, and poll reports a hang-up or an error
        // unasked); the page's answer, a command, wakes the loop.
        const short out = transport_->has_pending_writes() ? short(POLLOUT) : short(0);
        const short want = paused ? out : short(POLLIN | out);
        fds.assign({{transport_->wait_fd(), want, 0}, {wake_->fd, POLLIN, 0}, {session_stop_fd(), POLLIN, 0}});
        if (forwards != nullptr) {
            forwards->poll_fds(fds);
            if (forwards->wants_pump()) timeout_ms = 0;
        }
        // Asking the forwards may have decoded shell output as well.
        if (!paused && ssh_ != nullptr && ssh_->may_hold_output()) timeout_ms = 0;
        const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            last_error_ = std::strerror(errno);
            std::this_thread::sleep_for(10ms);  // never spin on a broken poll
            continue;
        }
        if (fds[1].revents & POLLIN) clear_wake();
        if ((fds[0].revents & POLLOUT) && transport_->has_pending_writes()) {
            if (auto s = transport_->flush_pending(); !s) write_failed(s.error().message);
        }
        // A hang-up is taken even while paused: the read that sees it ends
        // the connection.
        const short gone = POLLHUP | POLLERR | POLLNVAL;
        if (fds[0].revents & (paused ? gone : short(POLLIN | gone))) {
            if (!read_once()) return;
        }
        // Forwarded channels share the connection: their data may have come
        // in with the shell's, so they are pumped after every wake.
        if (forwards != nullptr) forwards->pump();
    }
}

std::optional<Error> Loop::open_connection(const std::atomic<bool>* cancel) {
    switch (profile_.protocol) {
    case Protocol::Telnet: return open_telnet(cancel);
    case Protocol::Serial: return open_serial();
    case Protocol::Ssh: return open_ssh();
    }
    return make_error(std::string(texts::kUnknownProtocol));
}

std::optional<Error> Loop::open_ssh() {
    SshStartContext start;
    start.settings = settings_;
    start.config_dir = ctx_.runtime().config_dir();
    start.cancel = open_.abandoned.get();
    start.opened_from_outside = options_.from_outside;
    start.clock = &clock_;
    // Questions about host keys and sign-in: a command-line run asks on its
    // terminal when it may; otherwise they go to the window by prompt id.
    // With neither (headless, the local API) nobody can answer, so the
    // connection refuses at once instead of waiting for an answer.
    if (profile_.cliMode) {
        start.route.mode = profile_.cliInteractive ? ssh::QuestionRoute::Mode::Console
                                                   : ssh::QuestionRoute::Mode::CommandLineNoAsk;
    } else if (!ctx_.runtime().window_present()) {
        start.route.mode = ssh::QuestionRoute::Mode::CommandLineNoAsk;
    } else {
        start.route.mode = ssh::QuestionRoute::Mode::Window;
        start.route.prompts = ctx_.runtime().sign_in_prompts();
        start.route.events = ctx_.runtime().event_sender();
        start.route.clock = &ctx_.runtime().clock();
    }
    start.log_line = [dir = ctx_.runtime().settings().log_dir](std::string_view line) { write_log_line(dir, line); };
    start.notice = [this](const std::string& text) { ctx_.runtime().send_event(events::Notice{text}); };
    ssh::RoutePrompter prompter(start.route);
    start.prompter = &prompter;
    auto ssh = open_ssh_with_retry(start, profile_);
    if (!ssh) return ssh.error();
    ssh_ = ssh->get();
    transport_ = std::move(*ssh);
    return std::nullopt;
}

std::optional<Error> Loop::open_telnet(const std::atomic<bool>* cancel) {
    net::ConnectTarget target;
    target.timeout_s = profile_.connectTimeoutS == 0 ? kDefaultConnectTimeoutS
                                                     : std::min(profile_.connectTimeoutS, kMaxConnectTimeoutS);
    target.host = profile_.host;
    target.port = profile_.port;
    target.retries = profile_.retries;
    if (!profile_.sourceIp.empty()) target.source_ip = profile_.sourceIp;
    auto socket = net::connect_with_retries(target, cancel);
    if (!socket) return socket.error();
    TelnetConnectOptions options;
    options.host = profile_.host;
    options.port = profile_.port;
    auto type = default_terminal_type(profile_.terminalType, settings_.terminalType);
    if (!type) {
        ::close(socket->fd);
        return type.error();
    }
    options.terminal_type = *type;
    options.cols = cols_;
    options.rows = rows_;
    auto telnet = TelnetTransport::start(socket->fd, options);
    if (!telnet) return telnet.error();
    transport_ = std::move(*telnet);
    return std::nullopt;
}

std::optional<Error> Loop::open_serial() {
    auto port = open_serial_port(profile_.serialPort, profile_.baud, profile_.dataBits, profile_.parity,
                                 profile_.stopBits, profile_.flow);
    if (!port) {
        write_log_line(ctx_.runtime().settings().log_dir,
                       fmt::format("serial-open failed {} {}", target_stem(profile_), port.error().message));
        return port.error();
    }
    const int fd = (*port)->fd();
    // A reopen takes only the device this session had: a pty's number may
    // meanwhile belong to another program's terminal.
    const SerialIdentity now = serial_identity(profile_.serialPort, fd);
    if (serial_identity_ && !same_serial_device(*serial_identity_, now)) {
        port->reset();
        const std::string text = fmt::format(fmt::runtime(texts::kSerialOtherDevice), profile_.serialPort);
        write_log_line(ctx_.runtime().settings().log_dir,
                       fmt::format("serial-open refused {} {}", target_stem(profile_), text));
        ctx_.runtime().send_event(events::Notice{text});
        return make_error(text);
    }
    serial_identity_ = now;
    (void)(*port)->clear_input();  // what the line held before we came is not this session's
    std::unique_ptr<platform::SerialIo> io = std::move(*port);
    if (options_.wrap_serial_port) io = options_.wrap_serial_port(std::move(io));
    auto serial = std::make_unique<SerialTransport>(std::move(io), fd);
    serial->shared()->owner = ctx_.id();
    if (profile_.baudAutosense) {
        // The probe blocks on the line and reads the machine's clock itself.
        auto probe = serial_wake_probe(*serial->shared(), profile_.baud, true, false,
                                       std::chrono::steady_clock::now() + kAutosenseBudget, profile_.traceIo);
        if (probe) {
            pre_output_ = probe->text;
            if (probe->baud) profile_.baud = *probe->baud;
        }
    }
    // From here on the loop polls the line and reads only what is there.
    (void)serial->shared()->port->set_read_timeout(0ms);
    write_log_line(ctx_.runtime().settings().log_dir, fmt::format("serial-open {} {}", target_stem(profile_),
                                                                  serial_line_summary(profile_.baud, profile_.dataBits,
                                                                                      profile_.parity, profile_.stopBits,
                                                                                      profile_.flow)));
    transport_ = std::move(serial);
    return std::nullopt;
}

std::optional<std::string> Loop::resolve_keepalive() {
    const auto apply = [&](const ConnectRequest& p) {
        return apply_keepalive(p, settings_.keepaliveDefault, settings_.keepaliveIntervalS, settings_.keepaliveMode,
                               settings_.keepalivePayload);
    };
    auto ka = apply(profile_);
    if (ka) {
        keepalive_ = *ka;
        return std::nullopt;
    }
    // Whose value is it? The same failure without the profile's own
    // interval and mode is the settings'.
    ConnectRequest settings_only = without_secrets(profile_);
    settings_only.keepaliveIntervalS = 0;
    settings_only.keepaliveMode.clear();
    auto again = apply(settings_only);
    if (again || again.error().message != ka.error().message) return ka.error().message;
    keepalive_ = KeepaliveConfig{};
    keepalive_.enabled = false;
    keepalive_.interval = 60s;
    keepalive_notice_ = texts::keepalive_setting_unused(ka.error().message);
    return std::nullopt;
}

void Loop::fail_open(Error error) {
    const std::string message = error.message;
    const std::string line = fmt::format("session failed {} {}: {}", protocol_display_name(profile_.protocol),
                                         target_stem(profile_), message);
    const auto secrets = known_secrets(profile_);
    std::vector<std::string_view> views(secrets.begin(), secrets.end());
    write_masked_log_line(ctx_.runtime().settings().log_dir, line, views);
    ConnectFailure failure = net::connect_failure_from_error(std::move(error));
    (void)open_.result.send(std::move(failure));
    ctx_.end(message);
}

SessionInfo Loop::start_session() {
    auto& rt = ctx_.runtime();
    std::string notice;
    if (profile_.logEnabled) {
        auto log = profile_.logPath.empty() ? create_session_log(rt.settings().log_dir, target_stem(profile_))
                                            : open_log_path(profile_.logPath);
        if (log)
            output_.open_log(std::move(*log));
        else
            notice = texts::log_not_created(log.error().message);
    }
    rt.set_log_path(ctx_.id(), output_.log_path().string(), output_.logging());
    // The opening reply carries the Legacy Device notice too, for a caller
    // that was not yet following the event stream when it was sent.
    if (ssh_ != nullptr) {
        if (const auto& legacy = ssh_->connection().legacy_notice()) notice = notice.empty() ? *legacy : notice + " " + *legacy;
    }

    if (!keepalive_notice_.empty()) notice += (notice.empty() ? "" : " ") + keepalive_notice_;

    // Remembered once the device has said something (or the session ends):
    // the settings write waits for the disk, and the first byte must not.
    recent_pending_ = true;

    std::string summary;
    if (profile_.protocol == Protocol::Serial)
        summary = serial_line_summary(profile_.baud, profile_.dataBits, profile_.parity, profile_.stopBits, profile_.flow);
    write_log_line(rt.settings().log_dir,
                   fmt::format("session started {} {}{}{}", protocol_display_name(profile_.protocol),
                               target_stem(profile_), summary.empty() ? "" : " ", summary));

    started_ = clock_.now();
    last_activity_ = started_;
    if (profile_.protocol == Protocol::Serial && profile_.wake && !profile_.noWake) wake_at_ = started_ + kWakeDelay;
    arm_keepalive();
    typing_.start_autologin(profile_);
    if (presence_probe_wanted(profile_, settings_.probeSessions)) presence_at_ = started_ + kPresenceDelay;

    SessionInfo info;
    info.id = ctx_.id();
    info.title = session_target_label(profile_);
    rt.set_title(ctx_.id(), info.title);
    info.logPath = output_.log_path().string();
    info.logEnabled = output_.logging();
    if (capture_) info.capturePath = capture_->path().string();
    info.protocol = profile_.protocol;
    info.target = target_text(profile_);
    info.host = profile_.host;
    info.port = profile_.port;
    info.sourceIp = profile_.sourceIp;
    info.serialSummary = summary;
    info.keepaliveLabel = keepalive_label(keepalive_);
    info.notice = notice;
    info.request = without_secrets(profile_);
    if (ssh_ != nullptr) info.crypto = ssh_->connection().crypto();
    return info;
}

// --- turn ------------------------------------------------------------------

// The commands queued so far. With none queued and every sender gone nobody
// can reach the session any more: that ends it as a Close.
bool Loop::drain(std::deque<SessionCommand>& queued) {
    ctx_.commands().drain_into(queued);
    if (queued.empty() && ctx_.commands().senders_gone()) {
        end(true, {});
        return false;
    }
    return true;
}

void Loop::clear_wake() const {
    std::uint64_t v = 0;
    (void)!::read(wake_->fd, &v, sizeof v);
}

// Blocks until a command is queued, the stop request comes or `at` passes
// (a minute at the most; the caller looks again).
void Loop::sleep_until_command(TimePoint at) const {
    const auto left = clock_.poll_wait(at).count();
    pollfd fds[2] = {{wake_->fd, POLLIN, 0}, {session_stop_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
    if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(10ms);  // never spin on a broken poll
    if (ready > 0 && (fds[0].revents & POLLIN)) clear_wake();
}

bool Loop::take_commands() {
    std::deque<SessionCommand> queued;
    if (!drain(queued)) return false;
    for (auto& c : queued) {
        if (held_break_) {
            deferred_.push_back(std::move(c));
            continue;
        }
        if (!handle(c)) return false;
    }
    return true;
}

bool Loop::handle(SessionCommand& command) {
    const TimePoint now = clock_.now();
    return std::visit(
        [&](auto& c) -> bool {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, cmd::Input>) {
                input_seen_ = true;
                wake_at_.reset();
                last_activity_ = now;
                arm_keepalive();
                const std::string_view bytes(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
                typing_.person_typed(bytes);
                const bool secret = at_password_prompt();
                if (!secret) exit_words_.typed(bytes, screen(), now);
                // A typed line's secret words ("username bob password X") are
                // masked in the trace; the device gets them as typed.
                if (trace_.on() && !secret) trace_.tx(exec::mask_command_line(bytes), false, bytes.size());
                else trace_.tx(bytes, secret);
                if (secret) {
                    // A whole answer typed at a password prompt is a secret the
                    // device must not get to echo into the log or the ring.
                    std::string answer = strip_line_end(bytes);
                    if (answer.size() >= 4 && answer.size() < bytes.size()) {
                        trace_.add_secret(answer);
                        output_.set_secret(std::move(answer));
                    } else {
                        wipe_string(answer);
                    }
                }
                if (auto s = send_data(*transport_, bytes); !s) write_failed(s.error().message);
                ctx_.output().note_input_taken(c.bytes.size());
                wipe_memory(c.bytes.data(), c.bytes.size());
            } else if constexpr (std::is_same_v<T, cmd::Resize>) {
                cols_ = std::max<std::uint16_t>(c.cols, 1);
                rows_ = std::max<std::uint16_t>(c.rows, 1);
                if (auto s = resize_transport(*transport_, cols_, rows_); !s) write_failed(s.error().message);
            } else if constexpr (std::is_same_v<T, cmd::SetLogging>) {
                switch_log(c.enabled, c.path);
            } else if constexpr (std::is_same_v<T, cmd::TimedProbe>) {
                session_check(std::move(c.reply));
            } else if constexpr (std::is_same_v<T, cmd::SudoProbe>) {
                auto r = run_remote_command(std::chrono::duration_cast<std::chrono::milliseconds>(c.first_timeout),
                                            *transport_, c.command, c.pty);
                if (r && c.result) *c.result = *r;
                if (r)
                    (void)c.reply.send(r->output);
                else
                    (void)c.reply.send(make_error(texts::sudo_answer_failed(r.error().message)));
            } else if constexpr (std::is_same_v<T, cmd::ExecSetup>) {
                // A command run's secrets, NUL-separated: masked in the trace,
                // the log and what outside readers get from now on.
                std::string_view all(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
                for (std::size_t from = 0; from <= all.size();) {
                    const std::size_t cut = std::min(all.find('\0', from), all.size());
                    if (cut > from) {
                        trace_.add_secret(std::string(all.substr(from, cut - from)));
                        ctx_.output().secrets()->add(all.substr(from, cut - from));
                    }
                    from = cut + 1;
                }
                wipe_memory(c.bytes.data(), c.bytes.size());
            } else if constexpr (std::is_same_v<T, cmd::Sftp>) {
                if (ssh_ == nullptr)
                    (void)c.reply.send(make_error(std::string(texts::kSftpOnlySsh)));
                else
                    (void)c.reply.send(ssh_->sftp(c.transfer));
            } else if constexpr (std::is_same_v<T, cmd::Break>) {
                auto d = break_duration_check(std::optional<std::uint64_t>(c.duration_ms));
                if (!d) {
                    (void)c.reply.send(make_error(d.error().message));
                } else if (transport_->holds_break()) {
                    if (auto s = transport_->break_on(); !s)
                        (void)c.reply.send(make_error(s.error().message));
                    else
                        held_break_ = HeldBreak{clock_.now() + std::chrono::milliseconds(*d), std::move(c.reply)};
                } else if (auto s = transport_->send_break(*d); !s) {
                    (void)c.reply.send(make_error(s.error().message));
                } else {
                    (void)c.reply.send(std::string(texts::kBreakSent));
                }
            } else if constexpr (std::is_same_v<T, cmd::KeepaliveNow>) {
                send_keepalive_action(c.action, now);
            } else if constexpr (std::is_same_v<T, cmd::ExecActive>) {
                exec_active_ = c.active;
            } else if constexpr (std::is_same_v<T, cmd::Note>) {
                output_.note(c.text);
            } else if constexpr (std::is_same_v<T, cmd::StopCapture>) {
                if (capture_) capture_->stop();
            } else if constexpr (std::is_same_v<T, cmd::ReconnectNow> || std::is_same_v<T, cmd::CancelReconnect>) {
                // Only meaningful while a reconnect is pending; none is.
            } else if constexpr (std::is_same_v<T, cmd::PageWrote>) {
                page_wrote(c.seq);
            } else if constexpr (std::is_same_v<T, cmd::Close>) {
                end(true, {});
                return false;
            }
            return true;
        },
        command);
}

bool Loop::hold_break() {
    for (;;) {
        if (session_stop_requested()) {
            end(true, {});
            return false;
        }
        std::deque<SessionCommand> queued;
        if (!drain(queued)) return false;
        for (auto& c : queued) {
            if (std::holds_alternative<cmd::Close>(c)) {
                end(true, {});
                return false;
            }
            deferred_.push_back(std::move(c));
        }
        if (clock_.now() >= held_break_->until) break;
        sleep_until_command(held_break_->until);
    }
    HeldBreak done = std::move(*held_break_);
    held_break_.reset();
    if (auto s = transport_->break_off(); !s)
        (void)done.reply.send(make_error(s.error().message));
    else
        (void)done.reply.send(std::string(texts::kBreakSent));
    return run_deferred();
}

bool Loop::run_deferred() {
    while (!deferred_.empty() && !held_break_) {
        SessionCommand c = std::move(deferred_.front());
        deferred_.pop_front();
        if (!handle(c)) return false;
    }
    return true;
}

bool Loop::read_once() {
    Received r = transport_->receive();
    if (!r.data.empty()) on_output(r.data);
    if (!r.closed) return true;
    if (auto status = transport_->exit_status()) ctx_.output().set_exit_status(*status);
    std::string detail = r.close_reason;
    if (!detail.empty() && profile_.protocol == Protocol::Telnet && bytes_received_ == 0)
        detail = texts::telnet_failed_before_banner(detail);
    // A hang-up answering an exit word is the end that was asked for. It
    // may come as a reset rather than a clean close: a device that closes at
    // once resets the connection when a late Telnet answer of ours reaches it.
    const bool asked_to_end = (r.close_reason.empty() || r.peer_reset) && exit_words_.exit_sent(clock_.now());
    if (asked_to_end) detail.clear();
    if (reconnect_.auto_reconnect && !asked_to_end) return reconnect(detail);
    end(false, std::move(detail));
    return false;
}

// --- reconnect -------------------------------------------------------------

bool Loop::reconnect(const std::string& detail) {
    auto& rt = ctx_.runtime();
    close_transport(*transport_);
    transport_.reset();
    // No timer of the lost connection may fire on the next one.
    for (auto* at : {&wake_at_, &keepalive_at_, &presence_at_}) at->reset();
    // A Close or cancel from before the loss was already taken (or is queued).
    ctx_.reconnect_cancel().store(false);
    exit_words_.reset();
    const std::uint32_t max = reconnect_.reconnect_max;
    // A link lost before it became usable goes on from the attempts its
    // loss before spent; one that stayed up starts again at 1.
    const bool settled = !restored_at_ || clock_.now() - *restored_at_ >= options_.reconnect_settle;
    if (settled) attempts_spent_ = 0;
    std::uint32_t attempt = attempts_spent_ + 1;
    for (; attempt <= max; ++attempt) {
        rt.set_reconnect_state(ctx_.id(), attempt, max, "reconnecting");
        WaitEnd waited = reconnect_wait(clock_.now() + reconnect_delay(options_.reconnect_first_delay, attempt));
        std::optional<Error> failure;
        if (waited == WaitEnd::Attempt) {
            failure = open_connection(&ctx_.reconnect_cancel());
            // Cut short by a Close or cancel: it is queued by now.
            if (failure && ctx_.reconnect_cancel().load()) {
                waited = reconnect_wait(clock_.now());
                if (waited == WaitEnd::Attempt) waited = WaitEnd::GiveUp;
            }
        }
        if (waited == WaitEnd::Ended) return false;
        if (waited == WaitEnd::GiveUp) break;
        if (!failure) {
            attempts_spent_ = attempt;
            restored_at_ = clock_.now();
            rt.set_reconnect_state(ctx_.id(), attempt, max, "restored");
            trace_.label("reconnected");
            last_activity_ = clock_.now();
            arm_keepalive();
            // A new connection asks for the sign-in again.
            typing_.start_autologin(profile_);
            if (!pre_output_.empty()) on_output(std::exchange(pre_output_, {}));
            return true;
        }
        last_error_ = failure->message;
    }
    // The attempt reached (all of them, or where a cancel came); the text
    // names the allowed number.
    rt.set_reconnect_state(ctx_.id(), std::min(attempt, max), max, "gaveUp");
    end(false, detail);
    return false;
}

// Waits until `at` while taking commands: ReconnectNow brings the attempt
// forward, CancelReconnect gives up, Close and the stop request end the
// session.
Loop::WaitEnd Loop::reconnect_wait(TimePoint at) {
    for (;;) {
        if (session_stop_requested()) {
            end(true, {});
            return WaitEnd::Ended;
        }
        std::deque<SessionCommand> queued;
        if (!drain(queued)) return WaitEnd::Ended;
        for (auto& c : queued) {
            if (std::holds_alternative<cmd::Close>(c)) {
                end(true, {});
                return WaitEnd::Ended;
            }
            if (std::holds_alternative<cmd::CancelReconnect>(c)) return WaitEnd::GiveUp;
            if (std::holds_alternative<cmd::ReconnectNow>(c))
                at = clock_.now();
            else
                handle_while_down(c);
        }
        if (clock_.now() >= at) return WaitEnd::Attempt;
        sleep_until_command(at);
    }
}

// A command that arrives while there is no connection: what needs none is
// done, what needs the device is answered or dropped.
void Loop::handle_while_down(SessionCommand& command) {
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, cmd::Input>) {
                // Typed into a dead line: never sent later out of context.
                wipe_memory(c.bytes.data(), c.bytes.size());
            } else if constexpr (std::is_same_v<T, cmd::Resize>) {
                // The next connection reports the new size.
                cols_ = std::max<std::uint16_t>(c.cols, 1);
                rows_ = std::max<std::uint16_t>(c.rows, 1);
            } else if constexpr (std::is_same_v<T, cmd::TimedProbe> || std::is_same_v<T, cmd::SudoProbe> ||
                                 std::is_same_v<T, cmd::Sftp> || std::is_same_v<T, cmd::Break>) {
                (void)c.reply.send(make_error(std::string(texts::kLinkDown)));
            } else if constexpr (std::is_same_v<T, cmd::SetLogging> || std::is_same_v<T, cmd::ExecSetup> ||
                                 std::is_same_v<T, cmd::ExecActive> || std::is_same_v<T, cmd::Note> ||
                                 std::is_same_v<T, cmd::PageWrote>) {
                (void)handle(command);
            }
            if constexpr (std::is_same_v<T, cmd::StopCapture>) {
                if (capture_) capture_->stop();
            }
            // KeepaliveNow has nothing to act on.
        },
        command);
}

void Loop::on_output(std::string_view data) {
    if (bytes_received_ == 0) wake_at_.reset();  // the console is awake
    bytes_received_ += data.size();
    trace_.rx(data);
    // The tail for prompt checks; only the end of a big chunk matters.
    if (data.size() >= kScreenFeed) {
        raw_tail_.assign(data.substr(data.size() - kScreenFeed));
    } else {
        raw_tail_.append(data);
        if (raw_tail_.size() > 2 * kScreenFeed) raw_tail_.erase(0, raw_tail_.size() - kScreenFeed);
    }
    screen_stale_ = true;
    const std::uint64_t seq = output_.push(data);
    pushed_.emplace_back(seq, ctx_.output().total());
    if (pushed_.size() > kPushedMarks) {
        std::deque<std::pair<std::uint64_t, std::uint64_t>> kept;
        for (std::size_t i = 1; i < pushed_.size(); i += 2) kept.push_back(pushed_[i]);
        if (kept.back() != pushed_.back()) kept.push_back(pushed_.back());
        pushed_ = std::move(kept);
    }
    apply_typing(typing_.on_output(data, clock_.now()));
    remember_recent();
}

void Loop::page_wrote(std::uint64_t seq) {
    std::optional<std::uint64_t> total;
    while (!pushed_.empty() && pushed_.front().first <= seq) {
        total = pushed_.front().second;
        pushed_.pop_front();
    }
    // Nothing newer than its last answer: a page that only caught up with
    // what it had before still counts as watching.
    if (!total) total = page_total_.value_or(pushed_.empty() ? ctx_.output().total() : 0);
    page_total_ = std::max(page_total_.value_or(0), *total);
}

// On a thread of its own, joined when the session ends: the settings write
// waits for the disk, and the device's bytes must not wait behind it.
void Loop::remember_recent() {
    if (!recent_pending_) return;
    recent_pending_ = false;
    join_recent();  // a reconnect's turn: the first write has long finished
    auto& rt = ctx_.runtime();
    recent_writer_ = std::thread([&rt, dir = rt.config_dir(), request = without_secrets(profile_)]() mutable {
        if (store::remember_recent_connection(dir, std::move(request)).ok()) rt.send_event(events::SettingsChanged{});
    });
}

void Loop::join_recent() {
    if (recent_writer_.joinable()) recent_writer_.join();
}

// Writes what the session types by itself. Autologin sends are traced by
// their own line, so a credential never reaches a trace or a log in clear.
void Loop::apply_typing(TypingStep step) {
    for (auto& w : step.writes) {
        if (w.trace.empty()) {
            trace_.tx(w.bytes, false);
            exit_words_.typed(w.bytes, screen(), clock_.now());  // piped lines are the user's too
        } else {
            trace_.label(w.trace);
        }
        // An echoing device must not put the secret into the ring or the log.
        if (w.secret.size() >= 4) output_.set_secret(std::move(w.secret));
        if (auto s = send_data(*transport_, w.bytes); !s) {
            write_failed(s.error().message);
            continue;
        }
        last_activity_ = clock_.now();
        arm_keepalive();
    }
    for (const auto& n : step.notices) {
        output_.note(n);
        ctx_.runtime().send_event(events::Notice{n});
    }
}

std::optional<TimePoint> Loop::next_deadline() const {
    std::optional<TimePoint> next;
    const auto link = ssh_ != nullptr ? ssh_->next_link_keepalive() : std::nullopt;
    for (const auto& at : {wake_at_, keepalive_at_, presence_at_, link, typing_.next()})
        if (at && (!next || *at < *next)) next = at;
    return next;
}

void Loop::fire_deadlines(TimePoint now) {
    if (ssh_ != nullptr) {
        if (auto at = ssh_->next_link_keepalive(); at && now >= *at) {
            auto s = ssh_->link_keepalive_tick(now);
            if (!s && s.error().code == "keepalive")
                link_lost_ = s.error().message;
            else if (!s)
                last_error_ = s.error().message;
        }
    }
    if (auto at = typing_.next(); at && now >= *at) apply_typing(typing_.tick(now));
    if (wake_at_ && now >= *wake_at_) {
        wake_at_.reset();
        if (!wake_done_ && !input_seen_ && bytes_received_ == 0) {
            wake_done_ = true;
            const std::string bytes = wake_cr_for_serial(static_cast<std::uint64_t>(kWakeDelay.count()), screen());
            if (bytes == "\r") {
                trace_.label("wake cr");
                if (auto s = send_data(*transport_, bytes); !s) write_failed(s.error().message);
            }
        }
    }
    if (keepalive_at_ && now >= *keepalive_at_) {
        const auto step = keepalive_step(now, last_activity_, keepalive_.interval, exec_active_, screen());
        if (step.send) send_keepalive_action(keepalive_action(keepalive_), now);
        keepalive_at_ = step.next;
    }
    // A fired deadline is cleared so it cannot stay ready on every turn;
    // the presence probe (SSH only) is armed once and never again.
    if (presence_at_ && now >= *presence_at_) {
        presence_at_.reset();  // once per session, never again
        presence_probe();
    }
}

void Loop::send_keepalive_action(const KeepaliveAction& action, TimePoint now) {
    if (auto s = send_keepalive(*transport_, action); s)
        last_activity_ = now;
    else
        write_failed(s.error().message);
}

void Loop::write_failed(const std::string& why) {
    if (why == last_error_) return;  // one report per run of the same failure
    last_error_ = why;
    write_log_line(ctx_.runtime().settings().log_dir,
                   fmt::format("session write failed {} {}: {}", protocol_display_name(profile_.protocol),
                               target_stem(profile_), why));
    output_.note(why);
    ctx_.runtime().send_event(events::Notice{why});
}

void Loop::session_check(CommandReply reply) {
    const auto command = session_check_command(profile_);
    if (!command) {
        (void)reply.send(make_error(std::string(texts::kNoCheckCommand)));
        return;
    }
    auto r = run_check_command(*transport_, *command);
    if (!r) {
        if (r.error().code == "timed_out")
            (void)reply.send(make_error(std::string(texts::kCheckNoAnswer)));
        else if (r.error().code == "check_channel")  // already says so
            (void)reply.send(make_error(r.error().message));
        else
            (void)reply.send(make_error(texts::check_channel_failed(r.error().message)));
        return;
    }
    if (!r->exit_known && r->output.empty()) {
        (void)reply.send(make_error(std::string(texts::kCheckNoAnswer)));
        return;
    }
    if (r->exit_known && r->exit_code != 0) {
        (void)reply.send(make_error(texts::check_rejected(r->output)));
        return;
    }
    (void)reply.send(r->output);
}

void Loop::presence_probe() {
    PresenceProbeInput input;
    input.family = presence_family(profile_);
    input.username = profile_.username;
    input.local_addresses = local_interface_addresses();
    input.local_others = other_sessions_to_host(ctx_.runtime(), ctx_.id(), profile_.host);
    const ProbeExchange exchange = [this](std::string_view command) -> std::optional<CheckResult> {
        auto r = run_check_command(*transport_, command);
        if (!r) return std::nullopt;
        return std::move(*r);
    };
    const auto outcome = run_presence_probe(exchange, input, [this](std::string_view line) { trace_.label(line); });
    ctx_.runtime().send_event(presence_event(ctx_.id(), outcome));
}

void Loop::switch_log(bool on, const std::string& path) {
    if (!on) {
        output_.close_log();
    } else {
        auto log = path.empty() ? create_session_log(ctx_.runtime().settings().log_dir, target_stem(profile_))
                                : open_log_path(path);
        if (log) output_.open_log(std::move(*log));  // a failure leaves the log closed
    }
    const std::string shown = output_.logging() ? output_.log_path().string() : std::string();
    ctx_.runtime().set_log_path(ctx_.id(), shown, output_.logging());
    ctx_.runtime().send_event(events::LogState{ctx_.id(), output_.logging(), shown});
}

// --- capture -----------------------------------------------------------

void Loop::start_capture() {
    if (!profile_.startCapture || profile_.protocol == Protocol::Serial) return;
    capture_ = std::make_unique<SessionCapture>(ctx_.runtime(), ctx_.id(), profile_,
                                                ctx_.runtime().settings().log_dir, settings_.openLiveWireshark);
    // The connection waits for dumpcap, so that its opening (the handshake,
    // the negotiation, the first prompt) is in the file; not for long.
    if (!capture_->wait_until_capturing(kCaptureReadyLimit))
        ctx_.runtime().send_event(events::Notice{std::string(texts::kCaptureLate)});
}

// --- end ---------------------------------------------------------------

void Loop::end(bool by_user, std::string detail) {
    remember_recent();
    join_recent();
    ctx_.commands().set_wakeup(nullptr);
    if (held_break_) {
        // The line is released before it closes; the caller's reply goes
        // unanswered.
        (void)transport_->break_off();
        held_break_.reset();
    }
    output_.close_log();
    if (transport_) close_transport(*transport_);
    finish_capture();
    const auto text = session_ended_text(by_user, by_user || detail.empty(), target_text(profile_), detail);
    ctx_.end(text.text, text.by_user);
    events::Ended ended;
    ended.id = ctx_.id();
    ended.message = text.text;
    ended.kind = text.clean ? ConnectErrorKind::Other : net::connect_failure_from_text(text.text).kind;
    ended.request = without_secrets(profile_);
    ended.userInitiated = text.by_user;
    ended.cleanClose = text.clean;
    ctx_.runtime().send_event(std::move(ended));
}

}  // namespace

std::chrono::milliseconds reconnect_delay(std::chrono::milliseconds first, std::uint32_t attempt) {
    std::chrono::milliseconds d = std::min(first, kReconnectDelayCap);
    for (std::uint32_t i = 1; i < attempt && d < kReconnectDelayCap; ++i) d = std::min(d * 2, kReconnectDelayCap);
    return d;
}

KeepaliveStep keepalive_step(TimePoint now, TimePoint last_activity, std::chrono::seconds interval, bool busy,
                             std::string_view screen) {
    if (now - last_activity < interval) return {false, last_activity + interval};
    // A pager or a question on screen holds it back; look again soon.
    if (!keepalive_due(now - last_activity, interval, busy, screen)) return {false, now + kKeepaliveRecheck};
    return {true, now + interval};
}

std::optional<std::string> session_check_command(const ConnectRequest& profile) {
    if (!profile.presenceCommand.empty()) return profile.presenceCommand;
    const std::string vendor = ascii_lower(trim_unicode(profile.vendor));
    if (vendor == "off" || vendor.empty()) return std::nullopt;
    if (vendor == "auto" || vendor == "linux") return std::string("uname -s");
    if (vendor == "junos" || vendor == "juniper") return std::string(R"(cli -c "show version | no-more")");
    return std::string("show version");
}

void session_run_loop(SessionTaskContext context, ConnectRequest profile, OpenHandshake open,
                      SessionLoopOptions options) {
    {
        Loop loop(std::move(context), std::move(profile), std::move(open), std::move(options));
        loop.run();
    }
    platform::release_free_memory();
}

// Detached: the loop owns its connection and a share of the runtime, is
// reached only through its command channel and ends with its session; its
// ticket lets the process's end wait for it.
void RunLoopTask::start(SessionTaskContext context) {
    std::thread([context = std::move(context), profile = std::move(profile_), open = std::move(open_),
                 options = std::move(options_), ticket = BackgroundTicket()]() mutable {
        session_run_loop(std::move(context), std::move(profile), std::move(open), std::move(options));
        ticket.release();
    }).detach();
}

}  // namespace qv::runtime
