// Vendor choice, the configuration command and its fallback, the
// built-in reader of interface sections and the record comparison.
#include "exec/backup.hpp"

#include <set>

#include <fmt/format.h>

#include "exec/prompt_detect.hpp"
#include "exec/vendor_profiles.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::exec {

namespace {

namespace text {
constexpr std::string_view kJunosConfig = "show configuration | display set";
constexpr std::string_view kIosConfig = "show running-config";
constexpr std::string_view kShowVersion = "show version";
constexpr std::string_view kNoChanges = "No changes. Last seen values match.";
constexpr std::string_view kChangeLine = "{} {} {}: {} -> {}";
constexpr std::string_view kEmptySide = "(last seen empty)";
constexpr std::string_view kNoConfig = "The device did not return a configuration.";
constexpr std::string_view kNeedsPrivileged =
    "show running-config needs privileged mode: pass --enable-password-env VAR.";
}  // namespace text

bool is_junos_name(std::string_view vendor) {
    const std::string v = ascii_lower(trim_unicode(vendor));
    return v == "junos" || v == "juniper";
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !is_space(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

bool looks_like_interface_word(std::string_view word) {
    const std::string l = ascii_lower(word);
    return l.starts_with("gi") || l.starts_with("te") || l.starts_with("eth") || l.starts_with("ge-") ||
           contains(word, "/");
}

bool says_unknown_command(const ExecResult& r) {
    return is_unknown_command_output(r.output) || (r.matched_error && is_unknown_command_output(*r.matched_error));
}

}  // namespace

bool vendor_option_set(std::string_view value) {
    const std::string_view t = trim_unicode(value);
    return !t.empty() && !(t.size() == 4 && ascii_iequals(t, "auto"));
}

std::string choose_vendor(std::string_view explicit_vendor, std::string_view profile_vendor, std::string_view output) {
    if (vendor_option_set(explicit_vendor)) return std::string(trim_unicode(explicit_vendor));
    if (vendor_option_set(profile_vendor)) return std::string(trim_unicode(profile_vendor));
    return detect_vendor(output).value_or(std::string());
}

std::optional<std::string> detect_vendor(std::string_view output) {
    for (const std::string_view line : text_lines(output)) {
        if (auto prompt = detect_device_prompt(line); prompt && prompt->vendor != "linux") return prompt->vendor;
    }
    if (auto banner = vendor_from_banner(output)) return banner;
    const std::string l = ascii_lower(output);
    if (contains(l, "juniper") || contains(l, "junos")) return std::string("junos");
    if (contains(l, "cisco ios") || contains(l, "cisco nx-os") || contains(l, "nx-os")) return std::string("ios");
    return std::nullopt;
}

std::string running_config_command(std::string_view vendor) {
    return std::string(is_junos_name(vendor) ? text::kJunosConfig : text::kIosConfig);
}

std::string alternate_backup_vendor(std::string_view vendor) { return is_junos_name(vendor) ? "ios" : "junos"; }

bool is_unknown_command_output(std::string_view output) {
    const std::string l = ascii_lower(output);
    if (contains(l, "unknown command") || contains(l, "% invalid input")) return true;
    // A shell's answer ("-bash: show: command not found", "zsh: command not
    // found: show") is a refusal too, not a configuration.
    for (const std::string_view line : text_lines(l)) {
        const std::string_view t = trim_unicode(line);
        if (t.ends_with(": command not found") || contains(t, ": command not found: ")) return true;
    }
    return false;
}

ParsedRecords parse_config_sections(std::string_view config) {
    ParsedRecords records;
    std::string section = "version";
    const auto put = [&](std::string key, std::string value) {
        records[{section, std::move(key)}] = std::move(value);
    };
    for (const std::string_view line : text_lines(config)) {
        if (line.front() == '!' || line.front() == '#') continue;
        if (line.size() > 10 && line.starts_with("interface ")) {
            const auto w = words(line.substr(10));
            if (!w.empty()) {
                section = std::string(w.front());
                put("present", "yes");
                continue;
            }
        }
        if (line.size() > 12 && line.starts_with("description ")) {
            put("description", std::string(trim_unicode(line.substr(12))));
            continue;
        }
        if (line == "shutdown") {
            put("shutdown", "yes");
            continue;
        }
        if (line == "no shutdown") {
            put("shutdown", "no");
            continue;
        }
        if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            const std::string_view key = trim_unicode(line.substr(0, colon));
            if (words(key).size() <= 3) {
                put(std::string(key), std::string(trim_unicode(line.substr(colon + 1))));
                continue;
            }
        }
        const auto w = words(line);
        if (w.size() >= 3 && looks_like_interface_word(w[0])) {
            section = std::string(w[0]);
            put("status", std::string(w[1]));
            put("address", std::string(w[2]));
        }
    }
    return records;
}

ParsedRecords template_rows_to_records(const std::vector<TemplateRow>& rows) {
    ParsedRecords records;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TemplateRow& row = rows[i];
        const auto iface = row.find("INTERFACE");
        const std::string section = iface != row.end() ? iface->second : fmt::format("row{}", i + 1);
        for (const auto& [field, value] : row) {
            if (field == "INTERFACE") continue;
            records[{section, field}] = value;
        }
    }
    return records;
}

