// quivenly diff: the line diff and the structured diff of two files.
#include "cli/diff_command.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "exec/backup.hpp"
#include "base/text_decode.hpp"

namespace qv::cli {

namespace {

constexpr std::string_view kDiffUsage = "Usage: quivenly diff LEFT RIGHT";
// Past this many lines a side, the quadratic table is not built.
constexpr std::size_t kMaxLcsLines = 400;

std::vector<std::string> split_lines_keeping_all(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

void add_line(std::string& out, char mark, const std::string& line) {
    out += mark;
    out += line;
    out += '\n';
}

}  // namespace

std::string line_diff_body(const std::vector<std::string>& left, const std::vector<std::string>& right) {
    if (left == right) return {};
    const std::size_t n = left.size();
    const std::size_t m = right.size();
    std::string out = fmt::format("@@ -1,{} +1,{} @@\n", n, m);
    if (n > kMaxLcsLines || m > kMaxLcsLines) {
        for (const auto& l : left) add_line(out, '-', l);
        for (const auto& r : right) add_line(out, '+', r);
        return out;
    }
    // T[i][j]: the longest common subsequence of left[i..] and right[j..].
    const std::size_t w = m + 1;
    std::vector<std::uint16_t> t((n + 1) * w, 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return t[i * w + j]; };
    for (std::size_t i = n; i >= 1; --i) {
        for (std::size_t j = m; j >= 1; --j) {
            if (left[i - 1] == right[j - 1]) {
                const std::uint16_t v = at(i, j);
                at(i - 1, j - 1) = v == UINT16_MAX ? v : static_cast<std::uint16_t>(v + 1);
            } else {
                at(i - 1, j - 1) = std::max(at(i, j - 1), at(i - 1, j));
            }
        }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t li = 0;  // next left line not yet written
    std::size_t rj = 0;
    while (i < n && j < m) {
        if (left[i] == right[j]) {
            for (; li < i; ++li) add_line(out, '-', left[li]);
            for (; rj < j; ++rj) add_line(out, '+', right[rj]);
            add_line(out, ' ', left[i]);
            li = ++i;
            rj = ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            ++j;
        } else {
            ++i;
        }
    }
    for (; li < n; ++li) add_line(out, '-', left[li]);
    for (; rj < m; ++rj) add_line(out, '+', right[rj]);
    return out;
}

int run_diff_command(const Args& args) {
    const auto positional = positional_args(args);
    std::optional<std::string> left = option_value(args, "--left");
    if (!left && !positional.empty()) left = positional[0];
    std::optional<std::string> right = option_value(args, "--right");
    if (!right && positional.size() > 1) right = positional[1];
    if (!left || !right || left->starts_with('-') || right->starts_with('-')) {
        write_err(std::string(kDiffUsage) + "\n");
        return 2;
    }
    auto a = read_text_file(*left);
    if (!a) {
        write_err(a.error().message + "\n");
        return 1;
    }
    auto b = read_text_file(*right);
    if (!b) {
        write_err(b.error().message + "\n");
        return 1;
    }

    if (has_flag(args, "--structured")) {
        std::optional<std::string> template_text;
        if (auto path = option_value(args, "--template"); path && !path->empty()) {
            // An unreadable template falls back to the built-in reader.
            if (auto t = read_text_file(*path)) template_text = std::move(*t);
        }
        auto changes = exec::diff_parsed_outputs(*a, *b, template_text);
        if (!changes) {
            write_err(changes.error().message + "\n");
            return 1;
        }
        if (json_output_enabled(args)) {
            write_out(exec::diff_changes_json(*changes) + "\n");
        } else {
            write_out(exec::format_diff_changes(*changes));
        }
        return changes->empty() ? 0 : 1;
    }

    std::string out = fmt::format("--- {}\n+++ {}\n", *left, *right);
    out += line_diff_body(split_lines_keeping_all(*a), split_lines_keeping_all(*b));
    write_out(out);
    return *a == *b ? 0 : 1;
}

}  // namespace qv::cli
