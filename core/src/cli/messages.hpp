// Every sentence the command line's front door prints, in one place.
#pragma once

#include <string_view>

namespace qv::cli {

namespace msg {

inline constexpr std::string_view kWindowNotBuilt =
    "The Quivenly window is not in this build. Run quivenly --help for the command line.";
inline constexpr std::string_view kRunnerFailed = "Could not start the command runner.";
// "quivenly {} is not available in this build yet."
inline constexpr std::string_view kNotAvailable = "quivenly {} is not available in this build yet.";
inline constexpr std::string_view kUnknownOptionHeadless = "Unknown option {}.\nRun quivenly --help.";
inline constexpr std::string_view kPortNeedsNumber =
    "`--port` needs a number. Example: quivenly --headless --port 47321";
inline constexpr std::string_view kNotAPort = "\"{}\" is not a port. Example: quivenly --headless --port 47321";
inline constexpr std::string_view kUnexpectedHeadless =
    "Unexpected argument \"{}\".\nUsage: quivenly --headless [--port N] [--json] [--verbose] [--allow-write]";
inline constexpr std::string_view kTokenNotSaved =
    "Could not save the API token ({}). It is printed below and applies to this process.";
inline constexpr std::string_view kCouldNotListen = "Could not listen on 127.0.0.1:{} ({}).";
inline constexpr std::string_view kHeadlessBanner = "{} {} headless";
inline constexpr std::string_view kBannerConfig = "Config {}";
inline constexpr std::string_view kBannerTokenSource = "API token source: {}";
inline constexpr std::string_view kBannerCheckbox = "Settings API checkbox: {}. This process listens either way.";
inline constexpr std::string_view kBannerMcp = "MCP: run `quivenly mcp`. It speaks stdio and calls 127.0.0.1:{}.";
inline constexpr std::string_view kBannerSignals = "SIGINT and SIGTERM close open sessions and exit.";
inline constexpr std::string_view kListening = "Quivenly API listening on 127.0.0.1:{}";
inline constexpr std::string_view kApiTokenLine = "API token: {}";
inline constexpr std::string_view kHeadlessStopped = "Quivenly stopped.";
inline constexpr std::string_view kHeadlessStoppedCount = "Quivenly stopped. Closed {} session(s).";
inline constexpr std::string_view kTokenFromEnv = "QUIVENLY_API_TOKEN";
inline constexpr std::string_view kTokenFromSettings = "settings";
inline constexpr std::string_view kTokenGenerated = "generated and saved in this config directory";
inline constexpr std::string_view kUnknownOptionFirst = "Unknown option \"{}\".\n";
inline constexpr std::string_view kUnknownOptionEarly = "Unknown option {}.";
inline constexpr std::string_view kMcpAllowWrite =
    "--allow-write on quivenly mcp does not approve writes. A person approves each change in the Quivenly "
    "window, or starts the window or quivenly headless with --allow-write.";

inline constexpr std::string_view kUnknownCommandSuggest = "Unknown command \"{}\".\nDid you mean {}?\nExample: {}";
inline constexpr std::string_view kUnknownCommand = "Unknown command \"{}\".\nRun quivenly --help.";
inline constexpr std::string_view kCompletionsUsage = "Usage: quivenly completions bash|zsh|powershell";

inline constexpr std::string_view kUpdateOff =
    "Update check is off. Set QUIVENLY_UPDATE_CHECK=1 to ask GitHub. Nothing is installed.";
inline constexpr std::string_view kUpdateReadFailed = "Could not read the release list: {}";
inline constexpr std::string_view kUpdateNotJson = "The release list was not JSON.";
inline constexpr std::string_view kUpdateNoTag = "The release list had no tag.";
inline constexpr std::string_view kUpdateAvailable = "Quivenly {} is available. This copy is {}. Nothing was installed.";
inline constexpr std::string_view kUpdateNewest = "Quivenly {} is the newest listed release. Nothing was installed.";

}  // namespace msg

namespace hint {

inline constexpr std::string_view kRefused =
    "Check the host and port, and that the service is listening. `quivenly check HOST` tests reachability.";
inline constexpr std::string_view kSerialTimeout = "Check the baud rate, the cable, and that this is the console port.";
inline constexpr std::string_view kTimeout = "Check the route and firewall. `quivenly check HOST` tests reachability.";
inline constexpr std::string_view kNoRoute =
    "Check the address and the route to 192.0.2.0/24-style destinations you meant to use.";
inline constexpr std::string_view kHostKeyChanged =
    "Compare the new fingerprint out of band. --trust-host-key does not accept a changed key.";
inline constexpr std::string_view kAuthFailed =
    "Check the user and QUIVENLY_CRED_<NAME>. A rejected password is not sent again.";
inline constexpr std::string_view kSerialPermission = "Add your user to the dialout group, then log out and back in.";
inline constexpr std::string_view kCredentialNotSet =
    "Set QUIVENLY_CRED_<NAME> or run `quivenly credential set NAME`. Do not put the password in the inventory.";

}  // namespace hint

}  // namespace qv::cli
