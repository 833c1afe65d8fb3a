// The line pacer.
#include "runtime/typing/pacer.hpp"

#include "exec/command_prompt.hpp"
#include "exec/device_text.hpp"
#include "exec/paging_off.hpp"
#include "exec/prompt_detect.hpp"
#include "runtime/typing/pace.hpp"

namespace qv::runtime {

namespace {

std::string_view after_mark(const LinePacer& p) {
    if (p.mark <= p.output_start) return p.output;
    return std::string_view(p.output).substr(static_cast<std::size_t>(p.mark - p.output_start));
}

// The end of the output that decides whether it ends at a prompt: the last
// 512 bytes, widened back to the start of the line they begin in. Prompt
// tests read the last two lines only, so each chunk costs the same however
// long the answer grows.
std::string_view prompt_tail(std::string_view text) {
    constexpr std::size_t kTail = 512;
    if (text.size() <= kTail) return text;
    std::size_t lf = text.rfind('\n', text.size() - kTail);
    return lf == std::string_view::npos ? text : text.substr(lf + 1);
}

bool ends_at_prompt(std::string_view text) { return exec::output_ends_at_prompt(prompt_tail(text)); }

// Keeps the last kPacerOutputWindow bytes, starting just after an LF when
// one is near the cut, so the kept text renders as the whole did.
void trim_window(LinePacer& p) {
    if (p.output.size() <= 2 * kPacerOutputWindow) return;
    std::size_t cut = p.output.size() - kPacerOutputWindow;
    std::size_t lf = p.output.find('\n', cut);
    if (lf != std::string::npos && lf + 1 < p.output.size()) cut = lf + 1;
    p.output.erase(0, cut);
    p.output_start += cut;
}

std::string last_nonempty_line(std::string_view text) {
    auto lines = exec::split_lines(text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view t = exec::trim(*it);
        if (!t.empty()) return std::string(t);
    }
    return {};
}

}  // namespace

LinePacer new_line_pacer(bool enabled, bool first_prompt_gate, std::string vendor) {
    LinePacer p;
    p.vendor = std::move(vendor);
    p.enabled = enabled;
    p.first_prompt_gate = first_prompt_gate;
    return p;
}

void line_pacer_push_input(LinePacer& p, std::string_view bytes) {
    // A CR LF that a read split in two is one line break, not an empty line.
    if (p.after_cr && !bytes.empty() && bytes.front() == '\n') bytes.remove_prefix(1);
    if (!bytes.empty()) p.after_cr = bytes.back() == '\r';
    // Only the new bytes can finish a line, so only they are searched: a
    // long line arriving in many reads is not scanned again on each one.
    const std::size_t at = bytes.find_last_of("\r\n");
    const std::size_t before = p.partial_input.size();
    p.partial_input.append(bytes);
    if (at == std::string_view::npos) return;
    const std::size_t last = before + at;
    for (auto& line : split_lines(std::string_view(p.partial_input).substr(0, last + 1)))
        p.send_queue.push_back(std::move(line));
    p.partial_input.erase(0, last + 1);
}

void line_pacer_end_input(LinePacer& p) {
    if (!p.partial_input.empty()) p.send_queue.push_back(std::move(p.partial_input));
    p.partial_input.clear();
    p.input_open = false;
}

bool line_pacer_push_output(LinePacer& p, std::string_view bytes) {
    p.output.append(bytes);
    trim_window(p);
    if (!p.waiting) return false;
    if (!ends_at_prompt(after_mark(p))) return false;
    p.waiting = false;
    return true;
}

bool line_pacer_queue_paging_off(LinePacer& p) {
    if (p.paging_handled || p.structured_paging_handled || !p.enabled || p.waiting) return false;
    const std::string_view tail = prompt_tail(p.output);
    std::string line = last_nonempty_line(tail);
    if (!exec::is_command_prompt_line(line)) {
        auto prompt = exec::trailing_prompt(tail);
        if (!prompt || !exec::is_command_prompt_line(*prompt)) return false;
        line = std::move(*prompt);
    }
    // Decided once, at the first command prompt: a shell or a device of
    // no known family gets nothing, then or later.
    const auto commands = exec::paging_off_commands(p.vendor, line, p.output);
    p.paging_handled = true;
    p.structured_paging_handled = true;
    for (auto it = commands.rbegin(); it != commands.rend(); ++it) p.send_queue.emplace_front(*it);
    return !commands.empty();
}

bool disable_paging_lines(LinePacer& p) { return line_pacer_queue_paging_off(p); }

bool line_pacer_is_idle(const LinePacer& p) {
    return p.enabled && p.send_queue.empty() && !p.input_open && !p.waiting &&
           ends_at_prompt(after_mark(p));
}

std::optional<std::string> line_pacer_next_line(LinePacer& p) {
    if (!p.enabled || p.waiting || p.send_queue.empty()) return std::nullopt;
    if (p.first_prompt_gate && !ends_at_prompt(p.output)) return std::nullopt;
    std::string line = std::move(p.send_queue.front());
    p.send_queue.pop_front();
    p.mark = p.output_total();
    p.waiting = true;
    p.first_prompt_gate = false;
    return line;
}

}  // namespace qv::runtime
