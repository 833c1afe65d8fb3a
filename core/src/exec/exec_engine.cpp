// The exec engine: prompt wait, step runs, reply waiting and the report.
#include "exec/exec_engine.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "exec/command_class.hpp"
#include "exec/command_mask.hpp"
#include "exec/device_text.hpp"
#include "exec/login_prompts.hpp"
#include "exec/output_clock.hpp"
#include "exec/script_steps.hpp"
#include "exec/serial_hints.hpp"
#include "exec/sudo_elev.hpp"
#include "exec/vendor_profiles.hpp"

namespace qv::exec {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kNoPromptYet = "Timed out waiting for the prompt before sending a command.";
constexpr std::string_view kStillAtLogin =
    "Still at a login or password prompt. Check --user and --password. The command list was not sent.";
constexpr std::string_view kAuthClosed =
    "Authentication likely failed. The device closed the connection. The password is not sent again.";
constexpr std::string_view kSerialTimedOut = "Timed out waiting for the serial prompt.";
constexpr std::string_view kEnableNoSecret =
    "enable stopped at Password:. Set --enable-password-env VAR. The secret is not stored or shown.";
constexpr std::string_view kEnableRefused =
    "enable asked for the password again: the enable password was refused. Check --enable-password-env VAR.";
constexpr std::string_view kSudoNoSecret = "sudo needs a password, and no secret was supplied.";
constexpr std::string_view kSudoRefused = "sudo was not permitted, or sudo -n needs a password.";

// How long a pager prompt must stay the last thing on the screen before it
// is answered.
constexpr milliseconds kPagerSettle{5};
// How long a woken console's prompt must rest before the first step.
constexpr milliseconds kWakeSettle{300};

std::uint64_t unix_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::uint64_t ms_between(Clock::time_point a, Clock::time_point b) {
    return b > a ? static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(b - a).count()) : 0;
}

bool screen_holds(std::string_view screen, std::string_view command) {
    const std::string_view c = trim(command);
    return c.empty() || contains(screen, c);
}

}  // namespace

std::string echo_on_screen(std::string_view screen, std::string_view typed, const std::vector<std::string>& forms) {
    if (!screen_holds(screen, typed))
        for (const auto& f : forms)
            if (!trim(f).empty() && screen_holds(screen, f)) return f;
    return std::string(typed);
}

namespace {

bool last_line_credential(std::string_view screen) {
    return looks_like_credential_prompt(last_nonblank_line(screen));
}

// A sign-in failure that the device really gave: the failure text is on one
// of the last lines, and the device is not back at its command prompt. A
// log line that quotes a failure ("%SEC_LOGIN-4-LOGIN_FAILED: Login failed")
// inside a command's output is followed by more output or the prompt.
bool login_failure_at_end(std::string_view screen) {
    std::string_view text = trim_end(screen);
    for (int i = 0; i < 3 && !text.empty(); ++i) {
        const std::size_t nl = text.rfind('\n');
        const std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
        if (is_login_failure(line)) return true;
        if (nl == std::string_view::npos) break;
        text = trim_end(text.substr(0, nl));
    }
    return false;
}

void wipe_view(std::string& s) { wipe_text(s); }

// Once the device has erased an answered pager prompt (backspaces, CR and
// blanks, erase-line) and goes on, the prompt and its erasure leave the raw
// text, so no blank line or pager word stays in the output.
// `at` is npos when no answered pager prompt is waiting to be cut.
void cut_erased_pager(std::string& raw, std::size_t& at) {
    const std::size_t pos = at;
    if (pos > raw.size()) {
        at = std::string::npos;
        return;
    }
    std::size_t k = raw.find_first_of("\r\b\n\x1b", pos);
    if (k == std::string::npos) return;
    if (raw[k] == '\n') {  // no erasure: the device moved to a new line itself
        raw.erase(pos, k + 1 - pos);
        at = std::string::npos;
        return;
    }
    for (;;) {
        if (k >= raw.size()) return;  // the erasure may go on in the next read
        const char c = raw[k];
        if (c == '\r' || c == '\b' || c == ' ') {
            ++k;
            continue;
        }
        if (c == '\x1b') {
            const std::string_view rest = std::string_view(raw).substr(k);
            if (rest.size() < 3) return;
            std::size_t n = 0;
            for (std::string_view seq : {"\x1b[K", "\x1b[0K", "\x1b[2K", "\x1b[1K"})
                if (rest.substr(0, seq.size()) == seq) n = seq.size();
            if (n == 0 && rest.size() < 4) return;
            if (n == 0) break;
            k += n;
            continue;
        }
        break;
    }
    if (raw[k] == '\n') ++k;
    raw.erase(pos, k - pos);
    at = std::string::npos;
}

// Reads once; an empty read pauses first. Appends to the buffer.
Result<bool> read_round(RunContext& ctx) {
    auto r = ctx.session.read_new();
    ctx.lost += ctx.session.take_lost_bytes();
    if (!r) return r.error();
    if (r->empty()) {
        ctx.clock.pause(ctx.session);
        r = ctx.session.read_new();
        ctx.lost += ctx.session.take_lost_bytes();
        if (!r) return r.error();
        if (r->empty()) return false;
    }
    ctx.buffer.append(*r);
    last_output_ms().store(unix_ms(), std::memory_order_relaxed);
    return true;
}

// Reads and drops output until the line has been quiet for 2.5 s, or 20 s
// in all.
Status drain_until_quiet(RunContext& ctx) {
    const auto begin = ctx.clock.now();
    auto last = begin;
    for (;;) {
        const auto now = ctx.clock.now();
        if (now - last >= milliseconds(2500) || now - begin >= milliseconds(20000)) return {};
        auto r = ctx.session.read_new();
        if (!r) return r.error();
        if (r->empty()) ctx.clock.pause(ctx.session);
        else last = ctx.clock.now();
    }
}

}  // namespace

