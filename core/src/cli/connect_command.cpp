// The connect command: build the request, open the session, then bridge the
// device and the shell until there is nothing more to do.
#include "cli/connect_command.hpp"

#include <fcntl.h>

#include <charconv>
#include <chrono>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <atomic>

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cli/connect_build.hpp"
#include "cli/messages.hpp"
#include "cli/output.hpp"
#include "cli/process.hpp"
#include "cli/stdin_reader.hpp"
#include "exec/device_text.hpp"
#include "exec/exec_request.hpp"
#include "exec/sudo_elev.hpp"
#include "records/json_fields.hpp"
#include "exec/login_prompts.hpp"
#include "exec/output_clock.hpp"
#include "exec/prompt_detect.hpp"
#include "exec/serial_hints.hpp"
#include "platform/terminal_input.hpp"
#include "base/base64.hpp"
#include "records/runtime_event.hpp"
#include "ssh/ssh_session_options.hpp"
#include "store/store.hpp"
#include "base/text.hpp"
#include "cli/async_dispatch.hpp"
#include "runtime/typing/pacer.hpp"
#include "runtime/session/session_break.hpp"
#include "runtime/session/session_exec.hpp"
#include "runtime/session/session_open.hpp"
#include "runtime/session/session_runtime.hpp"
#include "runtime/session/stop_request.hpp"
#include "runtime/session/terminal_text.hpp"

namespace qv::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTick = 5ms;                 // main-loop tick
constexpr auto kSerialQuiet = 800ms;        // quiet time before a serial run counts as finished
constexpr auto kDefaultInputWait = 8s;      // wait when input is present and --timeout gives none
constexpr auto kLeavePager = 2s;            // time to leave a pager before closing
constexpr auto kCloseGrace = 1s;            // time the session gets to end after the close
constexpr int kInterruptStatus = 130;
constexpr std::size_t kCollectedCap = 1 << 20;    // collected output kept, at most (bytes)
constexpr std::size_t kCollectedKeep = 512 << 10; // what a trim leaves
constexpr std::size_t kTextProbe = 64 << 10;      // output judged for looking like text

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The device's last line, as the screen shows it: backspaces applied, so a
// pager prompt erased that way is gone. Only the end of the text is read.
std::string shown_last_line(std::string_view text) {
    constexpr std::size_t kTail = 4096;
    if (text.size() > kTail) text = text.substr(text.size() - kTail);
    return exec::last_nonblank_line(exec::apply_backspaces(text));
}

bool last_line_is_pager(std::string_view text) { return exec::is_more_prompt(shown_last_line(text)); }

// A complete line of the device's own (not blank, not a pager prompt) in
// `text`: the sign that a new page began after a pager answer.
bool holds_page_line(std::string_view text) {
    const std::string shown = exec::apply_backspaces(text);
    std::string_view rest = shown;
    for (std::size_t lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
        const std::string_view line = exec::trim(rest.substr(0, lf));
        if (!line.empty() && !exec::is_more_prompt(line)) return true;
        rest.remove_prefix(lf + 1);
    }
    return false;
}

// The device output since the last line was typed ends at a command prompt.
bool at_prompt_after_mark(const runtime::LinePacer& p) {
    std::string_view after = p.output;
    if (p.mark > p.output_start) after.remove_prefix(static_cast<std::size_t>(p.mark - p.output_start));
    return exec::output_ends_at_prompt(after);
}

// Invalid UTF-8 replaced by U+FFFD, as typed text reaches the pacer.
std::string lossy_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xc0) == 0x80;
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out.append("\xef\xbf\xbd");
            ++i;
        }
    }
    return out;
}

// Wakes a coroutine waiting on its strand: another thread calls hook(), and
// Ctrl+C and sessions leaving the registry can be watched as well. The cancel
// is posted to the strand, so the timer is only ever touched from there.
struct Waker {
    explicit Waker(asio::strand<asio::any_io_executor> s) : strand(std::move(s)), timer(strand) {}
    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    std::atomic<bool> pending{false};
    std::optional<asio::posix::stream_descriptor> stop;  // on the strand only
    std::shared_ptr<runtime::SessionRuntime> watched;    // outlives `ends`
    std::unique_ptr<runtime::OutputWatch::Watcher> ends;

    std::function<void()> hook(const std::shared_ptr<Waker>& self) {
        return [w = std::weak_ptr<Waker>(self)] {
            auto me = w.lock();
            if (!me || me->pending.exchange(true)) return;
            asio::post(me->strand, [me] { me->timer.cancel(); });
        };
    }

