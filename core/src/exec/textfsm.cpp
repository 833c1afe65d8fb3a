// The template parser and its matcher.
#include "exec/textfsm.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qv::exec {

namespace {

namespace text {
constexpr std::string_view kValueNeedsRegex = "A Value needs a name and a regex.";
constexpr std::string_view kExpectedValue = "Expected Value, got \"{}\".";
constexpr std::string_view kMissingBrace = "A template placeholder is missing '}'.";
constexpr std::string_view kUnknownValue = "Unknown value {}.";
constexpr std::string_view kBadRule = "Bad template rule: {}";
constexpr std::string_view kNoRules = "The template has no rules.";
}  // namespace text

struct ValueDef {
    std::string name;
    std::string regex;
};

const ValueDef* find_value(const std::vector<ValueDef>& values, std::string_view name) {
    // The first definition of a name wins.
    for (const auto& v : values) {
        if (v.name == name) return &v;
    }
    return nullptr;
}

Result<TemplateRule> parse_rule(std::string_view line, const std::vector<ValueDef>& values) {
    TemplateRule rule;
    rule.record = line.find("-> Record") != std::string_view::npos || line.find("->Record") != std::string_view::npos;
    std::string_view pattern = line.substr(0, line.find("->"));
    pattern = trim_unicode(pattern);

    std::string expanded;
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        const std::size_t open = pattern.find("${", pos);
        if (open == std::string_view::npos) {
            expanded.append(pattern.substr(pos));
            break;
        }
        expanded.append(pattern.substr(pos, open - pos));
        const std::size_t close = pattern.find('}', open + 2);
        if (close == std::string_view::npos) return make_error(std::string(text::kMissingBrace));
        const std::string_view name = pattern.substr(open + 2, close - open - 2);
        const ValueDef* def = find_value(values, name);
        if (def == nullptr) return make_error(fmt::format(fmt::runtime(text::kUnknownValue), name));
        // This RE2 takes a repeated group name and keeps one; the field would
        // silently lose a capture, so a repeat is refused as newer RE2 does.
        if (std::find(rule.names.begin(), rule.names.end(), name) != rule.names.end()) {
            return make_error(fmt::format(fmt::runtime(text::kBadRule), fmt::format("duplicate capture group name {}", name)));
        }
        expanded += fmt::format("(?P<{}>{})", name, def->regex);
        rule.names.emplace_back(name);
        pos = close + 1;
    }

    RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_shared<const RE2>(expanded, options);
    if (!re->ok()) return make_error(fmt::format(fmt::runtime(text::kBadRule), re->error()));
    rule.regex = std::move(re);
    return rule;
}

}  // namespace

Result<std::vector<TemplateRule>> parse_textfsm_template(std::string_view template_text) {
    std::vector<ValueDef> values;
    std::vector<TemplateRule> rules;
    bool in_rules = false;

    std::size_t start = 0;
    while (start <= template_text.size()) {
        std::size_t end = template_text.find('\n', start);
        if (end == std::string_view::npos) end = template_text.size();
        const std::string_view line = trim_unicode(template_text.substr(start, end - start));
        start = end + 1;

        if (line.empty() || line.front() == '#') continue;
        if (line.size() == 5 && ascii_iequals(line, "Start")) {
            in_rules = true;
            continue;
        }
        if (!in_rules) {
            if (!line.starts_with("Value ")) {
                return make_error(fmt::format(fmt::runtime(text::kExpectedValue), line));
            }
            const std::string_view rest = line.substr(6);
            const std::size_t space = rest.find(' ');
            if (space == std::string_view::npos) return make_error(std::string(text::kValueNeedsRegex));
            values.push_back(ValueDef{std::string(trim_unicode(rest.substr(0, space))),
                                      std::string(trim_unicode(rest.substr(space + 1)))});
            continue;
        }
        auto rule = parse_rule(line, values);
        if (!rule) return rule.take_error();
        rules.push_back(std::move(rule.value()));
    }
    if (rules.empty()) return make_error(std::string(text::kNoRules));
    return rules;
}

std::vector<TemplateRow> apply_textfsm_template(const std::vector<TemplateRule>& rules, std::string_view output) {
    std::vector<TemplateRow> rows;
    TemplateRow current;
    std::vector<re2::StringPiece> groups;

    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        const std::string_view line = output.substr(start, end - start);
        start = end + 1;

        for (const auto& rule : rules) {
            const RE2& re = *rule.regex;
            groups.assign(static_cast<std::size_t>(re.NumberOfCapturingGroups()) + 1, re2::StringPiece());
            if (!re.Match(line, 0, line.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()))) {
                continue;
            }
            const auto& index = re.NamedCapturingGroups();
            for (const auto& name : rule.names) {
                const auto it = index.find(name);
                if (it == index.end()) continue;
                const re2::StringPiece captured = groups[static_cast<std::size_t>(it->second)];
                // A group that took no part in the match has no data at all.
                if (captured.data() == nullptr) continue;
                current[name] = std::string(captured.data(), captured.size());
            }
            if (rule.record && !current.empty()) {
                rows.push_back(std::move(current));
                current.clear();
            }
            break;
        }
    }
    if (!current.empty()) rows.push_back(std::move(current));
    return rows;
}

}  // namespace qv::exec