void RunClock::pause(ExecSession& s, milliseconds max) {
    if (step_ != 0) {
        offset_ += milliseconds(step_);
        return;
    }
    s.wait_output(max);
}

void RunBuffer::append(std::string_view bytes) {
    std::string in = std::move(carry);
    carry.clear();
    in.append(bytes);
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || (len == 2 && c < 0xC2) || (len == 4 && c > 0xF4)) {
            raw += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (i + len > n) {
            // Possibly cut off: keep it when what is there so far fits.
            bool ok = true;
            for (std::size_t k = i + 1; k < n; ++k)
                if ((static_cast<unsigned char>(in[k]) & 0xC0) != 0x80) ok = false;
            if (ok) {
                carry.assign(in, i, n - i);
                break;
            }
        }
        bool ok = true;
        for (std::size_t k = 1; k < len && ok; ++k)
            if (i + k >= n || (static_cast<unsigned char>(in[i + k]) & 0xC0) != 0x80) ok = false;
        if (ok && len == 3) {
            const unsigned char d = static_cast<unsigned char>(in[i + 1]);
            if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0)) ok = false;
        }
        if (ok && len == 4) {
            const unsigned char d = static_cast<unsigned char>(in[i + 1]);
            if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90)) ok = false;
        }
        if (!ok) {
            raw += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        raw.append(in, i, len);
        i += len;
    }
}

void RunBuffer::changed_from(std::size_t pos) {
    if (pos < settled_raw) {
        settled_raw = settled_screen = 0;
        searches.clear();
    }
    scrub_enable = std::min(scrub_enable, pos);
    scrub_sudo = std::min(scrub_sudo, pos);
}

void RunBuffer::render() {
    if (settled_raw > raw.size() || settled_screen > screen.size()) settled_raw = settled_screen = 0;
    std::size_t more_raw = 0, more_screen = 0;
    std::string tail = render_screen_text(std::string_view(raw).substr(settled_raw), more_raw, more_screen);
    screen.resize(settled_screen);
    screen += tail;
    settled_raw += more_raw;
    settled_screen += more_screen;
}

void RunBuffer::scrub(std::string_view secret, std::size_t& checked) {
    if (secret.empty()) return;
    const std::size_t from = checked >= secret.size() ? checked - secret.size() + 1 : 0;
    const std::size_t at = raw.find(secret, std::min(from, raw.size()));
    if (at != std::string::npos) {
        std::string rest = mask_secret(std::string_view(raw).substr(at), secret);
        raw.resize(at);
        raw += rest;
        changed_from(at);
    }
    checked = raw.size();
}

bool RunBuffer::screen_holds(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return true;
    Search* e = nullptr;
    for (auto& s : searches)
        if (s.text == t) e = &s;
    if (e == nullptr) e = &searches.emplace_back(Search{std::string(t), 0, false});
    if (e->found) return true;
    const std::string_view view = screen;
    const std::size_t overlap = t.size() - 1;
    // The finished lines are searched once; a match that ends in them stays.
    if (settled_screen > e->upto) {
        const std::size_t from = e->upto > overlap ? e->upto - overlap : 0;
        if (view.substr(0, settled_screen).find(t, from) != std::string_view::npos) {
            e->found = true;
            return true;
        }
        e->upto = settled_screen;
    }
    const std::size_t from = e->upto > overlap ? e->upto - overlap : 0;
    return view.find(t, std::min(from, view.size())) != std::string_view::npos;
}

Status send_line(RunContext& ctx, std::string_view line, std::optional<std::uint64_t> char_delay_ms) {
    if (!char_delay_ms || *char_delay_ms == 0) {
        std::string bytes(line);
        bytes.push_back('\r');
        return ctx.session.send(bytes);
    }
    for (char c : line) {
        if (auto s = ctx.session.send(std::string_view(&c, 1)); !s) return s;
        wait_ms(ctx, *char_delay_ms);
    }
    return ctx.session.send("\r");
}