    // Ctrl+C wakes the waiter once: the process-wide stop turns its eventfd
    // readable for good.
    void watch_stop(const std::shared_ptr<Waker>& self) {
        const int fd = ::fcntl(runtime::session_stop_fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return;
        stop.emplace(strand, fd);
        stop->async_wait(asio::posix::stream_descriptor::wait_read, [wake = hook(self)](const std::error_code& ec) {
            if (!ec) wake();
        });
    }

    // A session leaving `rt`'s registry wakes the waiter; arm_ends() before
    // each look at the registry.
    void watch_ends(const std::shared_ptr<Waker>& self, std::shared_ptr<runtime::SessionRuntime> rt) {
        watched = std::move(rt);
        ends = watched->end_watch().watch(hook(self));
    }
    void arm_ends() {
        if (ends) ends->arm();
    }

    // Until the next wake-up, or `until` at the latest.
    asio::awaitable<void> wait_until(Clock::time_point until) {
        if (pending.exchange(false)) co_return;
        timer.expires_at(until);
        std::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        pending.store(false);
    }
};

std::shared_ptr<Waker> make_waker(const asio::any_io_executor& ex) {
    return std::make_shared<Waker>(asio::make_strand(ex));
}

// Waits, within the close grace, until the runtime holds no live session:
// a session's thread still writes its audit line after it has answered, and
// the process must not end (and tear its statics down) under it. Runs on
// the waker's strand.
asio::awaitable<void> sessions_gone_on(std::shared_ptr<Waker> waker) {
    const auto until = Clock::now() + kCloseGrace;
    for (;;) {
        waker->arm_ends();
        if (waker->watched->list_live_sessions().empty() || Clock::now() >= until) co_return;
        co_await waker->wait_until(until);
    }
}

asio::awaitable<void> await_sessions_gone(const std::shared_ptr<runtime::SessionRuntime>& rt) {
    auto waker = make_waker(co_await asio::this_coro::executor);
    waker->watch_ends(waker, rt);
    co_await asio::co_spawn(waker->strand, sessions_gone_on(waker), asio::use_awaitable);
}

// One run of the command, from the open session to its status.
class ConnectRun {
public:
    ConnectRun(const Args& args, ConnectPlan plan, std::shared_ptr<runtime::SessionRuntime> rt, EventReceiver events,
               SessionInfo session)
        : args_(args),
          plan_(std::move(plan)),
          runtime_(std::move(rt)),
          events_(std::move(events)),
          session_(std::move(session)),
          protocol_(plan_.request.protocol),
          json_(json_output_enabled(args)),
          raw_(has_flag(args, "--raw")) {}

    asio::awaitable<int> bridge();
    // The loop's wake-up; set before bridge() runs on its strand.
    void set_waker(std::shared_ptr<Waker> w) {
        waker_ = std::move(w);
        events_.set_wakeup(waker_->hook(waker_));
        waker_->watch_ends(waker_, runtime_);
    }

private:
    bool serial() const { return protocol_ == Protocol::Serial; }
    // A session that has already ended refuses both; the loop learns that from its "ended" event.
    void send(std::string_view bytes) { (void)runtime_->send_session_input(session_.id, as_bytes(bytes)); }
    void close() { (void)runtime_->close_session(session_.id); }
    // One tick, or less when something was queued meanwhile.
    asio::awaitable<void> tick() {
        if (!waker_) co_return co_await sleep(kTick);
        co_await waker_->wait_until(Clock::now() + kTick);
    }
    asio::awaitable<void> sleep(Clock::duration d) {
        asio::steady_timer t(co_await asio::this_coro::executor, d);
        co_await t.async_wait(asio::use_awaitable);
    }

    void follow_terminal_size() {
        const std::uint64_t n = platform::terminal_resizes();
        if (n == resizes_seen_) return;
        resizes_seen_ = n;
        if (auto size = platform::own_terminal_size())
            (void)runtime_->resize_session(session_.id, size->cols, size->rows);
    }
    // True when the event ends the loop.
    bool on_event(const RuntimeEvent& e);
    bool on_data(std::string_view bytes);
    void on_input();
    asio::awaitable<void> type_line(const std::string& line);
    [[noreturn]] void interrupted_exit();

    // Prints through the error printer and gives the failure status; a serial
    // line ends the process at once, after the close.
    asio::awaitable<int> fail(std::string_view message);
    asio::awaitable<int> finish(int status);
    asio::awaitable<void> leave_pager_and_close();
    asio::awaitable<void> await_end();

