// One command on a second channel of a live SSH connection, collected with
// its exit code under a time limit; exit signals as shell-style exit codes.
// Runs on the thread that owns the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "records/check_result.hpp"

namespace qv::ssh {

class SshConnection;
class ForwardSet;

// How the check channel runs: with a terminal or without, and the port
// forwards of the connection, which keep being served while it waits.
struct CheckChannel {
    bool pty = false;
    std::string terminal_type = "xterm-256color";
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    ForwardSet* forwards = nullptr;
};

namespace check_texts {
std::string open_failed(std::string_view why);                             // "Could not open a check channel: {}"
std::string rejected(std::string_view command, std::string_view why);      // "The device rejected “{}”: {}"
}  // namespace check_texts

// 128 plus the signal number for HUP to TERM (the name without "SIG"); 1
// for any other name.
std::int32_t exit_code_for_signal(std::string_view name);

// Standard output and standard error go to one text in the order they
// arrive. The limit passing is no error: the output so far comes back, the
// exit code perhaps unknown. Nothing is ever typed into the command: its
// standard input ends as soon as it starts.
Result<CheckResult> run_ssh_session_check(SshConnection& connection, std::string_view command,
                                                   std::chrono::milliseconds limit, const CheckChannel& channel = {});

}  // namespace qv::ssh