void wait_ms(RunContext& ctx, std::uint64_t ms) {
    if (ms == 0) return;
    if (!ctx.clock.stepped()) {
        std::this_thread::sleep_for(milliseconds(ms));
        return;
    }
    const auto until = ctx.clock.now() + milliseconds(ms);
    while (ctx.clock.now() < until) {
        auto r = ctx.session.read_new();
        if (r && !r->empty()) ctx.buffer.append(*r);
        ctx.clock.pause(ctx.session);
    }
}

Result<ReplyOutcome> wait_reply(RunContext& ctx, Clock::time_point start, const PromptMatcher& matcher,
                                const ExecRequest& request, std::string_view command, bool is_break, bool uses_sudo,
                                bool sudo_nopasswd) {
    // A break step has no echo to wait for.
    // Asked anew each round: the session may learn a run's secrets after
    // the command went out, and mask its echo from then on.
    std::string echo;
    auto echo_of = [&](std::string_view screen) -> std::string_view {
        if (is_break) return {};
        (void)screen;
        echo = std::string(command);
        if (!ctx.buffer.screen_holds(command))
            for (const auto& f : ctx.session.echo_forms(command))
                if (!trim(f).empty() && ctx.buffer.screen_holds(f)) {
                    echo = f;
                    break;
                }
        return echo;
    };
    RunBuffer& buf = ctx.buffer;
    std::optional<SudoPromptWatch> watch;
    if (uses_sudo)
        watch.emplace(request.sudo_password, std::chrono::seconds(request.sudo_timeout_s), sudo_nopasswd);
    bool enable_sent = false;
    std::size_t enable_sent_at = 0;  // the screen's length when the enable password went out
    bool break_cr_sent = false;
    std::uint32_t pager_answers = 0;
    std::string pager_key;
    // Where the answered pager prompt starts in the raw text; npos when none
    // waits to be cut.
    std::size_t pager_line_at = std::string::npos;
    std::string tail;
    Clock::time_point tail_changed = start;
    bool fresh = !buf.raw.empty();  // output a caller left in the buffer is tested first
    ReplyOutcome out;
    std::size_t term_from = 0;  // screen bytes whose lines were looked at for the terminator
    // "Press RETURN to get started" anywhere on the screen; the finished
    // lines are searched once.
    std::size_t banner_from = 0;
    auto banner_shown = [&] {
        constexpr std::size_t kOverlap = 40;
        if (banner_from > buf.settled_screen) banner_from = 0;
        const std::size_t from = banner_from > kOverlap ? banner_from - kOverlap : 0;
        if (is_press_return_banner(std::string_view(buf.screen).substr(from))) return true;
        banner_from = buf.settled_screen;
        return false;
    };

    for (;;) {
        bool got = fresh;
        fresh = false;
        if (!got) {
            auto r = read_round(ctx);
            if (!r) {
                // The read failed: the session is gone or broken. A shell
                // that ended with a status ended this command with it.
                if (const auto status = ctx.session.remote_exit_status()) {
                    out.reached_prompt = true;
                    out.remote_exit = *status;
                    return out;
                }
                const std::string err = r.error().message;
                const std::string& screen = buf.screen;
                const std::string_view cmd = echo_of(screen);
                const bool at_prompt = reply_reached_prompt(matcher, screen, cmd) && screen_holds(screen, cmd);
                if (is_channel_gone(err)) {
                    if (at_prompt || is_exit_command(command) || is_press_return_banner(screen)) {
                        out.reached_prompt = true;
                        return out;
                    }
                    if (last_line_credential(screen)) return make_error(std::string(kAuthClosed));
                }
                std::string message = read_failure_message(err, screen);
                if (trim(screen).empty()) return make_error(std::move(message));
                out.message = std::move(message);
                out.timed_out = true;
                return out;
            }
            got = *r;
        }
        const auto now = ctx.clock.now();
        if (got && pager_line_at != std::string::npos) {
            const std::size_t at = pager_line_at;
            const std::size_t before_cut = buf.raw.size();
            cut_erased_pager(buf.raw, pager_line_at);
            if (buf.raw.size() != before_cut) buf.changed_from(at);
        }
        if (got) {
            buf.scrub(request.enable_password, buf.scrub_enable);
            if (uses_sudo) buf.scrub(request.sudo_password, buf.scrub_sudo);
            buf.render();
        }
        const std::string& screen = buf.screen;

        if (watch) {
            SudoStep step = detect_sudo_prompt(*watch, screen, now - start);
            if (auto* t = std::get_if<SudoType>(&step)) {
                auto s = ctx.session.send(t->bytes);
                wipe_view(t->bytes);
                if (!s) return s.error();
                continue;
            }
            if (auto* o = std::get_if<SudoOutcome>(&step)) {
                // sudo still waits for a password: Ctrl+C ends it, so the next
                // step is not typed into the password question.
                if (o->code == kSudoPasswordRequired || o->code == kSudoBadPassword) (void)ctx.session.send("\x03");
                out.elevation = o->elevation;
                out.error_code = o->code;
                out.timed_out = o->code == kSudoTimeout;
                return out;
            }
        }

        const std::string last = last_nonblank_line(screen);
        if (!enable_sent && is_enable_step(command) && looks_like_credential_prompt(last) &&
            buf.screen_holds(command)) {
            if (request.enable_password.empty()) return make_error(std::string(kEnableNoSecret));
            std::string bytes = request.enable_password + "\r";
            auto s = ctx.session.send(bytes);
            wipe_text(bytes);
            if (!s) return s.error();
            enable_sent = true;
            enable_sent_at = screen.size();
            continue;
        }
        // The device asks again: the secret was wrong. Waiting would only run
        // out the time-out, and typing it twice would not make it right.
        if (enable_sent && looks_like_credential_prompt(last)) {
            const std::string_view asked = last_nonblank_piece(screen, false);
            if (static_cast<std::size_t>(asked.data() - screen.data()) >= enable_sent_at) {
                out.message = std::string(kEnableRefused);
                return out;
            }
        }

        if (request.terminator) {
            // Finished lines are looked at once.
            const std::string_view term = trim(*request.terminator);
            if (term_from > buf.settled_screen) term_from = 0;
            for (std::string_view line : split_lines(std::string_view(screen).substr(term_from)))
                if (trim(line) == term) {
                    out.reached_prompt = true;
                    return out;
                }
            term_from = buf.settled_screen;
        }

        // The tail's last change, for the echo-only and idle rules.
        {
            const std::string_view t = tail_chars(screen);
            if (t != tail) {
                tail.assign(t);
                tail_changed = now;
            }
        }

        const std::string_view cmd = echo_of(screen);
        const bool reached = reply_reached_prompt(matcher, screen, cmd) && buf.screen_holds(cmd);
        if (reached) {
            if (!only_echo_so_far(screen, cmd)) {
                out.reached_prompt = true;
                return out;
            }
            // Only the echo so far: a command without output, or one whose
            // output has not started. Done once the screen rests.
            if (now - tail_changed >= milliseconds(800) && now - start >= milliseconds(800)) {
                out.reached_prompt = true;
                return out;
            }
        }

        if (!reached) {
            const bool quiet = now - tail_changed >= milliseconds(800);
            if (login_failure_at_end(screen) && (last_line_credential(screen) || quiet)) return out;
        }
        if (banner_shown()) {
            out.reached_prompt = true;
            return out;
        }
        // A last line that reads like a sign-in question counts only once the
        // step's own echo is on the screen, or the screen rests without it: a
        // device echoing "username bob ..." byte by byte shows "user" first.
        if (trailing_login_prompt(screen) && (buf.screen_holds(cmd) || now - tail_changed >= milliseconds(800))) {
            if (is_exit_command(command)) {
                out.reached_prompt = true;
                return out;
            }
            if (!trim(command).empty() && !is_enable_step(command) && !uses_sudo) return out;
        }

        const bool pause_prompt = ends_at_pause_prompt(screen);
        if (pause_prompt) {
            std::string key = fmt::format("{}:{}", screen.size(), last);
            // A pager prompt is answered only while it is the last thing on
            // the screen: a device may already have moved past it by itself
            // (taking the LF of a CR LF as its first key), and a key sent
            // then lands at the command prompt. What came meanwhile is read
            // first, after a short settle.
            if (key != pager_key) {
                ctx.clock.pause(ctx.session, kPagerSettle);
                auto more = ctx.session.read_new();
                ctx.lost += ctx.session.take_lost_bytes();
                if (more && !more->empty()) {
                    buf.append(*more);
                    last_output_ms().store(unix_ms(), std::memory_order_relaxed);
                    fresh = true;
                    continue;
                }
            }
            if (key != pager_key) {
                pager_key = std::move(key);
                if (pager_answers >= 400) {
                    out.timed_out = true;
                    return out;
                }
                ++pager_answers;
                const std::size_t lf = buf.raw.rfind('\n');
                pager_line_at = lf == std::string::npos ? 0 : lf + 1;
                if (auto s = ctx.session.send(" "); !s) return s.error();
            }
        }

        if (is_break && !pause_prompt && !break_cr_sent && now - start >= milliseconds(400)) {
            break_cr_sent = true;
            if (auto s = ctx.session.send("\r"); !s) return s.error();
        }

        if (now - start >= milliseconds(200) && now - tail_changed >= request.timeout) {
            if (reached) {
                out.reached_prompt = true;
                return out;
            }
            if (pause_prompt) (void)ctx.session.send("q");
            out.timed_out = true;
            return out;
        }
    }
}

