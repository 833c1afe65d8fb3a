// The write-approval question asked on the console of a headless run.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qv::platform {

enum class ConsoleAnswer { Approve, Deny, TimedOut, NoTerminal };

// Asks on the controlling terminal whether an agent may type `command` into
// the session, waiting `wait` at most; blocks the calling thread. The answer
// is read from the terminal only, never from standard input. One question
// is shown at a time; waiting for an earlier one counts against `wait`.
ConsoleAnswer ask_console_approval(std::string_view session_id, std::string_view host, std::string_view command,
                                   std::chrono::nanoseconds wait);

// The text with control characters (C0, DEL, C1) and bytes that are not
// UTF-8 shown as escapes, so an agent's command cannot move the cursor or
// repaint the question a person reads.
std::string terminal_safe_text(std::string_view text);

}  // namespace qv::platform