// One device of a fleet run: the program's own `exec` run as a child for
// it (an argument list, never a shell), and the child's report turned into
// one device result with every password masked.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "cli/args.hpp"

namespace qv::cli {

struct FleetDevice {
    std::string host;
    std::uint16_t port = 22;
    std::string protocol = "ssh";
    std::string vendor;
    std::string user;
    std::string credential;
    std::string enable_env;
    std::vector<std::string> commands;
};

// What every device of the run shares.
struct FleetShared {
    std::string default_user;
    std::string timeout = "30";
    std::optional<std::string> line_delay;
    std::optional<std::string> prompt;
    std::optional<std::string> terminator;
    Args fleet_args;  // the fleet's own arguments; elevation options come from here
    std::string sudo_password;  // read once by the run with --sudo-password-stdin
};

struct FleetDeviceRun {
    std::string host;
    std::string output;
    std::string text;
    std::string error;
    std::string status;
    bool ok = false;
};

// The child's arguments after the program path: "exec", the connection,
// "--output json", the shared settings, elevation options and the commands.
std::vector<std::string> fleet_child_args(const FleetDevice& device, const FleetShared& shared);

// Every occurrence of `secret` replaced by "***"; an empty secret masks nothing.
std::string mask_with_stars(std::string_view text, std::string_view secret);

// The result of a device that did not run.
FleetDeviceRun fleet_device_outcome(std::string host, std::string error);

// The child's status and streams turned into the device's result. The
// secrets are masked (login, enable) or removed (sudo) from both streams.
FleetDeviceRun fleet_result_from_child(std::string host, int status, std::string_view out, std::string_view err,
                                       std::string_view password, std::string_view enable_password,
                                       std::string_view sudo_password);

// Runs the device blocking on the caller's thread.
FleetDeviceRun run_fleet_device(const FleetDevice& device, const FleetShared& shared);

// One object per result, members sorted: error, host, ok, output (parsed
// when it is JSON), status, text.
json::Value fleet_rows_json(const std::vector<FleetDeviceRun>& results);

}  // namespace qv::cli