Result<ReplyOutcome> wait_for_prompt(RunContext& ctx, const PromptMatcher& matcher, milliseconds timeout) {
    ExecRequest plain;
    plain.timeout = timeout;
    plain.clock_step_ms = 0;
    return wait_reply(ctx, ctx.clock.now(), matcher, plain, "", false, false, false);
}

Result<ExecResult> run_step(RunContext& ctx, const PromptMatcher& matcher, const ExecRequest& request,
                            const std::vector<std::string>& error_patterns, const ScriptStep& step) {
    const std::string text = step_text(step);
    const auto start = ctx.clock.now();
    ExecResult result;
    // What the report shows; the device gets the line as it is.
    result.command = mask_command_line(text);
    if (auto* p = std::get_if<ScriptStep::Sleep>(&step.step)) {
        wait_ms(ctx, p->count);
        result.ok = true;
        result.duration_ms = p->count;
        return result;
    }
    const bool is_break = std::holds_alternative<ScriptStep::Break>(step.step);
    ctx.buffer.clear();
    ctx.lost = 0;
    const bool uses_sudo = !is_break && !request.elevate_off && command_uses_sudo(text);
    const bool non_interactive = uses_sudo && sudo_is_non_interactive(text);
    // A "sudo -n" line that says it needs a password fails whatever the
    // elevation mode: with elevation off nothing else would notice.
    const bool non_interactive_line = !is_break && command_uses_sudo(text) && sudo_is_non_interactive(text);
    bool nopasswd = false;
    if (uses_sudo) {
        if (auto s = send_line(ctx, "sudo -n true", request.char_delay_ms); !s) return s.error();
        auto probe = wait_reply(ctx, ctx.clock.now(), matcher, request, "sudo -n true", false, false, false);
        if (!probe) return probe.error();
        const SudoProbe verdict = sudo_was_refused(ctx.buffer.screen);
        std::optional<std::int32_t> code;
        ElevationResult elevation;
        if (verdict == SudoProbe::Refused) {
            elevation = sudo_elevation_result("denied", false, false);
            code = kSudoDenied;
        } else if (verdict == SudoProbe::Works ||
                   (!request.sudo_password.empty() && !non_interactive)) {
            nopasswd = verdict == SudoProbe::Works;
            ctx.buffer.clear();
        } else {
            elevation = sudo_elevation_result("password_required", false, false);
            code = non_interactive ? kSudoDenied : kSudoPasswordRequired;
        }
        if (code) {
            result.ok = false;
            result.error_code = code;
            result.elevation = elevation;
            result.output = mask_secret(ctx.buffer.screen, request.sudo_password);
            result.matched_error = std::string(*code == kSudoPasswordRequired ? kSudoNoSecret : kSudoRefused);
            result.duration_ms = ms_between(start, ctx.clock.now());
            return result;
        }
    }

    if (is_break) {
        if (auto s = ctx.session.send_break(request.break_ms); !s) return s.error();
    } else if (auto s = send_line(ctx, text, request.char_delay_ms); !s) {
        return s.error();
    }

    auto reply = wait_reply(ctx, start, matcher, request, text, is_break, uses_sudo, nopasswd);
    if (!reply) return reply.error();
    const std::string& screen = ctx.buffer.screen;
    const std::string echo = is_break ? std::string(text) : echo_on_screen(screen, text, ctx.session.echo_forms(text));
    SplitReply split = split_reply_output(screen, echo, matcher);
    result.output = mask_secret(split.output, request.sudo_password);
    if (uses_sudo && !reply->error_code) {
        // The password question sudo asked is the run's business, not output.
        std::string kept;
        bool first = true;
        for (std::string_view line : split_lines(result.output)) {
            if (is_sudo_prompt_line(line)) continue;
            if (!first) kept.push_back('\n');
            kept.append(line);
            first = false;
        }
        result.output = std::move(kept);
    }
    result.output = mask_secret(result.output, request.enable_password);
    result.prompt = std::move(split.prompt);

    if (!is_break) {
        if (reply->message) {
            result.matched_error = reply->message;
        } else if (!is_exit_command(text) &&
                   ((!reply->reached_prompt && login_failure_at_end(screen)) || last_line_asks_login(screen))) {
            result.matched_error = "Login failed.";
        } else if (auto denied = find_authorization_failure(result.output)) {
            result.matched_error = "authorization: " + *denied;
        } else if (auto line = find_error_line(result.output, error_patterns)) {
            result.matched_error = std::move(line);
        }
    }

    if (reply->elevation) {
        result.elevation = reply->elevation;
    } else if (uses_sudo) {
        if (nopasswd) result.elevation = sudo_elevation_result("ok", false, true);
        else if (reply->reached_prompt) result.elevation = sudo_elevation_result("ok", !request.sudo_password.empty(), false);
    }
    result.error_code = reply->error_code;
    bool forced_fail = false;
    if (non_interactive_line && sudo_needs_password(result.output)) {
        result.error_code = kSudoDenied;
        result.elevation = sudo_elevation_result("password_required", false, false);
        if (!result.matched_error) result.matched_error = std::string(kSudoRefused);
        forced_fail = true;
    }
    if (ctx.lost > 0) {
        result.matched_error = fmt::format(
            "{} bytes of this reply were lost before the run could read them; the output is incomplete.", ctx.lost);
        forced_fail = true;
    }
    result.timed_out = reply->timed_out;
    result.remote_exit = reply->remote_exit;
    result.ok = !forced_fail && !result.matched_error && !result.timed_out && reply->reached_prompt &&
                !result.error_code && result.remote_exit.value_or(0) == 0;
    result.duration_ms = ms_between(start, ctx.clock.now());
    return result;
}

