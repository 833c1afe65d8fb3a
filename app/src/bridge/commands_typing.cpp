// Paced sending, safe paste and its control, and the break signal.
#include <chrono>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "bridge/built_commands.hpp"
#include "runtime/session/echo_wait.hpp"
#include "runtime/session/safe_paste.hpp"
#include "runtime/session/keepalive.hpp"
#include "runtime/session/session_break.hpp"
#include "runtime/session/session_runtime.hpp"
#include "runtime/typing/pace.hpp"

namespace qv::app {

Result<std::string> send_paced_command(const CommandContext& ctx, const CommandArgs& a) {
    auto& rt = *ctx.state.runtime;
    const runtime::EchoPacing pacing{a.opt_integer("lineDelayMs"), a.opt_integer("charDelayMs"),
                                     a.opt_flag("waitForEcho").value_or(false)};
    return null_reply(runtime::wait_for_echo(rt, a.text("id"), a.text("data"), pacing));
}

Result<std::string> safe_paste_command(const CommandContext& ctx, const CommandArgs& a) {
    auto& rt = *ctx.state.runtime;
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

Result<std::string> paste_control_command(const CommandContext& ctx, const CommandArgs& a) {
    auto& rt = *ctx.state.runtime;
    auto action = runtime::parse_paste_action(a.text("action"));
    if (!action) return action.error();
    auto report = runtime::control_safe_paste(rt, a.text("id"), *action);
    if (!report) return report.error();
    return json::to_compact(*report);
}

Result<std::string> send_break_command(const CommandContext& ctx, const CommandArgs& a) {
    auto& rt = *ctx.state.runtime;
    // Checked at full width first, so the text names the length as given.
    auto ms = runtime::break_duration_check(a.opt_integer("durationMs"));
    if (!ms) return ms.error();
    auto sent = runtime::send_session_break(rt, a.text("id"), static_cast<std::uint32_t>(*ms));
    if (!sent) return sent.error();
    return json_text_value(*sent);
}

}  // namespace qv::app