    const Args& args_;
    ConnectPlan plan_;
    std::shared_ptr<runtime::SessionRuntime> runtime_;
    EventReceiver events_;
    SessionInfo session_;
    Protocol protocol_;
    bool json_;
    bool raw_;

    std::shared_ptr<Waker> waker_;
    std::uint64_t resizes_seen_ = platform::terminal_resizes();
    std::optional<Receiver<InputChunk>> input_;
    bool serial_console_ = false;
    bool input_present_ = false;
    bool input_open_ = false;
    bool serial_credentials_ = false;
    std::optional<Clock::duration> wait_;
    Pacing pacing_;
    runtime::LinePacer pacer_ = runtime::new_line_pacer(false, true);
    runtime::TerminalCleaner cleaner_;
    std::string collected_;
    std::string last_sent_;
    bool sent_any_ = false;
    bool session_ended_ = false;
    bool login_wait_over_ = false;
    bool ended_by_expect_ = false;
    bool pager_answered_ = false;  // a pager answer went and no new page line came yet
    std::string since_answer_;      // the output after that answer
    std::size_t expect_from_ = 0;
    bool texty_ = false;  // the serial output so far reads as text
    std::optional<std::string> failure_;
    Clock::time_point bridge_start_ = Clock::now();
    Clock::time_point last_output_ = Clock::now();
    Clock::time_point next_send_ = Clock::now();
};


bool ConnectRun::on_event(const RuntimeEvent& e) {
    if (const auto* d = std::get_if<events::Data>(&e)) {
        if (d->id != session_.id) return false;
        const auto bytes = base64_decode(d->b64);
        return bytes ? on_data(*bytes) : false;
    }
    if (const auto* n = std::get_if<events::Notice>(&e)) {
        // The device refused the sign-in and the password is not typed
        // again: nothing more can happen in this run.
        if (exec::is_login_rejected_message(n->text)) {
            failure_ = n->text;
            return true;
        }
        // The opening's notice was printed with the session already.
        if (n->text.empty() || session_.notice.find(n->text) != std::string::npos) return false;
        write_err(n->text + "\n");
        return false;
    }
    if (const auto* end = std::get_if<events::Ended>(&e)) {
        if (end->id != session_.id) return false;
        session_ended_ = true;
        if (interrupt_status() != 0) return true;
        if (!is_exit_word(last_sent_)) write_err("\n" + end->message + "\n");
        return true;
    }
    return false;
}

bool ConnectRun::on_data(std::string_view bytes) {
    const std::string text = raw_ ? std::string(bytes) : runtime::terminal_cleaner_push(cleaner_, bytes);
    if (!text.empty()) {
        write_out(text);
        flush_out();
        collected_ += text;
        if (collected_.size() > kCollectedCap) {
            // A long console session keeps only its recent output: the tests
            // below look at its end, the expect search at what is new.
            const std::size_t drop = collected_.size() - kCollectedKeep;
            collected_.erase(0, drop);
            expect_from_ = expect_from_ > drop ? expect_from_ - drop : 0;
        }
        if (serial() && collected_.size() <= kTextProbe) texty_ = exec::looks_like_text(collected_);
    }
    exec::last_output_ms().store(now_unix_ms(), std::memory_order_relaxed);
    last_output_ = Clock::now();
    if (serial()) {
        if (exec::output_ends_at_prompt(collected_)) {
            login_wait_over_ = false;
        } else if (const auto prompt = exec::trailing_login_prompt(collected_)) {
            if (serial_console_ || serial_credentials_) {
                login_wait_over_ = true;
            } else if (input_present_) {
                failure_ = fmt::format(fmt::runtime(msg::kSerialAtLogin), *prompt);
                return true;
            }
        }
    }
    if (runtime::line_pacer_push_output(pacer_, text)) next_send_ = Clock::now() + std::chrono::milliseconds(pacing_.line_delay_ms);
    if (!plan_.expect_text.empty()) {
        // With input to type, the text counts once every line has gone and
        // the last reply has come back to the prompt, so the run never ends
        // on an echo or on the prompt the first line was typed at.
        const bool all_typed = !input_present_ || (!input_open_ && pacer_.send_queue.empty() && !pacer_.waiting);
        if (all_typed && collected_.find(plan_.expect_text, expect_from_) != std::string::npos) {
            ended_by_expect_ = true;
            return true;
        }
        if (collected_.size() >= plan_.expect_text.size()) {
            expect_from_ = collected_.size() - plan_.expect_text.size() + 1;
        }
        if (!all_typed) expect_from_ = 0;
    }
    if (input_present_) {
        // One answer per pager prompt. After an answer the prompt on screen
        // is the one answered, even when the device erases and draws it
        // again, until a line of the next page has come.
        if (pager_answered_) {
            since_answer_ += text;
            if (holds_page_line(since_answer_)) pager_answered_ = false;
            if (since_answer_.size() > kCollectedKeep) since_answer_.erase(0, since_answer_.size() - kCollectedKeep);
        }
        if (!pager_answered_ && last_line_is_pager(collected_)) {
            send(" ");
            pager_answered_ = true;
            since_answer_.clear();
        }
    }
    return false;
}

void ConnectRun::on_input() {
    while (input_) {
        auto chunk = input_->try_recv();
        if (!chunk) {
            if (input_->senders_gone() && !(chunk = input_->try_recv())) {
                runtime::line_pacer_end_input(pacer_);
                input_open_ = false;
                input_.reset();
            }
            if (!chunk) return;
        }
        const std::string_view bytes(reinterpret_cast<const char*>(chunk->data()), chunk->size());
        if (serial_console_) {
            send(bytes);
        } else {
            runtime::line_pacer_push_input(pacer_, lossy_utf8(bytes));
        }
    }
}

asio::awaitable<void> ConnectRun::type_line(const std::string& line) {
    if (pacing_.char_delay_ms == 0) {
        send(line + std::string(runtime::line_ending(protocol_)));
        co_return;
    }
    for (char c : line) {
        send(std::string_view(&c, 1));
        co_await sleep(std::chrono::milliseconds(pacing_.char_delay_ms));
    }
    send(runtime::line_ending(protocol_));
}

asio::awaitable<void> ConnectRun::leave_pager_and_close() {
    if (!session_ended_ && last_line_is_pager(collected_)) {
        send("q");
        const auto until = Clock::now() + kLeavePager;
        runtime::TerminalCleaner quiet;
        bool left = false;
        while (!left && !session_ended_ && Clock::now() < until) {
            while (auto e = events_.try_recv()) {
                if (const auto* d = std::get_if<events::Data>(&*e)) {
                    const auto bytes = base64_decode(d->b64);
                    const std::string text = bytes ? runtime::terminal_cleaner_push(quiet, *bytes) : std::string();
                    if (!exec::is_more_prompt(exec::last_nonblank_line(text)) && exec::output_ends_at_prompt(text)) {
                        left = true;
                    }
                } else if (std::holds_alternative<events::Ended>(*e)) {
                    session_ended_ = true;
                }
            }
            if (!left) co_await waker_->wait_until(until);
        }
    }
    close();
    co_await await_end();
}

// The close goes to the session task; it gets the close grace to end the
// connection, so the device sees a clean close, and to leave the registry
// (see sessions_gone_on) before the process goes. Its "ended" event and its
// leaving each wake the wait.
asio::awaitable<void> ConnectRun::await_end() {
    const auto until = Clock::now() + kCloseGrace;
    for (;;) {
        waker_->arm_ends();
        while (auto e = events_.try_recv()) {
            if (std::holds_alternative<events::Ended>(*e)) session_ended_ = true;
        }
        if (session_ended_ && runtime_->list_live_sessions().empty()) co_return;
        if (Clock::now() >= until) co_return;
        co_await waker_->wait_until(until);
    }
}

void ConnectRun::interrupted_exit() {
    close();
    const auto until = Clock::now() + kCloseGrace;
    while (!session_ended_) {
        auto e = events_.recv_until(until);
        if (!e) break;
        if (std::holds_alternative<events::Ended>(*e)) session_ended_ = true;
    }
    exit_with_code(kInterruptStatus);
}

asio::awaitable<int> ConnectRun::fail(std::string_view message) {
    // The JSON error is a line of its own even when the device's last line
    // (a prompt) had no line feed.
    if (json_ && !collected_.empty() && collected_.back() != '\n') write_out("\n");
    print_cli_error(json_, message);
    co_await leave_pager_and_close();
    if (serial()) exit_with_code(1);
    co_return 1;
}

asio::awaitable<int> ConnectRun::finish(int status) {
    co_await leave_pager_and_close();
    if (serial() && status != 0) exit_with_code(status);
    co_return status;
}

asio::awaitable<int> ConnectRun::bridge() {
    auto pacing = pacing_options(args_, protocol_);
    if (!pacing) {
        write_err(pacing.error().message + "\n");
        close();
        co_return 2;
    }
    pacing_ = *pacing;
    if (serial()) pacing_.wait_for_echo = true;
    const bool console = platform::is_terminal(0);
    const bool has_cmd = !plan_.command_text.empty();
    serial_console_ = serial() && !has_cmd && console;
    input_ = start_stdin_reader((!has_cmd && !console) || serial_console_);
    if (input_ && waker_) input_->set_wakeup(waker_->hook(waker_));
    input_open_ = input_.has_value();
    input_present_ = input_.has_value() || has_cmd;
    const ConnectRequest& r = plan_.request;
    serial_credentials_ = serial() && (!trim_unicode(r.username).empty() || !r.password.empty());
    pacer_.enabled = input_present_;
    pacer_.vendor = r.vendor;
    if (has_cmd && protocol_ != Protocol::Ssh) {
        runtime::line_pacer_push_input(pacer_, plan_.command_text + "\n");
        runtime::line_pacer_end_input(pacer_);
        input_open_ = false;
    }
    if (input_present_) {
        wait_ = plan_.input_wait_s ? Clock::duration(std::chrono::seconds(*plan_.input_wait_s)) : kDefaultInputWait;
    } else if (plan_.input_wait_s) {
        wait_ = std::chrono::seconds(*plan_.input_wait_s);
    }
    bridge_start_ = last_output_ = next_send_ = Clock::now();

    bool done = false;
    while (!done) {
        // Piped input is taken before the device's events, so the time
        // checks below never judge the device by events that waited while a
        // large input was read.
        on_input();
        while (!done) {
            auto e = events_.try_recv();
            if (!e) break;
            done = on_event(*e);
        }
        if (failure_) co_return co_await fail(*failure_);
        follow_terminal_size();

        if (interrupt_status() != 0) interrupted_exit();
        if (done) break;
        const auto now = Clock::now();
        if (serial() && input_present_ && now - last_output_ >= kSerialQuiet && !input_open_ && sent_any_ &&
            at_prompt_after_mark(pacer_) && !last_line_is_pager(collected_)) {
            break;
        }
        if (wait_) {
            const bool at_prompt = at_prompt_after_mark(pacer_);
            Clock::time_point from = last_output_;
            if (serial() && input_present_ && !at_prompt && !texty_) from = bridge_start_;
            if (now - from >= *wait_) {
                if (!at_prompt && !login_wait_over_) {
                    if (is_exit_word(last_sent_) && !collected_.empty()) break;
                    std::string text(serial() ? msg::kSerialPromptTimeout : msg::kPromptTimeout);
                    if (serial()) {
                        text += exec::serial_no_data_hint(collected_);
                    }
                    co_return co_await fail(text);
                }
                // Nothing to type and the device at rest: the wait has passed.
                if (!input_present_) break;
            }
        }
        if (!runtime::line_pacer_queue_paging_off(pacer_)) runtime::disable_paging_lines(pacer_);
        if (now >= next_send_) {
            if (auto line = runtime::line_pacer_next_line(pacer_)) {
                last_sent_ = *line;
                sent_any_ = true;
                co_await type_line(*line);
            }
        }
        if (runtime::line_pacer_is_idle(pacer_)) {
            // An expected text may still come (a late log line, a slow
            // banner): an idle device gets the wait before the run fails.
            const bool expect_pending = !plan_.expect_text.empty() && wait_ && now - last_output_ < *wait_;
            if (!expect_pending) break;
        }
        co_await tick();
    }

    if (!raw_) {
        const std::string tail = runtime::terminal_cleaner_finish(cleaner_);
        if (!tail.empty()) {
            write_out(tail);
            flush_out();
            collected_ += tail;
        }
    }
    if (!plan_.expect_text.empty() && collected_.find(plan_.expect_text) == std::string::npos) {
        co_return co_await fail(fmt::format(fmt::runtime(msg::kExpectTimeout), plan_.expect_text));
    }
    if (input_present_ && !ended_by_expect_) {
        const bool exit_ok = is_exit_word(last_sent_) && (session_ended_ || !collected_.empty());
        if (!exit_ok && (!runtime::line_pacer_is_idle(pacer_) || last_line_is_pager(collected_))) {
            co_return co_await fail(msg::kOutputStopped);
        }
    }
    if (input_present_) {
        // The input is all typed, but typed is not sent: a device that stopped
        // reading leaves it queued. It gets the wait to take it.
        const auto until = Clock::now() + wait_.value_or(kDefaultInputWait);
        for (;;) {
            const auto unsent = runtime_->session_unsent_input(session_.id);
            if (!unsent || *unsent == 0) break;
            if (Clock::now() >= until) co_return co_await fail(fmt::format(fmt::runtime(msg::kInputNotSent), *unsent));
            co_await tick();
        }
    }
    co_return co_await finish(0);
}

}  // namespace

