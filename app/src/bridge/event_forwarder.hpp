// Runtime events to the page: one loop drains the runtime event channel and
// emits each event to every window as "quiven", runs of one session's
// terminal output merged into one event so a burst of small reads costs the
// page one call instead of hundreds.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "bridge/open_questions.hpp"
#include "bridge/page_port.hpp"
#include "bridge/window_commands.hpp"
#include "records/runtime_event.hpp"

namespace qv::app {

// The page event every runtime event travels as.
inline constexpr std::string_view kRuntimeEventName = "quiven";
// The paint-stage trace name of the emission step.
inline constexpr std::string_view kEmitStage = "forward-emit";

// The event to emit for `first`: unchanged unless it is "data"; then the
// "data" events of the same session queued right now are appended while the
// merged bytes are fewer than kDataMergeLimit (tested after each append).
// The first event that stops a merge goes into `held_back`. Undecodable
// base64 contributes no bytes.
RuntimeEvent coalesce_data_events(RuntimeEvent first, EventReceiver& receiver,
                                  std::optional<RuntimeEvent>& held_back);

struct ForwarderHooks {
    // Shows and focuses the main window before an approval prompt reaches it.
    std::function<void()> present_main_window;
    // When set, an approval prompt goes only to the window this names for
    // its session (shown and focused through `present_window` first), so it
    // comes up beside the session's own tab and nowhere else.
    std::function<std::string(const std::string& session_id)> prompt_window;
    std::function<void(const std::string& label)> present_window;
    // The paint-stage trace: stage, bytes, seq. Empty: the program log in
    // `log_dir`.
    std::function<void(std::string_view, std::size_t, std::uint64_t)> trace;
    std::filesystem::path log_dir;
    // When set, the questions sent keep a copy here until answered, for a
    // page that loads again.
    OpenQuestions* questions = nullptr;
};

// Runs until the channel closes (every sender gone); a held-back event is
// dropped with it. Emission failures are the sink's to ignore.
void forward_core_events(EventReceiver& receiver, PageEventSink& sink, const ForwarderHooks& hooks);

}  // namespace qv::app
