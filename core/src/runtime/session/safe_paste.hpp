// Safe paste in a live session: one task per session sends a configuration
// line by line beside the session's run loop, checks each line, and pauses
// for a person's decision when a check fails.
#pragma once

#include <string>
#include <string_view>

#include "records/exec_records.hpp"
#include "base/result.hpp"
#include "runtime/session/safe_paste_plan.hpp"

namespace qv::runtime {

class SessionRuntime;

struct SafePasteRequest {
    std::string text;
    PasteOptions options;
    // Set by who asked (the local API and MCP always), never by a request body.
    bool needs_approval = false;
};

// Starts a paste and answers with its first report that is not "running"
// (paused, completed or aborted), or a text.
Result<SafePasteReport> run_safe_paste(SessionRuntime& rt, std::string_view id, SafePasteRequest request);
// Resume, skip the paused line, or abort; answers with the next report
// that is not "running".
Result<SafePasteReport> control_safe_paste(SessionRuntime& rt, std::string_view id, PasteAction action);
// The latest report of the session's paste.
Result<SafePasteReport> current_safe_paste_report(SessionRuntime& rt, std::string_view id);
// The dry run on a live session's protocol: nothing is sent.
Result<SafePasteReport> plan_session_safe_paste(SessionRuntime& rt, std::string_view id, std::string_view text,
                                                PasteOptions options);

}  // namespace qv::runtime
