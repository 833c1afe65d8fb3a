// Connection options of the command line: the protocol choice, the target
// and login, the serial line, the saved-session lookup and the check for
// unknown options. Pure functions of the arguments, the environment and (for
// --session) the stored tree; nothing here touches the network, prints or
// exits. Every failure is a sentence the calling command prints.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/args.hpp"
#include "cli/option_table.hpp"  // find_unknown_option
#include "records/connect_request.hpp"
#include "base/result.hpp"
#include "records/session_tree.hpp"

namespace qv::cli {

// Unsigned decimal numbers: an optional "+" and ASCII digits that fit the
// width. Anything else (empty, a sign alone, "-", other characters,
// overflow) is none.
std::optional<std::uint16_t> parse_u16(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);

// The protocol: --protocol (any case), else serial when --serial, --device
// or --baud has a value or --host names a serial device, else ssh.
Result<Protocol> serial_target_options(const Args& args);

// A serial request from --serial/--device/--host and --baud/--port and the
// line settings.
Result<ConnectRequest> serial_options(const Args& args);
// --baud (or, with `port_is_baud`, --port) and the line settings, each only
// when given.
Status serial_line_options(const Args& args, ConnectRequest& r, bool port_is_baud);
// A saved serial session under the options: --serial/--device replaces the
// port, then --baud and the line settings (--port sets nothing on a serial
// line).
Status overlay_serial_options(const Args& args, ConnectRequest& r);

// Where a line for --password-stdin comes from; tests replace it.
using LineReader = std::function<std::optional<std::string>()>;
// One line of standard input (the kept copy of a pipe or file, else the
// process's standard input), echo off at a terminal.
std::optional<std::string> read_stdin_secret_line();

// A non-empty --password; else, with --password-stdin, the line read (always
// read when the flag is present) without its trailing CR and LF, if not
// empty; else a non-empty QUIVENLY_PASSWORD.
std::optional<std::string> password_option(const Args& args, const LineReader& read_line = read_stdin_secret_line);

// A target text split into host and port text: "[addr]:port", or the last
// ":" when the part before it is not empty and the part after it is digits
// only (possibly none). None when it does not split.
std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view text);

struct HostPort {
    std::string host;
    std::uint16_t port = 0;
};
// The split host (or the trimmed text); the port from `port_option` when it
// is a number, else the split port when it is one, else `default_port`.
HostPort resolve_host_port(std::string_view target, const std::optional<std::string>& port_option,
                           std::uint16_t default_port);

// One request from the options alone (serial, or ssh/telnet from --host).
Result<ConnectRequest> host_options(const Args& args, bool log_enabled,
                                    const LineReader& read_line = read_stdin_secret_line);

// The first saved session whose name equals `name` (same byte length, ASCII
// case folded): top level first, then each folder's sessions before its
// sub-folders, depth first.
std::optional<ConnectRequest> saved_session_request(const SessionTree& tree, std::string_view name);

// The default port of a protocol (22 ssh, 23 telnet, 0 serial).
std::uint16_t default_port(Protocol protocol);

}  // namespace qv::cli
