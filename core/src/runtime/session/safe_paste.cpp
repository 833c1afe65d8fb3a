// The safe paste task and its controls. The task talks to its session only
// through the registry (send input, read output from a cursor), on a thread
// of its own; callers wait on the paste's watch for a report that is not
// "running", so nobody waits under a map lock.
#include "runtime/session/safe_paste.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/background_threads.hpp"
#include "exec/command_class.hpp"
#include "exec/device_text.hpp"
#include "exec/prompt_detect.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::runtime {

// The latest report of one paste; waiters are woken on every change.
struct SafePasteWatch {
    std::mutex mutex;
    std::condition_variable changed;
    SafePasteReport report;
    std::uint64_t version = 0;
    bool task_gone = false;

    void publish(SafePasteReport r) {
        {
            std::lock_guard lock(mutex);
            report = std::move(r);
            ++version;
        }
        changed.notify_all();
    }
    // The first report after `after` (a version) that is not "running".
    std::optional<SafePasteReport> wait_settled(std::uint64_t after) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return task_gone || (version > after && report.status != "running"); });
        if (version > after && report.status != "running") return report;
        return std::nullopt;
    }
};

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kMaxPoll{15};
constexpr milliseconds kLoginPoll{30};

std::string text_of(const OutputRead& r) { return std::string(r.bytes.begin(), r.bytes.end()); }

class PasteTask {
public:
    PasteTask(SessionRuntime& rt, std::string id, SafePastePlan plan, std::shared_ptr<SafePasteHandle> handle,
              Receiver<std::uint8_t> control, std::optional<milliseconds> poll_step)
        : rt_(rt), id_(std::move(id)), plan_(std::move(plan)), handle_(std::move(handle)),
          control_(std::move(control)), poll_step_(poll_step) {}

    void run() {
        while (true) {
            if (plan_.status == PasteStatus::Running) {
                if (plan_.current >= plan_.lines.size()) {
                    plan_.status = PasteStatus::Completed;
                    finish();
                    break;
                }
                send_line();
                if (plan_.status == PasteStatus::Running) publish();
                continue;
            }
            if (plan_.status != PasteStatus::Paused) {
                finish();
                break;
            }
            publish();
            // Paused: the next control action decides; a closed channel aborts.
            auto action = control_.recv();
            if (!action || *action == SafePasteHandle::kAbort || handle_->stop) {
                plan_.status = PasteStatus::Aborted;
                continue;
            }
            (void)apply_paste_action(plan_, *action == SafePasteHandle::kSkipLine ? PasteAction::SkipLine
                                                                                 : PasteAction::Resume);
        }
        {
            std::lock_guard lock(handle_->watch->mutex);
            handle_->watch->task_gone = true;
        }
        handle_->watch->changed.notify_all();
    }

private:
    // The last report: the paste is over before anyone reads it, so a new
    // paste may start as soon as a caller has it.
    void finish() {
        handle_->running = false;
        publish();
    }

    void publish() {
        SafePasteReport r = safe_paste_report(plan_);
        events::SafePaste e{id_, r.status, r.total, r.applied, r.skipped, r.remaining,
                            r.line, r.text, r.reason, r.pattern, r.output, r.message};
        rt_.send_event(std::move(e));
        handle_->watch->publish(std::move(r));
    }

    // Ends the paste: the current line failed when it was sent, with `text`.
    void fail_pending_step(std::string text) {
        plan_.status = PasteStatus::Aborted;
        plan_.message = std::move(text);
        auto& line = plan_.lines[plan_.current];
        if (line.state == "pending" && plan_.sent > static_cast<std::uint64_t>(count_applied())) line.state = "failed";
    }

    std::size_t count_applied() const {
        std::size_t n = 0;
        for (const auto& l : plan_.lines) n += l.state == "applied";
        return n;
    }

