// SessionCommand: what callers send a live session's task over its channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/channel.hpp"
#include "runtime/session/keepalive.hpp"
#include "base/one_shot.hpp"
#include "records/check_result.hpp"
#include "runtime/typing/pacer.hpp"

namespace qv::runtime {

// A reply to a command that answers: the text for a person, or the error.
using CommandReply = OneShotSender<Result<std::string>>;

// What an SFTP command asks for; the SSH layer gives the fields their use.
struct SftpTransfer {
    std::string direction;  // "put" or "get"
    std::string local_path;
    std::string remote_path;
    // No local file: a put sends `data`, a get answers with the bytes.
    bool in_memory = false;
    std::string data;
};

namespace cmd {

struct Input { std::vector<std::uint8_t> bytes; };                       // 0
struct Resize { std::uint16_t cols = 0; std::uint16_t rows = 0; };      // 1
struct SetLogging { std::string path; bool enabled = false; };          // 2
struct TimedProbe {                                                     // 3
    std::vector<std::uint8_t> command;
    std::chrono::nanoseconds timeout{0};
    CommandReply reply;
};
struct SudoProbe {                                                      // 4
    std::string command;
    std::chrono::nanoseconds first_timeout{0};
    CommandReply reply;
    // Filled before the reply when set: the output with the exit status.
    std::shared_ptr<CheckResult> result;
    bool pty = false;  // the command gets a terminal of its own
};
struct ExecSetup { std::vector<std::uint8_t> bytes; };                  // 5
struct Sftp { SftpTransfer transfer; CommandReply reply; };             // 6
struct Break { std::uint32_t duration_ms = 0; CommandReply reply; };    // 7
struct KeepaliveNow { KeepaliveAction action; };                        // 8, sent by the task's own helpers
struct ExecActive { bool active = false; };                             // 9
struct Note { std::string text; };                                      // 10
struct StopCapture {};                                                  // 11
struct ReconnectNow {};                                                 // 12
struct CancelReconnect {};                                              // 13
struct Close {};                                                        // 14
// The window's page has written the session's output through chunk `seq`
// into its terminal. From the first one on, the loop stops reading the
// connection while the page is a ring's worth behind.
struct PageWrote { std::uint64_t seq = 0; };                            // 15

}  // namespace cmd

using SessionCommand =
    std::variant<cmd::Input, cmd::Resize, cmd::SetLogging, cmd::TimedProbe, cmd::SudoProbe,
                 cmd::ExecSetup, cmd::Sftp, cmd::Break, cmd::KeepaliveNow, cmd::ExecActive, cmd::Note,
                 cmd::StopCapture, cmd::ReconnectNow, cmd::CancelReconnect, cmd::Close, cmd::PageWrote>;

using CommandSender = Sender<SessionCommand>;
using CommandReceiver = Receiver<SessionCommand>;

}  // namespace qv::runtime