std::string crypto_line(const NegotiatedCrypto& c) {
    return fmt::format("kex {} {} cipher {} hostkey {} mac {}\n", c.kex, c.postQuantum ? "post-quantum" : "classical",
                       c.cipher, c.hostKey, c.mac);
}

namespace {

// Waits on the waker's strand for the open begun as `flight`: its outcome,
// Ctrl+C and the wall time each wake the one wait; the connect itself runs on
// the session's own thread.
asio::awaitable<runtime::OpenOutcome> wait_for_open(std::shared_ptr<runtime::SessionRuntime> rt,
                                                    runtime::OpenInFlight flight, std::shared_ptr<Waker> waker) {
    flight.answer.set_wakeup(waker->hook(waker));
    waker->watch_stop(waker);
    const auto limit = flight.limit.value_or(Clock::time_point::max());
    runtime::OpenOutcome outcome;
    for (;;) {
        const auto got = flight.answer.try_recv(outcome);
        if (got == RecvStatus::Ready) break;
        if (got == RecvStatus::Closed) {
            outcome = runtime::give_up_open(rt, flight, runtime::OpenGiveUp::Stopped);
        } else if (Clock::now() >= limit) {
            outcome = runtime::give_up_open(rt, flight, runtime::OpenGiveUp::TimedOut);
        } else if (interrupt_status() != 0) {
            outcome = runtime::give_up_open(rt, flight, runtime::OpenGiveUp::Stopped);
        } else {
            co_await waker->wait_until(limit);
            continue;
        }
        break;
    }
    co_return outcome;
}

// The command's open: the checks and the start of the session's task here,
// then the wait above. The session's run loop is the only other thread.
asio::awaitable<Result<SessionInfo>> open_from_command(std::shared_ptr<runtime::SessionRuntime> rt,
                                                       ConnectRequest request) {
    runtime::OpenOptions options;
    options.loop.reconnect_only_when_asked = true;
    auto begun = runtime::begin_open_for_face(rt, std::move(request), std::move(options));
    if (auto* refused = std::get_if<ConnectFailure>(&begun)) co_return make_error(refused->message);
    auto waker = make_waker(co_await asio::this_coro::executor);
    auto outcome = co_await asio::co_spawn(
        waker->strand, wait_for_open(std::move(rt), std::move(std::get<runtime::OpenInFlight>(begun)), waker),
        asio::use_awaitable);
    if (auto* info = std::get_if<SessionInfo>(&outcome)) co_return std::move(*info);
    co_return make_error(std::get<ConnectFailure>(outcome).message);
}

// What a --cmd run gives, from the exec channel or from the shell.
struct OneShotResult {
    bool ok = false;
    std::string output;           // both streams, in arrival order
    std::string standard_output;  // without JSON: printed apart from
    std::string standard_error;   // standard error, as ssh does
    bool streams_apart = false;
    bool still_running = false;   // the --timeout wait ran out first
    bool cut_off = false;         // the connection ended first
    std::optional<ElevationResult> elevation;
    std::optional<std::int32_t> error_code;
    std::optional<std::int32_t> remote_exit;
};

// No --timeout: a command runs until it ends. Ten years stands for that, far
// from any overflow of the clock.
constexpr std::chrono::hours kUntilItEnds{24 * 365 * 10};

// A command that needs no password prompt answered runs on an exec channel:
// no login banner, no prompt, no login shell, the command's own exit status.
// None: the server has no exec channel, and the shell takes the command.
std::optional<Result<OneShotResult>> one_shot_on_exec_channel(runtime::SessionRuntime& rt, const std::string& id,
                                                              const ConnectPlan& plan) {
    const auto limit = plan.input_wait_s ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::seconds(std::max<std::uint64_t>(*plan.input_wait_s, 1)))
                                         : std::chrono::duration_cast<std::chrono::milliseconds>(kUntilItEnds);
    const bool pty = ssh::wants_pty_for_command(plan.request.pty, plan.command_text, false);
    const auto started = Clock::now();
    auto got = runtime::run_exec_channel_command(rt, id, plan.command_text, limit, pty);
    const bool limit_passed = Clock::now() - started >= limit;
    if (!got) {
        if (!rt.session_protocol(id)) return Result<OneShotResult>(got.take_error());
        return std::nullopt;
    }
    OneShotResult r;
    r.ok = got->exit_known && got->exit_code == 0;
    r.output = std::move(got->output);
    r.standard_output = std::move(got->standard_output);
    r.standard_error = std::move(got->standard_error);
    r.streams_apart = true;
    r.still_running = !got->exit_known && limit_passed;
    r.cut_off = !got->exit_known && !limit_passed;
    if (got->exit_known) r.remote_exit = got->exit_code;
    return Result<OneShotResult>(std::move(r));
}