Result<ExpectResult> run_check(RunContext& ctx, const PromptMatcher& matcher, const ExecRequest& request,
                               const std::vector<std::string>& error_patterns, std::string_view command) {
    auto step = run_step(ctx, matcher, request, error_patterns, ScriptStep{ScriptStep::Text{std::string(command)}});
    if (!step) return step.error();
    std::unique_ptr<RE2> m, nm;
    if (request.expect_match) {
        m = std::make_unique<RE2>(*request.expect_match, RE2::Quiet);
        if (!m->ok()) return make_error("expect_match is not a valid regular expression: " + m->error());
    }
    if (request.expect_no_match) {
        nm = std::make_unique<RE2>(*request.expect_no_match, RE2::Quiet);
        if (!nm->ok()) return make_error("expect_no_match is not a valid regular expression: " + nm->error());
    }
    const re2::StringPiece out(step->output.data(), step->output.size());
    ExpectResult r;
    r.command = step->command;
    r.output = step->output;
    r.prompt = step->prompt;
    r.expect_match = request.expect_match;
    r.expect_no_match = request.expect_no_match;
    r.matched = !m || RE2::PartialMatch(out, *m);
    r.ok = r.matched && step->ok && !(nm && RE2::PartialMatch(out, *nm));
    r.timed_out = step->timed_out;
    r.matched_error = step->matched_error;
    r.duration_ms = step->duration_ms;
    return r;
}

