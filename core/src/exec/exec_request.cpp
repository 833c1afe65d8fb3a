// Exec requests, prelude steps, outcomes and exit statuses.
#include "exec/exec_request.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

#include "exec/device_text.hpp"
#include "exec/prompt_detect.hpp"
#include "exec/script_step.hpp"
#include "exec/script_steps.hpp"
#include "exec/sudo_elev.hpp"
#include "exec/vendor_profiles.hpp"

namespace qv::exec {

namespace {

const json::Value* key(const json::Value& o, const char* camel, const char* snake, bool (json::Value::*ok)() const) {
    auto it = o.find(camel);
    if (it != o.end() && ((*it).*ok)()) return &*it;
    if (snake != nullptr) {
        it = o.find(snake);
        if (it != o.end() && ((*it).*ok)()) return &*it;
    }
    return nullptr;
}
std::optional<std::string> str_key(const json::Value& o, const char* camel, const char* snake = nullptr) {
    if (auto* v = key(o, camel, snake, &json::Value::is_string)) return v->get<std::string>();
    return std::nullopt;
}
std::optional<bool> bool_key(const json::Value& o, const char* camel, const char* snake = nullptr) {
    if (auto* v = key(o, camel, snake, &json::Value::is_boolean)) return v->get<bool>();
    return std::nullopt;
}
std::optional<std::uint64_t> uint_key(const json::Value& o, const char* camel, const char* snake = nullptr) {
    if (auto* v = key(o, camel, snake, &json::Value::is_number_unsigned)) return v->get<std::uint64_t>();
    return std::nullopt;
}

bool is_text_step(const ScriptStep& s, std::string_view text) {
    auto* t = std::get_if<ScriptStep::Text>(&s.step);
    return t != nullptr && trim(t->text) == text;
}

Result<std::unique_ptr<RE2>> compile(const std::optional<std::string>& pattern, std::string_view label) {
    if (!pattern) return std::unique_ptr<RE2>();
    auto re = std::make_unique<RE2>(*pattern, RE2::Quiet);
    if (!re->ok()) return make_error(std::string(label) + " is not a valid regular expression: " + re->error());
    return re;
}

bool searches(const RE2& re, std::string_view text) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

constexpr std::string_view kPrivilegedVendors[] = {"ios", "asa", "nxos", "ios-xr"};
bool privileged_vendor(std::string_view name) {
    return std::find(std::begin(kPrivilegedVendors), std::end(kPrivilegedVendors), name) != std::end(kPrivilegedVendors);
}

}  // namespace

ExecRequest::~ExecRequest() {
    wipe_text(sudo_password);
    wipe_text(enable_password);
}

Result<ExecRequest> parse_exec_request(std::string_view body, const SecretLookup& lookup) {
    auto parsed = json::parse(body);
    if (!parsed) return make_error("Send an exec object with commands.");
    ExecRequest r;
    const json::Value& o = *parsed;
    if (!o.is_object()) return r;

    std::vector<ScriptStep> steps;
    const bool brk = bool_key(o, "break").value_or(false) || bool_key(o, "breakFirst").value_or(false);
    if (brk) steps.push_back(ScriptStep{ScriptStep::Break{}});
    if (auto c = str_key(o, "command"))
        if (auto s = parse_script_step(*c)) steps.push_back(std::move(*s));
    if (auto it = o.find("commands"); it != o.end() && it->is_array()) {
        for (const auto& e : *it)
            if (e.is_string())
                if (auto s = parse_script_step(e.get<std::string>())) steps.push_back(std::move(*s));
    }
    r.steps = std::move(steps);
    if (auto v = uint_key(o, "timeoutMs", "timeout_ms")) r.timeout = std::chrono::milliseconds(*v);
    r.prompt = str_key(o, "prompt");
    if (auto v = bool_key(o, "stopOnError", "stop_on_error")) r.stop_on_error = *v;
    {
        const json::Value* list = nullptr;
        if (auto it = o.find("errorPatterns"); it != o.end()) {
            if (it->is_array()) list = &*it;
        } else if (auto it2 = o.find("error_patterns"); it2 != o.end() && it2->is_array()) {
            list = &*it2;
        }
        if (list != nullptr)
            for (const auto& e : *list)
                if (e.is_string()) r.error_patterns.push_back(e.get<std::string>());
    }
    r.verify = str_key(o, "verify");
    r.expect_match = str_key(o, "expectMatch", "expect_match");
    r.expect_no_match = str_key(o, "expectNoMatch", "expect_no_match");
    if (auto v = bool_key(o, "disablePaging", "disable_paging")) r.disable_paging = *v;
    r.vendor = str_key(o, "vendor");
    if (auto v = uint_key(o, "breakMs", "break_ms")) r.break_ms = static_cast<std::uint32_t>(*v);
    r.line_delay_ms = uint_key(o, "lineDelayMs", "line_delay_ms");
    r.char_delay_ms = uint_key(o, "charDelayMs", "char_delay_ms");
    if (auto v = bool_key(o, "waitForEcho", "wait_for_echo")) r.wait_for_echo = *v;
    if (auto v = str_key(o, "sudoPassword"); v && !v->empty()) {
        r.sudo_password = std::move(*v);
    } else if (auto ref = str_key(o, "sudoCredential"); ref && !ref->empty() && lookup) {
        if (auto secret = lookup(*ref)) r.sudo_password = std::move(*secret);
    }
    if (auto v = uint_key(o, "sudoTimeoutSec")) r.sudo_timeout_s = *v;
    if (auto v = str_key(o, "elevate")) r.elevate_off = lower(trim(*v)) == "off";
    if (auto v = str_key(o, "terminator"); v && !v->empty()) r.terminator = std::move(*v);
    return r;
}

std::vector<ScriptStep> prelude_steps(std::string_view output, std::string_view vendor, bool prepare,
                                      std::string_view enable_password, std::span<const ScriptStep> steps) {
    std::vector<ScriptStep> out;
    if (steps.empty()) return out;
    const bool config = in_config_mode(output);
    if (config) out.push_back(ScriptStep{ScriptStep::Text{"end"}});
    const std::string last = last_nonblank_line(output);
    const std::string_view lt = trim(last);
    const bool cli_prompt = (ends_with(lt, "#") || ends_with(lt, ">")) && !contains(lt, "(config");
    const VendorProfile* profile = vendor_profile(vendor);
    if (profile == nullptr) profile = vendor_profile("ios");
    if (prepare && !config && cli_prompt && profile != nullptr && privileged_vendor(profile->name) &&
        profile->disable_paging) {
        const std::string_view paging = *profile->disable_paging;
        const bool given = std::any_of(steps.begin(), steps.end(), [&](const ScriptStep& s) {
            return is_text_step(s, paging);
        });
        if (!given) out.push_back(ScriptStep{ScriptStep::Text{std::string(paging)}});
    }
    const bool has_enable = std::any_of(steps.begin(), steps.end(), [](const ScriptStep& s) {
        auto* t = std::get_if<ScriptStep::Text>(&s.step);
        return t != nullptr && is_enable_step(t->text);
    });
    const VendorProfile* named = vendor_profile(vendor);
    const bool vendor_wants = (named != nullptr && privileged_vendor(named->name)) || (prepare && trim(vendor).empty());
    const bool privileged = ends_with(lt, "#") && !contains(lt, "(config") && detect_device_prompt(lt).has_value();
    if (!has_enable && !trim(enable_password).empty() && vendor_wants && !privileged)
        out.push_back(ScriptStep{ScriptStep::Text{"enable"}});
    out.insert(out.end(), steps.begin(), steps.end());
    return out;
}

std::string classify_run_outcome(bool success, std::string_view output, std::string_view error) {
    const std::string e = lower(error);
    if (contains(e, "timed out") || contains(e, "timeout") || contains(e, "connection closed before") ||
        contains(e, "channel closed"))
        return trim(output).empty() ? "timeout" : "partial";
    if (success) return ends_at_more_prompt(output) ? "partial" : "complete";
    return "failed";
}

int exec_exit_code(const RunReport& report) {
    if (report.error_code && *report.error_code >= 10 && *report.error_code <= 13) return *report.error_code;
    if (report.ok) return 0;
    if (report.remote_exit && *report.remote_exit != 0) return std::clamp(*report.remote_exit, 0, 255);
    for (const auto& c : report.checks)
        if (!c.ok) return 1;
    if (report.verify && !report.verify->ok) return 1;
    if (report.commands.empty()) return 1;
    for (const auto& c : report.commands)
        if (!c.ok && !c.timed_out) return 1;
    for (const auto& c : report.commands)
        if (c.timed_out) return 3;
    return 1;
}

std::string read_failure_message(std::string_view error, std::string_view screen) {
    const std::string e = lower(error);
    bool at_prompt = false;
    for (std::string_view line : split_lines(screen))
        if (at_input_prompt(line)) {
            at_prompt = true;
            break;
        }
    const bool timed_out = contains(e, "timed out");
    const bool timeout = contains(e, "timeout");
    if ((timed_out && at_prompt) || (at_prompt && (timeout || contains(e, "baud"))))
        return "Timed out waiting for the prompt.";
    const std::string_view te = trim(error);
    if ((timed_out || timeout) && !at_prompt) {
        if (!trim(screen).empty()) return "Timed out waiting for the prompt.";
        if (contains(lower(te), "serial")) return std::string(te);
        return "Timed out waiting for the prompt.";
    }
    if (!is_channel_gone(error)) return std::string(te);
    const std::string tl = lower(te);
    if (!te.empty() && !qv::ascii_iequals(te, "error") && !contains(tl, "not open")) return std::string(te);
    if (auto line = find_error_line(screen, build_error_patterns({}, ""))) return *line;
    const char* kind = starts_with(tl, "telnet") ? "Telnet" : starts_with(tl, "serial") ? "serial" : "SSH";
    return std::string("The ") + kind + " connection closed before the next prompt.";
}

Result<ExpectResult> score_expectations(std::string_view command, const std::optional<std::string>& expect_match,
                                        const std::optional<std::string>& expect_no_match,
                                        std::span<const ExecResult> results) {
    std::string output;
    bool found = false;
    for (auto it = results.rbegin(); it != results.rend(); ++it)
        if (it->command == command) {
            output = it->output;
            found = true;
            break;
        }
    if (!found)
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (i > 0) output += '\n';
            output += results[i].output;
        }
    auto m = compile(expect_match, "expect_match");
    if (!m) return m.error();
    auto nm = compile(expect_no_match, "expect_no_match");
    if (!nm) return nm.error();
    const bool matched = !*m || searches(**m, output);
    const bool hit = *nm && searches(**nm, output);
    ExpectResult r;
    r.command = std::string(command);
    r.output = std::move(output);
    for (auto it = results.rbegin(); it != results.rend(); ++it)
        if (!it->prompt.empty()) {
            r.prompt = it->prompt;
            break;
        }
    r.expect_match = expect_match;
    r.expect_no_match = expect_no_match;
    r.matched = matched;
    r.ok = matched && !hit;
    if (!r.ok) r.matched_error = "Scored against output already captured. The check was not sent.";
    return r;
}

std::vector<std::string> gather_matched_errors(std::span<const json::Value> results) {
    std::vector<std::string> out;
    for (const auto& v : results) {
        if (!v.is_object()) continue;
        auto it = v.find("matched_error");
        if (it != v.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            out.push_back(it->get<std::string>());
    }
    return out;
}

std::string_view tail_chars(std::string_view text) {
    std::string_view t = trim_end(text);
    std::size_t chars = 0;
    std::size_t i = t.size();
    while (i > 0 && chars < 180) {
        --i;
        while (i > 0 && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) --i;
        ++chars;
    }
    return t.substr(i);
}

std::string step_text(const ScriptStep& step) {
    if (auto* t = std::get_if<ScriptStep::Text>(&step.step)) return t->text;
    if (std::holds_alternative<ScriptStep::Break>(step.step)) return "!break";
    return "!sleep " + std::to_string(std::get<ScriptStep::Sleep>(step.step).count);
}

}  // namespace qv::exec
