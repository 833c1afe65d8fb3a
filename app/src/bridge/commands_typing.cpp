// Paced sending, safe paste and its control, and the break signal.
#include <chrono>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "bridge/built_commands.hpp"
#include "runtime/session/safe_paste.hpp"
#include "runtime/session/keepalive.hpp"
#include "runtime/session/session_break.hpp"
#include "runtime/session/session_runtime.hpp"
#include "runtime/typing/pace.hpp"

namespace qv::app {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kEchoWait = 8s;
constexpr auto kEchoPoll = 15ms;

Status send_bytes(runtime::SessionRuntime& rt, const std::string& id, std::string_view bytes) {
    return rt.send_session_input(id, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string valid_utf8(std::span<const std::uint8_t> bytes) {
    // Invalid sequences become U+FFFD, so the echo text stays searchable.
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t c = bytes[i];
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= bytes.size();
        for (std::size_t k = 1; ok && k < n; ++k) ok = (bytes[i + k] & 0xC0) == 0x80;
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
        i += n;
    }
    return out;
}

Result<std::string> send_paced_command(runtime::SessionRuntime& rt, const CommandArgs& a) {
    const std::string id = a.text("id");
    auto protocol = rt.session_protocol(id);
    if (!protocol) return protocol.error();
    const std::string ending(runtime::session_line_ending(*protocol));
    const std::string text = runtime::with_session_line_endings(a.text("data"), ending);
    const auto pace = runtime::pace_options(*protocol, a.opt_integer("lineDelayMs"), a.opt_integer("charDelayMs"),
                                            a.opt_flag("waitForEcho").value_or(false));
    if (!runtime::needs_paced_send(text, pace)) return null_reply(send_bytes(rt, id, text));

    std::vector<std::string> lines;
    if (auto parts = runtime::multiline_parts(text)) {
        lines = std::move(*parts);
    } else {
        std::string one = text;
        while (!one.empty() && (one.back() == '\r' || one.back() == '\n')) one.pop_back();
        lines.push_back(std::move(one));
    }
    std::uint64_t cursor = 0;
    if (auto end = rt.session_output_end(id)) cursor = *end;
    std::string echo;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string bytes = line + ending;
        if (pace.char_delay_ms > 0) {
            for (char c : bytes) {
                if (auto st = send_bytes(rt, id, std::string_view(&c, 1)); !st) return st.error();
                std::this_thread::sleep_for(std::chrono::milliseconds(pace.char_delay_ms));
            }
        } else if (auto st = send_bytes(rt, id, bytes); !st) {
            return st.error();
        }
        if (pace.wait_for_echo && !line.empty()) {
            const auto until = Clock::now() + kEchoWait;
            for (;;) {
                if (auto r = rt.read_session_output(id, cursor)) {
                    cursor = r->cursor;
                    echo += valid_utf8(r->bytes);
                }
                if (echo.find(line) != std::string::npos) break;
                if (Clock::now() >= until)
                    return make_error(fmt::format("Timed out waiting for the device to echo \"{}\".", line));
                std::this_thread::sleep_for(kEchoPoll);
            }
        }
        if (i + 1 < lines.size() && pace.line_delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pace.line_delay_ms));
    }
    return std::string("null");
}

Result<std::string> safe_paste_command(runtime::SessionRuntime& rt, const CommandArgs& a) {
    runtime::SafePasteRequest request;
    request.text = a.text("text");
    request.options.line_delay_ms = a.opt_integer("lineDelayMs");
    request.options.char_delay_ms = a.opt_integer("charDelayMs");
    request.options.verify_echo = a.opt_flag("verifyEcho");
    request.options.wait_for_prompt = a.opt_flag("waitForPrompt");
    // A paste from the page is the person's own: no agent approval.
    request.needs_approval = false;
    auto report = runtime::run_safe_paste(rt, a.text("id"), std::move(request));
    if (!report) return report.error();
    return json::to_compact(*report);
}

Result<std::string> paste_control_command(runtime::SessionRuntime& rt, const CommandArgs& a) {
    auto action = runtime::parse_paste_action(a.text("action"));
    if (!action) return action.error();
    auto report = runtime::control_safe_paste(rt, a.text("id"), *action);
    if (!report) return report.error();
    return json::to_compact(*report);
}

Result<std::string> send_break_command(runtime::SessionRuntime& rt, const CommandArgs& a) {
    // Checked at full width first, so the text names the length as given.
    auto ms = runtime::break_duration_check(a.opt_integer("durationMs"));
    if (!ms) return ms.error();
    auto sent = runtime::send_session_break(rt, a.text("id"), static_cast<std::uint32_t>(*ms));
    if (!sent) return sent.error();
    return json_text_value(*sent);
}

}  // namespace

CommandOutcome run_typing_commands(const CommandContext& ctx, std::string_view name, const CommandArgs& a) {
    auto& rt = *ctx.state.runtime;
    if (name == "send_paced") return send_paced_command(rt, a);
    if (name == "safe_paste") return safe_paste_command(rt, a);
    if (name == "safe_paste_control") return paste_control_command(rt, a);
    if (name == "send_break") return send_break_command(rt, a);
    return std::nullopt;
}

}  // namespace qv::app