    Status write(std::string_view bytes) {
        return rt_.send_session_input(
            id_, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }

    // Waits at most `step`; an abort sent meanwhile wakes it.
    void pause_for(milliseconds step) {
        if (step.count() <= 0) return;
        if (auto v = control_.recv_until(Clock::now() + step); v && *v == SafePasteHandle::kAbort) handle_->stop = true;
    }

    // New output since `cursor`, appended to `out`; an error once the
    // session is gone.
    Status read_more(std::uint64_t& cursor, std::string& out) {
        auto r = rt_.read_session_output(id_, cursor);
        if (!r) return r.take_error();
        out += text_of(*r);
        cursor = r->cursor;
        return {};
    }

    void stop_line(std::string reason, std::string pattern, std::string output) {
        plan_.lines[plan_.current].state = "failed";
        plan_.pause = PausePoint{std::move(reason), std::move(pattern), std::move(output)};
        plan_.status = PasteStatus::Paused;
    }

    void send_line() {
        if (handle_->stop) {
            plan_.status = PasteStatus::Aborted;
            return;
        }
        auto end = rt_.session_output_end(id_);
        if (!end) return fail_pending_step(end.error().message);
        std::uint64_t cursor = *end;
        const SafePasteLine& line = plan_.lines[plan_.current];
        const std::string payload = line.text + plan_.line_ending;
        if (plan_.char_delay_ms == 0) {
            if (auto st = write(payload); !st) return fail_pending_step(st.error().message);
        } else {
            for (std::size_t i = 0; i < payload.size(); ++i) {
                if (auto st = write(std::string_view(payload).substr(i, 1)); !st)
                    return fail_pending_step(st.error().message);
                if (i + 1 < payload.size()) pause_for(milliseconds(plan_.char_delay_ms));
            }
        }
        ++plan_.sent;
        std::string output;
        const bool blank = exec::trim(line.text).empty();
        milliseconds elapsed{0};
        const milliseconds limit = plan_.timeout;
        std::size_t answered_at = std::string::npos;  // output size when the last pager was answered
        while (true) {
            if (auto st = read_more(cursor, output); !st) return fail_pending_step(st.error().message);
            // One answer per pager prompt: a prompt still on screen with no
            // new output since the last answer is that same prompt.
            if (exec::ends_at_more_prompt(output) && (answered_at == std::string::npos || output.size() > answered_at)) {
                if (auto st = write(" "); !st) return fail_pending_step(st.error().message);
                answered_at = output.size();
            }
            if (auto hit = device_error_hit(output, plan_.error_patterns))
                return stop_line("cli-error", hit->pattern, output_excerpt(output));
            if (at_credential_prompt(output)) return stop_line("credential", "", output_excerpt(output));
            const bool echoed = !plan_.verify_echo || blank || echo_seen(output, line.text);
            bool done;
            if (plan_.wait_for_prompt) done = echoed && prompt_seen(output, plan_.prompt.get());
            else if (plan_.verify_echo) done = echoed;
            else done = elapsed >= milliseconds(plan_.line_delay_ms);
            if (done) break;
            if (elapsed >= limit) {
                if (plan_.verify_echo && !echoed) return stop_line("echo-mismatch", "", output_excerpt(output));
                return stop_line("prompt-timeout", "", output_excerpt(output));
            }
            if (handle_->stop) {
                plan_.status = PasteStatus::Aborted;
                return;
            }
            const milliseconds left = limit - elapsed;
            const milliseconds step = poll_step_ ? *poll_step_ : std::clamp(left, milliseconds(1), kMaxPoll);
            pause_for(step);
            elapsed += step;
        }
        plan_.lines[plan_.current].state = "applied";
        // Keep watching during the line delay: a late error still stops the paste.
        if (plan_.line_delay_ms > 0 && (plan_.verify_echo || plan_.wait_for_prompt)) {
            const auto until = Clock::now() + milliseconds(plan_.line_delay_ms);
            std::string late;
            std::size_t late_answered = std::string::npos;
            while (Clock::now() < until && !handle_->stop) {
                if (auto st = read_more(cursor, late); !st) return fail_pending_step(st.error().message);
                if (exec::ends_at_more_prompt(late) && (late_answered == std::string::npos || late.size() > late_answered)) {
                    if (auto st = write(" "); !st) return fail_pending_step(st.error().message);
                    late_answered = late.size();
                }
                if (auto hit = device_error_hit(late, plan_.error_patterns)) {
                    // The line already counted; the error belongs to it.
                    plan_.lines[plan_.current].state = "failed";
                    plan_.pause = PausePoint{"cli-error", hit->pattern, output_excerpt(late)};
                    plan_.status = PasteStatus::Paused;
                    return;
                }
                pause_for(std::min<milliseconds>(kMaxPoll, std::chrono::duration_cast<milliseconds>(until - Clock::now()) +
                                                                milliseconds(1)));
            }
        }
        ++plan_.current;
    }

    SessionRuntime& rt_;
    std::string id_;
    SafePastePlan plan_;
    std::shared_ptr<SafePasteHandle> handle_;
    Receiver<std::uint8_t> control_;
    std::optional<milliseconds> poll_step_;
};

// The paste waits for the session's own sign-in to reach a prompt.
Status wait_for_login(SessionRuntime& rt, std::string_view id, const PasteOptions& options) {
    auto own = rt.session_types_own_login(id);
    if (!own) return own.take_error();
    if (!*own) return {};
    const milliseconds budget = options.login_wait ? std::max(*options.login_wait, milliseconds(20000)) : milliseconds(30000);
    const auto until = Clock::now() + budget;
    while (true) {
        std::string text;
        if (auto ready = rt.session_optional_text(id)) {
            text = *ready;
        } else {
            auto r = rt.read_session_output(id, 0);
            if (!r) return r.take_error();
            text = text_of(*r);
        }
        if (exec::output_ends_at_prompt(text)) return {};
        if (Clock::now() >= until) return make_error("Login did not finish. The configuration was not sent.");
        std::this_thread::sleep_for(kLoginPoll);
    }
}

}  // namespace

