// Reader of expect files.
#include "cli/expect_file.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/messages.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"

namespace qv::cli {

namespace {

std::vector<std::string_view> split_lf(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// The line's key as the password screen reads it: before the first ":",
// trimmed, leading dashes gone, trimmed again.
bool names_a_secret(std::string_view line) {
    const auto colon = line.find(':');
    std::string_view key = trim_unicode(line.substr(0, colon));
    while (!key.empty() && key.front() == '-') key.remove_prefix(1);
    key = trim_unicode(key);
    return ascii_iequals(key, "password") || ascii_iequals(key, "secret");
}

}  // namespace

Result<std::string> read_utf8_file(const std::string& path) {
    auto failed = [&](int err) {
        return make_error(fmt::format(fmt::runtime(msg::kCouldNotRead), path,
                                      std::error_code(err, std::generic_category()).message()));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    std::string s;
    const platform::ReadToEnd read = platform::read_to_end(fd, s);
    ::close(fd);
    if (read.error != 0) return failed(read.error);
    if (!json::is_valid_utf8(s)) return make_error(fmt::format(fmt::runtime(msg::kCouldNotRead), path, msg::kNotUtf8));
    return s;
}

std::optional<std::pair<std::string, std::string>> split_expect_field(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view value = trim_unicode(line.substr(colon + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::pair{std::string(trim_unicode(line.substr(0, colon))), std::string(value)};
}

Status set_expect_field(ExpectRule& rule, std::string_view key, std::string value) {
    if (key == "command") {
        rule.command = std::move(value);
    } else if (key == "expect_match") {
        rule.expect_match = std::move(value);
    } else if (key == "expect_no_match") {
        rule.expect_no_match = std::move(value);
    } else {
        return make_error(fmt::format(fmt::runtime(msg::kExpectUnknownField), key));
    }
    return {};
}

Status finish_expect_rule(const ExpectRule& rule) {
    if (rule.command.empty()) return make_error(std::string(msg::kExpectNeedsCommand));
    if (!rule.expect_match && !rule.expect_no_match) {
        return make_error(fmt::format(fmt::runtime(msg::kExpectNeedsPattern), rule.command));
    }
    return {};
}

Result<std::vector<ExpectRule>> parse_expect_text(std::string_view text) {
    if (trim_unicode(text).empty()) return make_error(std::string(msg::kExpectEmpty));
    const auto lines = split_lf(text);
    for (std::string_view line : lines) {
        if (names_a_secret(line)) return make_error(std::string(msg::kExpectPassword));
    }
    std::vector<ExpectRule> rules;
    std::optional<ExpectRule> current;
    for (std::string_view raw : lines) {
        const std::string_view line = trim_unicode(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.substr(0, 2) == "- ") {
            if (current) {
                if (auto st = finish_expect_rule(*current); !st) return st.error();
                rules.push_back(std::move(*current));
            }
            current.emplace();
            if (auto kv = split_expect_field(line.substr(2))) {
                if (auto st = set_expect_field(*current, kv->first, std::move(kv->second)); !st) return st.error();
            }
            continue;
        }
        auto kv = split_expect_field(line);
        if (!kv) return make_error(fmt::format(fmt::runtime(msg::kExpectBadLine), line));
        if (!current) return make_error(std::string(msg::kExpectRuleStart));
        if (auto st = set_expect_field(*current, kv->first, std::move(kv->second)); !st) return st.error();
    }
    if (current) {
        if (auto st = finish_expect_rule(*current); !st) return st.error();
        rules.push_back(std::move(*current));
    }
    if (rules.empty()) return make_error(std::string(msg::kExpectNoRules));
    return rules;
}

Result<std::vector<ExpectRule>> load_expect_file(const Args& args) {
    const auto path = option_value(args, "--expect-file");
    if (!path) return std::vector<ExpectRule>{};
    auto text = read_utf8_file(*path);
    if (!text) return text.error();
    return parse_expect_text(*text);
}

}  // namespace qv::cli
