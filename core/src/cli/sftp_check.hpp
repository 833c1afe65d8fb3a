// Two commands that reach one host: `quivenly sftp put|get` copies one file
// over SFTP on a session opened for it, and `quivenly check HOST[:PORT]`
// tells whether a TCP port opens and, when not, why.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/args.hpp"

namespace qv::cli {

// 0 "copied"; 1 unreadable local file, failed open, transfer or write
// error; 2 usage, host or connection option errors.
int run_sftp_command(const Args& args);

// What check settles from its arguments before it connects.
struct CheckTarget {
    std::string host;
    std::uint16_t port = 22;
    std::chrono::seconds timeout{5};
};
CheckTarget check_target(const Args& args);

// 0 open; 1 the connection failed; 2 no host.
int run_check_command(const Args& args);

// {"error":…,"host":…,"ok":…,"port":…} on one line; `error` empty is null.
std::string check_result_json(const std::string& host, std::uint16_t port, bool ok, const std::string& error);

}  // namespace qv::cli