// A sudo command runs in the session's shell through the exec engine, which
// answers the password prompt and tells the sudo outcomes apart.
Result<OneShotResult> one_shot_in_shell(runtime::SessionRuntime& rt, const std::string& id, const ConnectPlan& plan) {
    exec::ExecRequest request;
    request.steps.push_back(ScriptStep{ScriptStep::Text{plan.command_text}});
    request.timeout = std::chrono::seconds(std::max<std::uint64_t>(plan.wait_timeout_s, 1));
    request.sudo_password = plan.elevation.sudo_password;
    request.sudo_timeout_s = plan.elevation.sudo_timeout_s;
    request.elevate_off = plan.elevation.mode == exec::ElevateMode::Off;
    request.user = plan.request.username;
    auto got = runtime::run_commands_in_session(rt, id, std::move(request));
    if (!got) return got.take_error();
    OneShotResult r;
    r.ok = got->ok;
    if (!got->commands.empty()) {
        r.output = std::move(got->commands.back().output);
        r.elevation = got->commands.back().elevation;
    }
    r.error_code = got->error_code;
    r.remote_exit = got->remote_exit;
    return r;
}

// --cmd over SSH, on a thread of its own that wakes this coroutine (on the
// waker's strand) when it is done; Ctrl+C wakes it too. Prints the command's
// output (or its JSON object) and gives the exit status of the run.
asio::awaitable<int> run_one_shot(std::shared_ptr<runtime::SessionRuntime> rt, std::string id,
                                  const ConnectPlan& plan, bool json, std::shared_ptr<Waker> waker) {
    struct Shared {
        std::atomic<bool> done{false};
        std::optional<Result<OneShotResult>> result;
    };
    auto shared = std::make_shared<Shared>();
    waker->watch_stop(waker);
    waker->watch_ends(waker, rt);
    const bool in_shell = exec::command_uses_sudo(plan.command_text);
    // Detached: this coroutine waits for it below before it reads `plan`
    // again or returns (an interrupt ends the process instead).
    std::thread([shared, rt, id, &plan, in_shell, wake = waker->hook(waker)]() mutable {
        std::optional<Result<OneShotResult>> got;
        if (!in_shell) got = one_shot_on_exec_channel(*rt, id, plan);
        if (!got) got = one_shot_in_shell(*rt, id, plan);
        shared->result = std::move(got);
        shared->done.store(true, std::memory_order_release);
        wake();
    }).detach();
    while (!shared->done.load(std::memory_order_acquire)) {
        if (interrupt_status() != 0) {
            (void)rt->close_session(id);
            exit_with_code(kInterruptStatus);
        }
        co_await waker->wait_until(Clock::time_point::max());
    }
    (void)rt->close_session(id);
    co_await sessions_gone_on(waker);
    const std::string& secret = plan.elevation.sudo_password;
    Result<OneShotResult>& got = *shared->result;
    if (!got) {
        write_err(exec::scrub_secret(got.error().message, secret) + "\n");
        co_return 1;
    }
    const OneShotResult& result = *got;
    const std::string output = exec::scrub_secret(result.output, secret);
    if (json) {
        json::Value o = json::Value::object();
        o["ok"] = result.ok;
        o["output"] = output;
        o["elevated"] = result.elevation ? result.elevation->used : false;
        o["elevation"] = result.elevation ? json::to_value(*result.elevation) : json::Value(nullptr);
        o["error_code"] = result.error_code ? json::Value(*result.error_code) : json::Value(nullptr);
        o["remote_exit"] = result.remote_exit ? json::Value(*result.remote_exit) : json::Value(nullptr);
        write_out(o.dump() + "\n");
    } else if (result.streams_apart) {
        if (!result.standard_error.empty()) write_err(exec::scrub_secret(result.standard_error, secret));
        const std::string out = exec::scrub_secret(result.standard_output, secret);
        write_out(out.empty() || out.back() == '\n' ? out : out + "\n");
    } else {
        write_out(output.empty() || output.back() == '\n' ? output : output + "\n");
    }
    flush_out();
    if (result.cut_off) {
        write_err(std::string(msg::kCommandCutOff) + "\n");
        co_return 1;
    }
    if (result.still_running) {
        write_err(fmt::format(fmt::runtime(msg::kCommandStillRunning), plan.input_wait_s.value_or(0)) + "\n");
        co_return 1;
    }
    if (!plan.expect_text.empty() && output.find(plan.expect_text) == std::string::npos) {
        write_err(fmt::format("Timed out waiting for \"{}\".\n", plan.expect_text));
        co_return 1;
    }
    if (result.error_code && *result.error_code >= 10 && *result.error_code <= 13) co_return *result.error_code;
    if (result.remote_exit) co_return std::clamp(*result.remote_exit, 0, 255);
    co_return result.ok ? 0 : 1;
}

}  // namespace