namespace {

// The serial console's wake: at most two attempts of about 30 s.
Result<std::string> wake_sequence(RunContext& ctx) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        (void)ctx.session.send("\x1e\x1e\x1e");
        if (auto s = drain_until_quiet(ctx); !s) {
            if (is_channel_gone(s.error().message))
                return make_error(std::string(kSerialTimedOut) + serial_no_data_hint(""));
            return s.error();
        }
        ctx.buffer.clear();
        ctx.buffer.carry.clear();
        if (auto s = ctx.session.send(std::string_view("\x03q\x15\r", 4)); !s) return s.error();
        const auto attempt_start = ctx.clock.now();
        // A CR after every 40 empty polls (40 polls of 50 counted ms).
        std::uint64_t wake_counter = 0;
        auto last_new = ctx.clock.now();
        for (;;) {
            ctx.buffer.render();
            const std::string last = last_nonblank_line(ctx.buffer.screen);
            // The four keys each get their answer (Ctrl+C draws a prompt
            // before the rest is echoed): the prompt counts once the line
            // has rested, so no echo of the wake spills into the first step.
            if (last_line_is_device_prompt(last) && ctx.clock.now() - last_new >= kWakeSettle) return ctx.buffer.raw;
            auto r = ctx.session.read_new();
            if (!r) {
                if (is_channel_gone(r.error().message))
                    return make_error(std::string(kSerialTimedOut) + serial_no_data_hint(ctx.buffer.raw));
                return r.error();
            }
            if (!r->empty()) {
                ctx.buffer.append(*r);
                last_new = ctx.clock.now();
                last_output_ms().store(unix_ms(), std::memory_order_relaxed);
                continue;
            }
            ctx.clock.pause(ctx.session);
            wake_counter += 50;
            if (wake_counter >= 2000) {
                wake_counter = 0;
                if (auto s = ctx.session.send("\r"); !s) return s.error();
            }
            if (ctx.clock.now() - attempt_start > milliseconds(29999)) break;
        }
    }
    return make_error("The console did not return a prompt.");
}

// Waits for the first prompt; the screen so far is in the buffer.
Status prompt_wait(RunContext& ctx, const ExecRequest& request, std::string_view before) {
    RunBuffer& buf = ctx.buffer;
    const auto start = ctx.clock.now();
    const bool has_break = std::any_of(request.steps.begin(), request.steps.end(), [](const ScriptStep& s) {
        return std::holds_alternative<ScriptStep::Break>(s.step);
    });
    for (;;) {
        buf.render();
        const std::string& screen = buf.screen;
        if (output_ends_at_prompt(screen)) return {};
        // Breaks are meant for the sign-in question itself (a console
        // server's menu, a boot loader): the wait is over once it shows.
        if (has_break && last_line_credential(screen)) return {};
        if (login_failed_off_prompt(screen, before) || login_failed_off_prompt(buf.raw, before))
            return make_error(login_rejected_reason(request.user));
        const auto now = ctx.clock.now();
        if (now - start >= milliseconds(200) && now - start >= request.timeout) {
            if (last_line_credential(screen)) return make_error(std::string(kStillAtLogin));
            std::string text(kNoPromptYet);
            if (ctx.session.is_serial()) text += serial_no_data_hint(screen);
            return make_error(std::move(text));
        }
        auto r = read_round(ctx);
        if (!r) {
            const std::string err = r.error().message;
            if (is_channel_gone(err) && mentions_credential_prompt(screen)) return make_error(std::string(kAuthClosed));
            if (is_channel_gone(err) && ctx.session.is_serial())
                return make_error(std::string(kSerialTimedOut) + serial_no_data_hint(screen));
            return r.error();
        }
    }
}

