// Safe paste plans, checks, reports and their texts.
#include "runtime/session/safe_paste_plan.hpp"

#include <fmt/format.h>

#include "exec/device_text.hpp"
#include "exec/login_prompts.hpp"
#include "exec/prompt_detect.hpp"
#include "exec/vendor_profiles.hpp"
#include "runtime/typing/pace.hpp"
#include "runtime/session/session_runtime.hpp"
#include "runtime/session/terminal_text.hpp"

namespace qv::runtime {

namespace {

constexpr std::size_t kExcerptChars = 400;
constexpr std::uint64_t kMaxTimeoutMs = 120000;

const std::vector<std::string_view>& base_error_patterns() {
    static const std::vector<std::string_view> k = {
        "% Invalid input", "% Incomplete command", "% Ambiguous command", "% Unknown command", "syntax error",
        "error:",          "unknown command",      "failure:",           "% Error",           "Error:",
        "ERROR:",          "% Invalid command"};
    return k;
}

void add_pattern(std::vector<std::string>& out, std::string_view p) {
    const std::string_view t = exec::trim(p);
    if (t.empty()) return;
    const std::string l = exec::lower(t);
    for (const auto& have : out)
        if (exec::lower(have) == l) return;
    out.emplace_back(t);
}

// At most `n` characters (whole UTF-8 sequences), with "…" when cut.
std::string cut_chars(std::string_view s, std::size_t n, bool ellipsis) {
    std::size_t i = 0, chars = 0;
    while (i < s.size() && chars < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
    }
    if (i >= s.size()) return std::string(s);
    std::string out(s.substr(0, i));
    if (ellipsis) out += "\u2026";
    return out;
}

std::string lines_word(std::size_t n) { return fmt::format("{} line{}", n, n == 1 ? "" : "s"); }

std::uint64_t count_state(const SafePastePlan& p, std::string_view state) {
    std::uint64_t n = 0;
    for (const auto& l : p.lines) n += l.state == state;
    return n;
}

// A non-negative integer, or a text of digits with one optional "+".
std::optional<std::uint64_t> count_of(const json::Value& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    if (!v.is_string()) return std::nullopt;
    std::string_view s = v.get_ref<const std::string&>();
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return std::stoull(std::string(s));
}

}  // namespace

std::string_view paste_status_text(PasteStatus status) {
    switch (status) {
    case PasteStatus::Running: return "running";
    case PasteStatus::Paused: return "paused";
    case PasteStatus::Completed: return "completed";
    case PasteStatus::Aborted: return "aborted";
    case PasteStatus::DryRun: break;
    }
    return "dry-run";
}

Result<SafePastePlan> plan_safe_paste(std::string_view text, Protocol protocol, const PasteOptions& o) {
    SafePastePlan p;
    std::vector<std::string> lines;
    if (text.find_first_of("\r\n") == std::string_view::npos) {
        if (!text.empty()) lines.emplace_back(text);
    } else {
        lines = split_lines(text);
    }
    if (lines.empty()) return make_error("The paste is empty.");
    if (o.prompt) {
        auto re = std::make_shared<RE2>(*o.prompt, RE2::Quiet);
        if (!re->ok()) return make_error("Prompt pattern is not a valid regular expression: " + re->error());
        p.prompt = std::move(re);
    }
    const bool serial = protocol == Protocol::Serial;
    p.protocol_label = std::string(protocol_display_name(protocol));
    p.line_ending = std::string(line_ending(protocol));
    p.line_delay_ms = o.line_delay_ms.value_or(serial ? 100 : 20);
    p.char_delay_ms = o.char_delay_ms.value_or(serial ? 1 : 0);
    p.timeout = o.timeout && o.timeout->count() > 0 ? *o.timeout : std::chrono::milliseconds(8000);
    p.verify_echo = o.verify_echo.value_or(true);
    p.wait_for_prompt = o.wait_for_prompt.value_or(true);
    for (auto b : base_error_patterns()) add_pattern(p.error_patterns, b);
    if (o.vendor)
        if (const auto* vp = exec::vendor_profile(*o.vendor))
            for (auto m : vp->error_markers) add_pattern(p.error_patterns, m);
    for (const auto& e : o.error_patterns) add_pattern(p.error_patterns, e);
    std::uint64_t n = 0;
    for (auto& l : lines) p.lines.push_back(SafePasteLine{++n, std::move(l), "pending"});
    return p;
}

SafePasteReport safe_paste_report(const SafePastePlan& p) {
    SafePasteReport r;
    r.status = std::string(paste_status_text(p.status));
    r.total = p.lines.size();
    r.applied = count_state(p, "applied");
    r.skipped = count_state(p, "skipped");
    r.remaining = r.total - r.applied - r.skipped;
    r.sent = p.sent;
    r.ok = p.status == PasteStatus::Completed || p.status == PasteStatus::DryRun;
    const bool has_current = p.current < p.lines.size();
    const bool name_line = has_current && (p.status == PasteStatus::Running || p.status == PasteStatus::Paused ||
                                           (p.status == PasteStatus::Aborted && p.lines[p.current].state == "failed"));
    if (name_line) {
        r.line = p.current + 1;
        r.text = p.lines[p.current].text;
    }
    if (p.pause) {
        r.reason = p.pause->reason;
        r.pattern = p.pause->pattern;
        r.output = p.pause->output;
    }
    r.lines = p.lines;
    if (p.message) {
        r.message = *p.message;
        return r;
    }
    switch (p.status) {
    case PasteStatus::Running: r.message = fmt::format("Sending line {} of {}.", r.line, r.total); break;
    case PasteStatus::Paused:
        if (r.reason == "cli-error")
            r.message = fmt::format("Paused at line {}. The device reported {}.", r.line,
                                    r.pattern.empty() ? std::string("an error") : r.pattern);
        else if (r.reason == "credential")
            r.message = fmt::format("Paused at line {}. The device is asking for a password.", r.line);
        else if (r.reason == "echo-mismatch")
            r.message = fmt::format("Paused at line {}. The device did not echo the line.", r.line);
        else if (r.reason == "prompt-timeout")
            r.message = fmt::format("Paused at line {}. The prompt did not return.", r.line);
        else
            r.message = fmt::format("Paused at line {}.", r.line);
        break;
    case PasteStatus::Completed:
        r.message = fmt::format("Safe paste finished. {} applied, {} skipped, {} remaining.", r.applied, r.skipped,
                                r.remaining);
        break;
    case PasteStatus::Aborted:
        r.message = fmt::format("Safe paste stopped. {} applied, {} remaining.", r.applied, r.remaining);
        break;
    case PasteStatus::DryRun: break;
    }
    return r;
}

Result<SafePasteReport> paste_plan_summary(std::string_view text, Protocol protocol, const PasteOptions& o) {
    auto plan = plan_safe_paste(text, protocol, o);
    if (!plan) return plan.take_error();
    plan->status = PasteStatus::DryRun;
    std::string m = lines_word(plan->lines.size()) + " \u00b7 " + plan->protocol_label +
                    fmt::format(" \u00b7 {} ms between lines", plan->line_delay_ms);
    if (plan->char_delay_ms != 0) m += fmt::format(" \u00b7 {} ms between characters", plan->char_delay_ms);
    std::vector<std::string> checks;
    if (plan->verify_echo) checks.emplace_back("echo checked");
    if (plan->wait_for_prompt) checks.emplace_back("prompt checked");
    if (checks.empty()) checks.emplace_back("device errors still stop the paste");
    m += " \u00b7 " + fmt::format("{}", fmt::join(checks, ", "));
    plan->message = std::move(m);
    return safe_paste_report(*plan);
}

Status apply_paste_action(SafePastePlan& p, PasteAction action) {
    if (action == PasteAction::Abort) {
        p.status = PasteStatus::Aborted;
        return {};
    }
    if (p.status != PasteStatus::Paused) return make_error("The paste is not paused.");
    p.message.reset();
    p.pause.reset();
    if (action == PasteAction::SkipLine) {
        if (p.current < p.lines.size()) p.lines[p.current].state = "skipped";
        ++p.current;
        p.status = p.current < p.lines.size() ? PasteStatus::Running : PasteStatus::Completed;
        return {};
    }
    if (p.current < p.lines.size()) p.lines[p.current].state = "pending";
    p.status = PasteStatus::Running;
    return {};
}

Result<PasteAction> parse_paste_action(std::string_view text) {
    const std::string a = exec::lower(exec::trim(text));
    if (a == "r" || a == "resume") return PasteAction::Resume;
    if (a == "s" || a == "skip" || a == "skipline" || a == "skip-line") return PasteAction::SkipLine;
    if (a == "a" || a == "stop" || a == "abort") return PasteAction::Abort;
    return make_error("Action must be resume, skip, or abort.");
}

Result<PasteOptions> safe_paste_options_from_json(const std::optional<json::Value>& body) {
    if (!body || !body->is_object()) return make_error("Send a JSON object.");
    const auto get = [&](std::string_view camel, std::string_view snake) -> const json::Value* {
        for (const auto& [k, v] : json::members(*body))
            if (k == camel || k == snake) return &v;
        return nullptr;
    };
    PasteOptions o;
    if (const auto* v = get("errorPatterns", "error_patterns"); v && v->is_array())
        for (const auto& e : *v)
            if (e.is_string())
                if (auto t = exec::trim(e.get_ref<const std::string&>()); !t.empty()) o.error_patterns.emplace_back(t);
    if (const auto* v = get("timeoutMs", "timeout_ms"))
        if (auto n = count_of(*v)) o.timeout = std::chrono::milliseconds(std::clamp<std::uint64_t>(*n, 1, kMaxTimeoutMs));
    if (const auto* v = get("lineDelayMs", "line_delay_ms")) o.line_delay_ms = count_of(*v);
    if (const auto* v = get("charDelayMs", "char_delay_ms")) o.char_delay_ms = count_of(*v);
    if (const auto* v = get("verifyEcho", "verify_echo"); v && v->is_boolean()) o.verify_echo = v->get<bool>();
    if (const auto* v = get("waitForPrompt", "wait_for_prompt"); v && v->is_boolean()) o.wait_for_prompt = v->get<bool>();
    if (const auto* v = get("prompt", "prompt"); v && v->is_string() && !v->get_ref<const std::string&>().empty())
        o.prompt = v->get<std::string>();
    if (const auto* v = get("vendor", "vendor"); v && v->is_string() && !v->get_ref<const std::string&>().empty())
        o.vendor = v->get<std::string>();
    return o;
}

bool echo_seen(std::string_view output, std::string_view line) {
    const std::string_view want = exec::trim(line);
    if (want.empty()) return true;
    const std::string clean = terminal_output_text(output);
    for (auto piece : exec::split_lines(clean)) {
        const std::string_view t = exec::trim(piece);
        if (t.empty()) continue;
        if (t == want) return true;
        if (t.size() > want.size() && t.substr(t.size() - want.size()) == want) {
            const std::string_view before = exec::trim_end(t.substr(0, t.size() - want.size()));
            if (before.empty()) return true;
            const char last = before.back();
            if (last == '#' || last == '>' || last == '$' || last == ':' || last == '%') return true;
        }
    }
    return false;
}

bool prompt_seen(std::string_view output, const RE2* pattern) {
    if (pattern) return RE2::PartialMatch(terminal_output_text(output), *pattern);
    return exec::output_ends_at_prompt(output);
}

std::optional<ErrorHit> device_error_hit(std::string_view output, const std::vector<std::string>& patterns) {
    const std::string clean = terminal_output_text(output);
    auto line = exec::find_error_line(clean, patterns);
    if (!line) return std::nullopt;
    ErrorHit hit;
    const std::string l = exec::lower(*line);
    for (const auto& p : patterns) {
        const std::string lp = exec::lower(exec::trim(p));
        if (!lp.empty() && exec::starts_with(l, lp)) {
            hit.pattern = std::string(exec::trim(p));
            break;
        }
    }
    hit.line = cut_chars(*line, kExcerptChars, false);
    return hit;
}

bool at_credential_prompt(std::string_view output) {
    const std::string clean = terminal_output_text(output);
    const std::string_view last = exec::last_nonblank_piece(clean, false);
    return !last.empty() && exec::looks_like_credential_prompt(last);
}

std::string output_excerpt(std::string_view output) {
    const std::string clean = terminal_output_text(output);
    return cut_chars(exec::trim(clean), kExcerptChars, true);
}

std::string format_safe_paste_report(const SafePasteReport& r, bool list_lines) {
    const std::string counts =
        fmt::format("Applied {} \u00b7 Skipped {} \u00b7 Remaining {}\n", r.applied, r.skipped, r.remaining);
    std::string out;
    if (r.status == "dry-run") {
        out = r.message + "\nNothing was sent.\n";
    } else if (r.status == "aborted") {
        out = "Safe paste stopped\n" + counts;
        if (r.line != 0) out += fmt::format("Line {}: {}\n", r.line, r.text);
        if (!r.output.empty()) out += r.output + "\n";
        else if (r.reason.empty()) out += r.message + "\n";
    } else if (r.status == "completed") {
        out = "Safe paste finished\n" + counts;
    } else if (r.status == "paused") {
        out = fmt::format("Safe paste paused at line {} of {}\n", r.line, r.total);
        if (!r.text.empty()) out += r.text + "\n";
        if (!r.output.empty()) out += r.output + "\n";
        out += "\n" + counts;
    } else {
        out = r.message + "\n" + counts;
    }
    if (list_lines) {
        std::string groups;
        for (const auto& [title, state] : {std::pair<const char*, const char*>{"Applied", "applied"},
                                           {"Failed", "failed"}, {"Skipped", "skipped"}, {"Remaining", "pending"}}) {
            std::string group;
            for (const auto& l : r.lines)
                if (l.state == state) group += fmt::format("  {}  {}\n", l.line, l.text);
            if (!group.empty()) groups += fmt::format("{}\n{}", title, group);
        }
        if (!groups.empty()) out += "\n" + groups;
    }
    return out;
}

std::string safe_paste_pause_prompt(const SafePasteReport& r) {
    std::string out = fmt::format("Paused at line {} of {}", r.line, r.total);
    if (!r.text.empty()) out += ": " + r.text;
    out += "\n";
    if (!r.output.empty()) out += r.output + "\n";
    out += fmt::format("Applied {}, remaining {}.\n[R]esume, [S]kip line, [A]bort: ", r.applied, r.remaining);
    return out;
}

}  // namespace qv::runtime
