// Line pacing of piped input for connect.
#include "cli/connect_pacer.hpp"

#include "cli/prompt_line.hpp"
#include "exec/prompt_detect.hpp"
#include "exec/vendor_profiles.hpp"
#include "records/text.hpp"

namespace qv::cli {

namespace {

// What the pacer keeps of the output since the last sent line, in bytes; a
// prompt is judged on the end, so the front may go.
constexpr std::size_t kOutputKeep = 64 * 1024;

std::string last_line(std::string_view output) {
    return exec::last_nonblank_line(exec::render_screen_text(output));
}

}  // namespace

void pacer_push_input(ConnectPacer& p, std::string_view text) {
    for (char c : text) {
        if (c == '\n' && p.last_was_cr) {
            p.last_was_cr = false;
            continue;
        }
        p.last_was_cr = c == '\r';
        if (c == '\r' || c == '\n') {
            p.queue.push_back(std::move(p.partial));
            p.partial.clear();
        } else {
            p.partial.push_back(c);
        }
    }
}

void pacer_end_input(ConnectPacer& p) {
    if (!p.partial.empty()) {
        p.queue.push_back(std::move(p.partial));
        p.partial.clear();
    }
    p.input_ended = true;
}

bool pacer_at_prompt(const ConnectPacer& p) { return exec::output_ends_at_prompt(p.output); }

bool pacer_push_output(ConnectPacer& p, std::string_view text) {
    p.output.append(text);
    if (p.output.size() > kOutputKeep) p.output.erase(0, p.output.size() - kOutputKeep);
    if (p.waiting && pacer_at_prompt(p)) {
        p.waiting = false;
        return true;
    }
    return false;
}

std::optional<std::string> pacer_next_line(ConnectPacer& p) {
    if (!p.enabled || p.waiting || p.queue.empty()) return std::nullopt;
    if (!p.sent_any && !pacer_at_prompt(p)) return std::nullopt;
    std::string line = std::move(p.queue.front());
    p.queue.pop_front();
    p.output.clear();
    p.waiting = true;
    p.sent_any = true;
    return line;
}

bool pacer_is_idle(const ConnectPacer& p) {
    return p.enabled && p.queue.empty() && p.input_ended && !p.waiting && pacer_at_prompt(p);
}

std::vector<std::string> disable_paging_lines(std::string_view prompt_line) {
    std::optional<std::string_view> command;
    if (const auto detected = exec::detect_device_prompt(prompt_line)) {
        if (const auto* profile = exec::vendor_profile(detected->vendor)) command = profile->disable_paging;
    }
    const std::string_view cmd = command.value_or("terminal length 0");
    std::vector<std::string> lines{std::string(cmd)};
    if (cmd == "terminal length 0") lines.emplace_back("terminal width 0");
    return lines;
}

bool pacer_queue_paging_off(ConnectPacer& p) {
    if (p.paging_checked || !p.enabled || p.waiting) return false;
    const std::string line = last_line(p.output);
    if (!is_command_prompt_line(line) || line.find_first_of("@:") != std::string::npos) return false;
    p.paging_checked = true;
    const auto lines = disable_paging_lines(line);
    p.queue.insert(p.queue.begin(), lines.begin(), lines.end());
    return true;
}

}  // namespace qv::cli