bool text_step_is(const ScriptStep& s, std::string_view text) {
    auto* t = std::get_if<ScriptStep::Text>(&s.step);
    return t != nullptr && t->text == text;
}

}  // namespace

Result<RunReport> run_exec_commands(std::string_view initial_output, const ExecRequest& request, ExecSession& session) {
    RunContext ctx{session, RunClock(request.clock_step_ms), {}};
    RunBuffer& buf = ctx.buffer;
    buf.raw = apply_backspaces(initial_output);
    const std::string before = buf.raw;

    if (request.serial && session.is_serial()) {
        auto woke = wake_sequence(ctx);
        if (!woke) return woke.error();
        buf.raw = std::move(*woke);
        buf.changed_from(0);
    }
    if (auto s = prompt_wait(ctx, request, before); !s) return s.error();

    // The prompt override counts only when it says something.
    std::optional<std::string> prompt_option = request.prompt;
    if (prompt_option && trim(*prompt_option).empty()) prompt_option.reset();

    std::size_t breaks_sent = 0;
    auto matcher = build_prompt_matcher(buf.screen, prompt_option, request.vendor);
    if (!matcher) return matcher.error();
    if (last_line_credential(buf.screen)) {
        for (const auto& s : request.steps) {
            if (!std::holds_alternative<ScriptStep::Break>(s.step)) continue;
            if (auto b = session.send_break(request.break_ms); !b) return b.error();
            ++breaks_sent;
        }
        // The buffer still holds the screen so far; the wait adds to it.
        auto w = wait_for_prompt(ctx, *matcher, request.timeout);
        if (!w) return w.error();
        if (w->reached_prompt && !last_line_credential(buf.screen)) {
            matcher = build_prompt_matcher(buf.screen, prompt_option, request.vendor);
            if (!matcher) return matcher.error();
        }
    }

    if (session.is_serial() && !prompt_option) {
        const std::string last = last_nonblank_line(buf.screen);
        if (!detect_device_prompt(last) && !looks_like_credential_prompt(last)) {
            if (auto s = session.send("\r"); !s) return s.error();
            std::string raw = buf.raw;
            buf.clear();
            auto w = wait_for_prompt(ctx, *matcher, request.timeout);
            if (!w) return w.error();
            const std::string fresh = buf.raw;
            buf.raw = raw + fresh;
            buf.changed_from(0);
            buf.render();
            if (w->reached_prompt) {
                if (auto d = detect_device_prompt(last_nonblank_line(buf.screen))) {
                    if (!request.vendor || trim(*request.vendor).empty()) matcher->vendor = d->vendor;
                    auto re = std::make_shared<RE2>(d->pattern, RE2::Quiet);
                    if (!re->ok()) return make_error("Prompt pattern is not a valid regular expression: " + re->error());
                    matcher->pattern = re;
                    auto at_end = std::make_shared<RE2>("(?:" + d->pattern + ")\\z", RE2::Quiet);
                    matcher->at_end = at_end->ok() ? at_end : nullptr;
                }
            }
        }
    }

    const std::string screen = buf.screen;
    if (login_failed_off_prompt(screen, before)) return make_error(login_rejected_reason(request.user));
    if (last_line_credential(screen)) return make_error(std::string(kStillAtLogin));

    // The step list.
    const std::string& vendor = matcher->vendor;
    std::vector<ScriptStep> steps;
    if (request.disable_paging) {
        if (const VendorProfile* p = vendor_profile(vendor); p != nullptr && p->disable_paging)
            steps.push_back(ScriptStep{ScriptStep::Text{std::string(*p->disable_paging)}});
    } else if (vendor == "junos" && (request.serial || request.junos_cli)) {
        if (const VendorProfile* p = vendor_profile("junos"); p != nullptr && p->disable_paging)
            steps.push_back(ScriptStep{ScriptStep::Text{std::string(*p->disable_paging)}});
    }
    if (request.junos_cli && vendor == "junos" && output_ends_at_prompt(screen)) {
        constexpr std::string_view kWidth = "set cli screen-width 0";
        const bool given = std::any_of(request.steps.begin(), request.steps.end(),
                                       [&](const ScriptStep& s) { return text_step_is(s, kWidth); });
        if (!given) steps.push_back(ScriptStep{ScriptStep::Text{std::string(kWidth)}});
    }
    {
        auto more = prelude_steps(screen, vendor, request.serial, request.enable_password, request.steps);
        for (auto& s : more) {
            // The paging command goes out once, even when both the option and
            // the prelude ask for it.
            const auto* t = std::get_if<ScriptStep::Text>(&s.step);
            const auto same = [&](const ScriptStep& have) { return t != nullptr && text_step_is(have, t->text); };
            if (t != nullptr && std::any_of(steps.begin(), steps.end(), same) &&
                std::none_of(request.steps.begin(), request.steps.end(), same))
                continue;
            steps.push_back(std::move(s));
        }
    }
    if (is_junos_shell_prompt(last_nonblank_line(screen)) && !(steps.size() > 0 && text_step_is(steps[0], "cli")))
        steps.insert(steps.begin(), ScriptStep{ScriptStep::Text{"cli"}});
    if (steps.empty() && !request.verify) return make_error("No commands to run. Pass a command, a file, or !break.");

    const std::vector<std::string> patterns = build_error_patterns(request.error_patterns, vendor);

    RunReport report;
    bool stopped_on_error = false;
    bool stopped_at_credential = false;
    bool steps_left = false;
    bool sent_any = false;
    std::size_t skip_breaks = breaks_sent;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const ScriptStep& step = steps[i];
        const bool is_break = std::holds_alternative<ScriptStep::Break>(step.step);
        if (is_break && skip_breaks > 0) {
            --skip_breaks;
            continue;
        }
        const bool is_pause = std::holds_alternative<ScriptStep::Sleep>(step.step);
        if (request.line_delay_ms && !is_pause && sent_any) wait_ms(ctx, *request.line_delay_ms);
        auto r = run_step(ctx, *matcher, request, patterns, step);
        if (!r) return r.error();
        if (session.is_serial() && r->timed_out) {
            (void)session.send("\x1e\x1e\x1e");
            (void)drain_until_quiet(ctx);
        }
        if (!is_pause) sent_any = true;
        report.commands.push_back(std::move(*r));
        const ExecResult& last = report.commands.back();
        if (result_at_credential_prompt(last)) {
            stopped_at_credential = true;
            steps_left = i + 1 < steps.size();
            break;
        }
        if (!last.ok && request.stop_on_error) {
            stopped_on_error = true;
            break;
        }
    }

    if (stopped_at_credential) {
        if (request.verify) {
            auto v = score_expectations(*request.verify, request.expect_match, request.expect_no_match, report.commands);
            if (!v) return v.error();
            report.verify = std::move(*v);
        }
        for (const auto& c : request.checks) {
            auto v = score_expectations(c.command, c.expect_match, c.expect_no_match, report.commands);
            if (!v) return v.error();
            report.checks.push_back(std::move(*v));
        }
    } else if (!stopped_on_error) {
        if (request.verify) {
            auto v = run_check(ctx, *matcher, request, patterns, *request.verify);
            if (!v) return v.error();
            report.verify = std::move(*v);
        }
        for (const auto& c : request.checks) {
            ExecRequest copy = request;
            copy.expect_match = c.expect_match;
            copy.expect_no_match = c.expect_no_match;
            auto v = run_check(ctx, *matcher, copy, patterns, c.command);
            if (!v) return v.error();
            report.checks.push_back(std::move(*v));
        }
    }

    // The report.
    std::optional<std::int32_t> last_remote;
    bool any_code = false;
    for (const auto& c : report.commands) {
        if (c.remote_exit) last_remote = c.remote_exit;
        if (c.error_code) {
            any_code = true;
            if (!report.error_code) report.error_code = c.error_code;
        }
        if (c.elevation && c.elevation->used) report.elevated = true;
    }
    report.remote_exit = last_remote;
    if (stopped_at_credential && steps_left) {
        report.ok = false;
    } else {
        report.ok = std::all_of(report.commands.begin(), report.commands.end(), [](const ExecResult& c) { return c.ok; }) &&
                    (!report.verify || report.verify->ok) && !any_code &&
                    std::all_of(report.checks.begin(), report.checks.end(), [](const ExpectResult& c) { return c.ok; }) &&
                    (!last_remote || *last_remote == 0);
    }
    for (auto it = report.commands.rbegin(); it != report.commands.rend(); ++it)
        if (!it->prompt.empty()) {
            report.prompt = it->prompt;
            break;
        }
    if (report.prompt.empty() && report.verify) report.prompt = report.verify->prompt;
    if (report.prompt.empty())
        for (auto it = report.checks.rbegin(); it != report.checks.rend(); ++it)
            if (!it->prompt.empty()) {
                report.prompt = it->prompt;
                break;
            }
    return report;
}

}  // namespace qv::exec