Result<std::vector<DiffChange>> diff_parsed_outputs(std::string_view left, std::string_view right,
                                                    const std::optional<std::string>& template_text) {
    ParsedRecords a;
    ParsedRecords b;
    if (template_text) {
        auto rules = parse_textfsm_template(*template_text);
        if (!rules) return rules.take_error();
        a = template_rows_to_records(apply_textfsm_template(*rules, left));
        b = template_rows_to_records(apply_textfsm_template(*rules, right));
    } else {
        a = parse_config_sections(left);
        b = parse_config_sections(right);
    }
    std::set<std::pair<std::string, std::string>> keys;
    for (const auto& [k, v] : a) keys.insert(k);
    for (const auto& [k, v] : b) keys.insert(k);

    std::vector<DiffChange> changes;
    for (const auto& key : keys) {
        const auto ia = a.find(key);
        const auto ib = b.find(key);
        std::string before = ia != a.end() ? ia->second : std::string();
        std::string after = ib != b.end() ? ib->second : std::string();
        if (before == after) continue;
        const char* kind = !before.empty() && !after.empty() ? "changed" : !before.empty() ? "removed" : "added";
        changes.push_back(DiffChange{key.first, key.second, kind, std::move(before), std::move(after)});
    }
    return changes;
}

std::string format_diff_changes(const std::vector<DiffChange>& changes) {
    if (changes.empty()) return std::string(text::kNoChanges) + "\n";
    std::string out;
    const auto shown = [](const std::string& v) -> std::string_view {
        return v.empty() ? text::kEmptySide : std::string_view(v);
    };
    for (const auto& c : changes) {
        out += fmt::format(fmt::runtime(text::kChangeLine), c.kind, c.section, c.key, shown(c.before), shown(c.after));
        out += '\n';
    }
    return out;
}

std::string diff_changes_json(const std::vector<DiffChange>& changes) {
    json::Writer w;
    w.begin_array();
    for (const auto& c : changes) {
        w.begin_object();
        w.plain_key("section");
        w.string(c.section);
        w.plain_key("key");
        w.string(c.key);
        w.plain_key("kind");
        w.string(c.kind);
        w.plain_key("before");
        w.string(c.before);
        w.plain_key("after");
        w.string(c.after);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

std::optional<std::string> config_from_report(const RunReport& report, std::string_view command) {
    for (auto it = report.commands.rbegin(); it != report.commands.rend(); ++it) {
        if (it->command != command) continue;
        if (it->ok && !says_unknown_command(*it) && !trim_unicode(it->output).empty()) return it->output;
    }
    return std::nullopt;
}

Result<std::string> fetch_running_config(std::string family, const BackupCommandRunner& run,
                                         const std::function<std::string()>& session_text) {
    bool fell_back = false;
    if (family.empty()) {
        auto report = run(std::string(text::kShowVersion), std::nullopt);
        if (!report) return report.take_error();
        std::string seen = report->prompt + "\n";
        for (const auto& r : report->commands) {
            seen += r.output + "\n";
            if (r.matched_error) seen += *r.matched_error + "\n";
        }
        seen += session_text();
        family = detect_vendor(seen).value_or(std::string());
    }
    if (family.empty()) {
        family = "ios";
        fell_back = true;
    }

    const std::string first = running_config_command(family);
    auto report = run(first, fell_back ? std::nullopt : std::optional<std::string>(family));
    if (!report) return report.take_error();
    if (auto config = config_from_report(*report, first)) return std::move(*config);

    bool unknown = false;
    for (const auto& r : report->commands) unknown = unknown || says_unknown_command(r);
    if (unknown) {
        // The device is still at the prompt the first command came back to:
        // the fallback reads that prompt from the screen instead of waiting
        // for the other family's, which it may never show.
        const std::string first_prompt = report->prompt;
        const std::string other_family = alternate_backup_vendor(family);
        const std::string second = running_config_command(other_family);
        auto retry = run(second, std::nullopt);
        if (!retry) return retry.take_error();
        if (auto config = config_from_report(*retry, second)) return std::move(*config);
        // An IOS-style device in user mode refuses both: say what it needs.
        const std::string_view p = trim_unicode(first_prompt);
        if (!is_junos_name(family) && p.ends_with('>') && !contains(p, "@"))
            return make_error(std::string(text::kNeedsPrivileged));
        report = std::move(retry);
    }
    for (auto it = report->commands.rbegin(); it != report->commands.rend(); ++it) {
        if (it->matched_error) return make_error(*it->matched_error);
    }
    return make_error(std::string(text::kNoConfig));
}

}  // namespace qv::exec
