// The run loop of one live session: one thread that owns the connection and
// waits with poll() on the connection, its command channel, the process
// stop request and its own absolute deadlines together.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>
#include <memory>
#include <variant>

#include "records/connect_request.hpp"
#include "platform/serial.hpp"
#include "records/session_records.hpp"
#include "base/one_shot.hpp"
#include "base/wait_clock.hpp"
#include "runtime/session/session_output.hpp"
#include "runtime/session/session_task.hpp"

namespace qv::runtime {

// What the task reports to its opener, once.
using OpenOutcome = std::variant<SessionInfo, ConnectFailure>;

struct SessionLoopOptions {
    TraceSink trace;  // empty: trace lines go to the program log
    // The time of every timer the loop keeps (wake, keepalive, presence,
    // reconnect, break hold, typing); none: the machine's monotonic clock.
    // Tests give a ManualClock and advance it.
    const WaitClock* clock = nullptr;
    // Puts something in front of an opened serial port (tests record the
    // break condition there, which a pty cannot carry).
    std::function<std::unique_ptr<platform::SerialIo>(std::unique_ptr<platform::SerialIo>)> wrap_serial_port;
    // The wait before the first reconnect attempt; each later one doubles it,
    // up to 30 s. Tests make it small.
    std::chrono::milliseconds reconnect_first_delay{1000};
    // How long a reconnected link must stay up before it counts as usable: a
    // loss sooner than this goes on counting the attempts of the loss
    // before, so a device that takes each connection and drops it again
    // still meets reconnectMax.
    std::chrono::milliseconds reconnect_settle{10'000};
    // The open came from the local API or MCP (set by the opener).
    bool from_outside = false;
    // A command-line run ends when the device hangs up (after "exit", at the
    // end of piped lines): reopening the line would take the device's console
    // again behind the user's back. Such a run reconnects only when its
    // profile asks for it; the settings' default does not apply, and the
    // profile (and so its recent entry) keeps the user's own value.
    bool reconnect_only_when_asked = false;
    // A one-shot run (a command list, a backup, plink) never reconnects:
    // the first close ends it with its reason, whatever the profile says.
    bool one_shot = false;
};

// The wait before reconnect attempt `attempt` (1 for the first): `first`,
// doubled for each attempt after it, never above 30 s.
std::chrono::milliseconds reconnect_delay(std::chrono::milliseconds first, std::uint32_t attempt);

// The handshake between an opener and the task it started.
struct OpenHandshake {
    OneShotSender<OpenOutcome> result;
    // Set by an opener that stopped waiting: the connect steps give up, and
    // a task that got through anyway closes itself instead of living on.
    std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
};

// The task body. Runs on the calling thread until the session ends.
void session_run_loop(SessionTaskContext context, ConnectRequest profile, OpenHandshake open,
                      SessionLoopOptions options);

// The registry's SessionTask: each start() runs session_run_loop on a new
// thread of its own.
class RunLoopTask final : public SessionTask {
public:
    RunLoopTask(ConnectRequest profile, OpenHandshake open, SessionLoopOptions options)
        : profile_(std::move(profile)), open_(std::move(open)), options_(std::move(options)) {}
    void start(SessionTaskContext context) override;

private:
    ConnectRequest profile_;
    OpenHandshake open_;
    SessionLoopOptions options_;
};

// What a run loop does when its keepalive deadline is reached at `now`: send
// or not, and the next deadline (always after `now`). A keepalive held back
// by a prompt on screen or a busy loop is looked at again a second later; a
// sent one counts as activity. Times are values, so tests choose the clock.
struct KeepaliveStep {
    bool send = false;
    std::chrono::steady_clock::time_point next;
};
KeepaliveStep keepalive_step(std::chrono::steady_clock::time_point now,
                             std::chrono::steady_clock::time_point last_activity, std::chrono::seconds interval,
                             bool busy, std::string_view screen);

// The command a session check runs: presenceCommand, else by vendor
// ("auto" and Linux "uname -s", Junos its CLI form, other network vendors
// "show version"); none for "off".
std::optional<std::string> session_check_command(const ConnectRequest& profile);

}  // namespace qv::runtime
