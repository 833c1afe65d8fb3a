// The sentences the session registry, its prompts and approvals show a person.
#pragma once

#include <string_view>

#include "ssh/sign_in_prompts.hpp"  // kSignInPromptClosed, kConnectionStoppedWaiting

namespace qv::runtime::texts {

inline constexpr std::string_view kSessionNotOpen = "That session is not open.";
inline constexpr std::string_view kSessionClosed = "That session has already closed.";
inline constexpr std::string_view kSftpSessionClosed = "The session closed before SFTP finished.";
inline constexpr std::string_view kBreakSent = "Break sent.";
inline constexpr std::string_view kBreakSessionClosed = "The session closed before the break finished.";
inline constexpr std::string_view kDisconnected = "Disconnected.";

inline constexpr std::string_view kApprovalClosed = "That approval request has already closed.";
inline constexpr std::string_view kAgentStoppedWaiting = "The agent request stopped waiting.";
inline constexpr std::string_view kAgentLineTooLong = "The agent line is too long. Nothing was sent.";

inline constexpr std::string_view kApprovalDenied = "A person denied it, or nobody was there to approve it.";
inline constexpr std::string_view kApprovalTimedOut = "Nobody approved it before the wait ended.";
inline constexpr std::string_view kApprovalNoTerminal = "There is no terminal to ask for approval.";
inline constexpr std::string_view kApprovalQueueFull =
    "64 writes are already waiting for approval, so nobody was asked. Send it again once they are answered.";


}  // namespace qv::runtime::texts
