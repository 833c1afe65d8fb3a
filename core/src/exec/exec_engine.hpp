// The engine that runs a list of script steps through a session that is
// already open (an SSH shell, a Telnet or a serial line): it waits for the
// device prompt, prepares the device, sends each step, waits for the reply
// (answering pagers, typing enable and sudo passwords once) and folds the
// replies into a RunReport. It owns no connection: it talks to the device
// only through ExecSession, which the session runtime implements.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "exec/exec_request.hpp"
#include "exec/prompt_detect.hpp"
#include "records/exec_records.hpp"
#include "base/result.hpp"
#include "base/text.hpp"

namespace qv::exec {

// The engine's view of one live session.
class ExecSession {
public:
    virtual ~ExecSession() = default;
    // The bytes the session received since the last read (empty: none), or
    // why the session cannot be read any more.
    virtual Result<std::string> read_new() = 0;
    // How many received bytes were dropped before read_new could hand them
    // over, since the last call.
    virtual std::uint64_t take_lost_bytes() { return 0; }
    virtual Status send(std::string_view bytes) = 0;
    virtual Status send_break(std::uint32_t duration_ms) = 0;
    // Returns when new output may be there or `max` passed.
    virtual void wait_output(std::chrono::milliseconds max) = 0;
    virtual bool is_serial() const = 0;
    // The exit status the remote shell ended with, once it has ended.
    virtual std::optional<int> remote_exit_status() { return std::nullopt; }
    // The other forms `text` may take in what this session reads when it
    // holds one of the session's secrets: masked, or cut out where the
    // session drops a typed password's echo. Empty when it holds none.
    virtual std::vector<std::string> echo_forms(std::string_view /*text*/) const { return {}; }
};

// How a command's echo appears on `screen`: as typed, or in the first of the
// session's other forms the screen holds (a command may hold the login or
// enable password; bytes read before the session learnt a secret stay as
// they came).
std::string echo_on_screen(std::string_view screen, std::string_view typed, const std::vector<std::string>& forms);

// The wait between two reads when nothing came.
inline constexpr std::chrono::milliseconds kPollPause{15};

// Time and output of one run: a wall clock, or with a clock step a clock
// that advances by the step on every poll and never sleeps.
class RunClock {
public:
    explicit RunClock(std::uint64_t step_ms) : step_(step_ms), start_(std::chrono::steady_clock::now()) {}
    std::chrono::steady_clock::time_point now() const { return start_ + offset_ + wall(); }
    void pause(ExecSession& s, std::chrono::milliseconds max = kPollPause);
    bool stepped() const { return step_ != 0; }

private:
    std::chrono::steady_clock::duration wall() const {
        return step_ != 0 ? std::chrono::steady_clock::duration{0} : std::chrono::steady_clock::now() - start_;
    }
    std::uint64_t step_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::duration offset_{0};
};

// The raw text of the current step (lossy UTF-8, kept whole across reads)
// and its rendered screen. Lines the screen has finished (an LF ended them)
// are rendered once: each read renders only from the last of them, so a
// long reply costs time in proportion to its length.
struct RunBuffer {
    std::string raw;
    std::string screen;
    std::string carry;  // the start of a character cut off at the end of the last read
    void clear() {
        raw.clear();
        screen.clear();
        changed_from(0);
    }
    // Appends bytes as UTF-8, invalid sequences replaced by U+FFFD.
    void append(std::string_view bytes);
    // Brings `screen` up to date with `raw`.
    void render();
    // The caller changed `raw` from byte `pos` on (or replaced it: 0).
    void changed_from(std::size_t pos);
    // Masks `secret` wherever it occurs in `raw`; `checked` is how far an
    // earlier call looked (kept by the caller per secret).
    void scrub(std::string_view secret, std::size_t& checked);
    // Whether the screen holds `text`; what the finished lines hold is
    // remembered, so asking on every read costs only the unfinished tail.
    bool screen_holds(std::string_view text);

    std::size_t settled_raw = 0;     // raw bytes whose rendering is final
    std::size_t settled_screen = 0;  // the screen bytes they render as
    std::size_t scrub_enable = 0, scrub_sudo = 0;
    struct Search {
        std::string text;
        std::size_t upto = 0;  // screen bytes searched, all within the finished lines
        bool found = false;
    };
    std::vector<Search> searches;
};

struct ReplyOutcome {
    std::optional<std::string> message;
    std::optional<ElevationResult> elevation;
    std::optional<std::int32_t> error_code;
    std::optional<std::int32_t> remote_exit;
    bool reached_prompt = false;
    bool timed_out = false;
};

struct RunContext {
    ExecSession& session;
    RunClock clock;
    RunBuffer buffer;
    std::uint64_t lost = 0;  // bytes of the current step's reply that never reached the buffer
};

Result<ReplyOutcome> wait_reply(RunContext& ctx, std::chrono::steady_clock::time_point start,
                                const PromptMatcher& matcher, const ExecRequest& request, std::string_view command,
                                bool is_break, bool uses_sudo, bool sudo_nopasswd);
Result<ReplyOutcome> wait_for_prompt(RunContext& ctx, const PromptMatcher& matcher, std::chrono::milliseconds timeout);
Status send_line(RunContext& ctx, std::string_view line, std::optional<std::uint64_t> char_delay_ms);
void wait_ms(RunContext& ctx, std::uint64_t ms);

Result<ExecResult> run_step(RunContext& ctx, const PromptMatcher& matcher, const ExecRequest& request,
                            const std::vector<std::string>& error_patterns, const ScriptStep& step);
Result<ExpectResult> run_check(RunContext& ctx, const PromptMatcher& matcher, const ExecRequest& request,
                               const std::vector<std::string>& error_patterns, std::string_view command);

// The whole run; an error text ends it with no report.
Result<RunReport> run_exec_commands(std::string_view initial_output, const ExecRequest& request, ExecSession& session);

}  // namespace qv::exec
