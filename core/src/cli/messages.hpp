// Every sentence the command line's front door prints, in one place.
#pragma once

#include <string_view>

namespace qv::cli {

namespace msg {

inline constexpr std::string_view kNoWindowFace =
    "This program was started without its window face. Run quivenly --help for the command line.";
inline constexpr std::string_view kRunnerFailed = "Could not start the command runner.";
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

namespace qv::cli::msg {

// Connection and tuning options.
inline constexpr std::string_view kUnknownProtocol = "Unknown protocol \"{}\". Use ssh, telnet, or serial.";
inline constexpr std::string_view kAddHost = "Add --host or --session.";
inline constexpr std::string_view kSerialPortRequired =
    "Serial port is required. Example: quivenly exec --protocol serial --host COM5 --baud 9600\n"
    "connect accepts the same --serial, --device, and --host options.\n"
    "On Linux: quivenly exec --protocol serial --serial /dev/ttyUSB0 --baud 9600\n"
    "List ports with: quivenly ports";
inline constexpr std::string_view kBaudNotNumber =
    "Baud rate \"{}\" is not a number. Use a rate from 1 to 12000000, for example --baud 9600.";
inline constexpr std::string_view kBaudRange = "Baud rate must be between 1 and 12000000.";
inline constexpr std::string_view kEnableSecretNotSet = "Enable secret {} is not set.";
inline constexpr std::string_view kNeedsValue = "{} needs a value.";
inline constexpr std::string_view kForwardShape = "A {} forward looks like 127.0.0.1:8080:192.0.2.10:80.";
inline constexpr std::string_view kNotAPortValue = "\"{}\" is not a port.";
inline constexpr std::string_view kNotMilliseconds = "{} must be a number of milliseconds.";
inline constexpr std::string_view kSudoTimeout = "--sudo-timeout {} is not a number of seconds.";
inline constexpr std::string_view kSudoEnvNotSet = "--sudo-password-env {} is not set.";
inline constexpr std::string_view kCredentialNotSet = "Credential {} is not set.";

}  // namespace qv::cli::msg

namespace qv::cli::msg {

// connect and run.
inline constexpr std::string_view kNoSavedSession = "No saved session named \"{}\". Use the name shown in the sidebar.";
inline constexpr std::string_view kConnectAddHost =
    "Add --host or --session. Example: quivenly connect --host 192.0.2.10 --user admin --password plover";
inline constexpr std::string_view kUnknownOption = "Unknown option {}.";
inline constexpr std::string_view kConnectDryRun = "--dry-run is for exec and fleet. It does not apply to connect.";
inline constexpr std::string_view kCheckTarget = "Check the host, port, and credentials, then try again.";
inline constexpr std::string_view kSerialAtLogin =
    "The serial console is at {}. No credential was sent. Pass --user and --password, or run connect in a terminal "
    "so you can type it. The password is not stored or logged.";
inline constexpr std::string_view kSerialPromptTimeout = "Timed out waiting for the serial prompt.";
inline constexpr std::string_view kPromptTimeout = "Timed out waiting for the prompt.";
inline constexpr std::string_view kExpectTimeout = "Timed out waiting for \"{}\".";
inline constexpr std::string_view kOutputStopped = "The command output stopped before the next prompt.";
inline constexpr std::string_view kInputNotSent =
    "{} bytes of the input were never sent: the device stopped reading. Nothing after them reached it.";

}  // namespace qv::cli::msg

namespace qv::cli::msg {

// exec preparation and expect files.
inline constexpr std::string_view kCouldNotRead = "Could not read {}: {}";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kExpectEmpty = "The expect file is empty.";
inline constexpr std::string_view kExpectPassword = "An expect file must not contain a password.";
inline constexpr std::string_view kExpectBadLine = "Could not read expect line \"{}\".";
inline constexpr std::string_view kExpectRuleStart = "An expect rule must start with '- command:'.";
inline constexpr std::string_view kExpectNoRules = "The expect file has no rules.";
inline constexpr std::string_view kExpectUnknownField = "Unknown expect field \"{}\".";
inline constexpr std::string_view kExpectNeedsCommand = "An expect rule needs a command.";
inline constexpr std::string_view kExpectNeedsPattern = "\"{}\" needs expect_match or expect_no_match.";
inline constexpr std::string_view kExecNothing =
    "Give a command, --file, or pipe commands on stdin.\n"
    "Example: quivenly exec --host 192.0.2.10 --trust-host-key --cmd 'show version'";
// A command on an SSH exec channel still running when the wait ran out; the
// output so far was printed.
inline constexpr std::string_view kCommandStillRunning =
    "The command was still running after {} s, so its exit status is unknown. Pass --timeout with more seconds "
    "to wait for it.";
// The same when the connection ended first.
inline constexpr std::string_view kCommandCutOff =
    "The connection closed before the command finished, so its exit status is unknown.";

// The registry key of the original names PuTTY's host-key store; on Linux
// PuTTY keeps it in a file under the home folder.
inline constexpr std::string_view kImportPuttyNote =
    "PuTTY stores host keys in ~/.putty/sshhostkeys, not in a file Quivenly can share across accounts. On Windows, "
    "Quivenly can read that key when you pass --import-putty. Copy the result into the file from --known-hosts or "
    "QUIVENLY_KNOWN_HOSTS so a service account does not depend on a user registry.";

}  // namespace qv::cli::msg