Result<SafePasteReport> run_safe_paste(SessionRuntime& rt, std::string_view id_in, SafePasteRequest request) {
    const std::string id(id_in);
    auto protocol = rt.session_protocol(id);
    if (!protocol) return protocol.take_error();
    auto target = rt.session_target_texts(id);
    if (!target) return target.take_error();
    if (!request.options.vendor || exec::trim(*request.options.vendor).empty()) request.options.vendor = target->vendor;
    if (auto st = wait_for_login(rt, id, request.options); !st) return st.take_error();
    auto plan = plan_safe_paste(request.text, *protocol, request.options);
    if (!plan) return plan.take_error();

    auto handle = std::make_shared<SafePasteHandle>();
    auto [tx, rx] = make_channel<std::uint8_t>();
    handle->control = std::move(tx);
    handle->watch = std::make_shared<SafePasteWatch>();
    handle->watch->report = safe_paste_report(*plan);
    if (!rt.put_safe_paste_if_idle(id, handle)) return make_error("A safe paste is already running on this session.");

    if (request.needs_approval) {
        const std::string vendor = request.options.vendor.value_or("auto");
        std::vector<std::string> changing;
        for (const auto& l : plan->lines)
            if (exec::classify_command_write(vendor, l.text) != exec::CommandClass::ReadOnly) changing.push_back(l.text);
        if (!changing.empty()) {
            // The person sees the lines that change the device, not only a count.
            std::string command = fmt::format("safe paste ({} lines), {} that may change the device:", plan->lines.size(),
                                              changing.size());
            for (const auto& c : changing) command += "\n" + c;
            if (auto st = rt.request_write_approval(id, target->host, vendor, command); !st) {
                handle->running = false;
                return st.take_error();
            }
        }
    }
    const auto poll = request.options.poll_step;
    auto watch = handle->watch;
    // Detached: the paste outlives this call (it is controlled and watched
    // through its handle), holds a share of the runtime it types through
    // and ends with its last line, a stop or its session's end.
    std::thread([&rt, keep = rt.weak_from_this().lock(), id, plan = std::move(*plan), handle, rx = std::move(rx),
                 poll, ticket = BackgroundTicket()]() mutable {
        PasteTask(rt, id, std::move(plan), handle, std::move(rx), poll).run();
        keep.reset();
        ticket.release();
    }).detach();
    if (auto r = watch->wait_settled(0)) return *r;
    return make_error("The safe paste stopped before it reported a result.");
}

Result<SafePasteReport> control_safe_paste(SessionRuntime& rt, std::string_view id, PasteAction action) {
    auto handle = rt.safe_paste(id);
    if (!handle) return make_error("No safe paste on this session.");
    if (!handle->running) return make_error("That safe paste has already finished.");
    std::uint64_t version;
    {
        std::lock_guard lock(handle->watch->mutex);
        version = handle->watch->version;
        if (action != PasteAction::Abort && handle->watch->report.status != "paused")
            return make_error("The paste is not paused.");
    }
    if (action == PasteAction::Abort) handle->stop = true;
    const std::uint8_t code = action == PasteAction::Abort      ? SafePasteHandle::kAbort
                              : action == PasteAction::SkipLine ? SafePasteHandle::kSkipLine
                                                                : SafePasteHandle::kResume;
    if (!handle->control.send(code)) return make_error("The safe paste stopped.");
    if (auto r = handle->watch->wait_settled(version)) return *r;
    std::lock_guard lock(handle->watch->mutex);
    return handle->watch->report;  // the task ended with this report
}

Result<SafePasteReport> current_safe_paste_report(SessionRuntime& rt, std::string_view id) {
    auto handle = rt.safe_paste(id);
    if (!handle) return make_error("No safe paste on this session.");
    std::lock_guard lock(handle->watch->mutex);
    return handle->watch->report;
}

Result<SafePasteReport> plan_session_safe_paste(SessionRuntime& rt, std::string_view id, std::string_view text,
                                                PasteOptions options) {
    auto protocol = rt.session_protocol(id);
    if (!protocol) return protocol.take_error();
    return paste_plan_summary(text, *protocol, options);
}

}  // namespace qv::runtime