SessionOpener default_session_opener() {
    return [](const std::shared_ptr<runtime::SessionRuntime>& rt, ConnectRequest request,
              const std::atomic<bool>& cancel) -> Result<SessionInfo> {
        runtime::OpenOptions options;
        options.cancel = &cancel;
        options.loop.reconnect_only_when_asked = true;
        return runtime::open_session_for_face(rt, std::move(request), std::move(options));
    };
}

asio::awaitable<int> connect_command(Args args) {
    auto [events_tx, events_rx] = make_event_channel();
    runtime::RuntimeOptions options;
    options.config_dir = store::config_dir();
    options.log_dir = store::resolve_log_dir().path;
    options.events = std::move(events_tx);
    auto rt = runtime::SessionRuntime::runtime_new(std::move(options));

    ConnectBuildEnv env;
    env.config_dir = store::config_dir();
    env.stdin_is_console = platform::is_terminal(0);
    auto built = build_connect_plan(args, env);
    if (auto* refusal = std::get_if<ConnectRefusal>(&built)) {
        write_err(refusal->text);
        co_return refusal->status;
    }
    ConnectPlan plan = std::move(std::get<ConnectPlan>(built));
    const bool json = json_output_enabled(args);

    install_interrupt_handler();
    const bool serial = plan.request.protocol == Protocol::Serial;
    // The device lays its output out for the terminal the person looks at
    // (Telnet NAWS, the SSH pty request), and follows it when it changes.
    (void)platform::terminal_resizes();
    if (auto size = platform::own_terminal_size()) {
        plan.request.cols = size->cols;
        plan.request.rows = size->rows;
    }
    auto opened = co_await open_from_command(rt, plan.request);
    if (interrupt_status() != 0) {
        // Ctrl+C while connecting: the open gave up and left nothing open.
        if (opened) (void)rt->close_session(opened->id);
        exit_with_code(kInterruptStatus);
    }
    if (!opened) {
        co_await await_sessions_gone(rt);
        const std::string& message = opened.error().message;
        print_cli_error(json, message);
        if (!json && !serial && message.find('\n') == std::string::npos) {
            write_err(std::string(msg::kCheckTarget) + "\n");
        }
        if (serial) exit_with_code(1);
        co_return 1;
    }
    SessionInfo info = std::move(*opened);
    if (!info.notice.empty() && !json) write_err(info.notice + "\n");
    if (info.protocol == Protocol::Ssh && verbose_enabled(args) && !json && !info.crypto.kex.empty()) {
        write_err(crypto_line(info.crypto));
    }
    // With --json standard output holds the JSON alone.
    if (!quiet_enabled(args) && !json) {
        std::string banner = "connected " + info.title + "\n";
        if (info.logEnabled && !info.logPath.empty()) banner += "log " + info.logPath + "\n";
        write_out(banner);
        flush_out();
    }
    if (has_flag(args, "--break")) {
        // --break-ms first, then --ms; no number leaves the length to the runtime.
        auto text = option_value(args, "--break-ms");
        if (!text) text = option_value(args, "--ms");
        std::optional<std::uint32_t> ms;
        if (text) {
            std::uint32_t v = 0;
            const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
            if (ec == std::errc() && end == text->data() + text->size()) ms = v;
        }
        if (auto sent = runtime::send_session_break(*rt, info.id, ms); !sent) {
            write_err(sent.error().message + "\n");
            (void)rt->close_session(info.id);
            co_await await_sessions_gone(rt);
            co_return 1;
        }
    }
    if (!plan.command_text.empty() && info.protocol == Protocol::Ssh) {
        auto waker = make_waker(co_await asio::this_coro::executor);
        co_return co_await asio::co_spawn(waker->strand, run_one_shot(rt, info.id, plan, json, waker),
                                          asio::use_awaitable);
    }
    ConnectRun run(args, std::move(plan), rt, std::move(events_rx), std::move(info));
    // The loop runs on a strand of its own so that the wake-up posted by the
    // session and input threads meets its timer on the same strand.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    run.set_waker(std::make_shared<Waker>(strand));
    co_return co_await asio::co_spawn(strand, run.bridge(), asio::use_awaitable);
}

}  // namespace qv::cli
