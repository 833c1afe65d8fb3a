// `quivenly --bench-connect user@host[:port]`: how long one SSH connection
// takes until the device sends its first output, printed as
// "connect_prompt_ms N" (or "connect_failed_ms N").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args.hpp"

namespace qv::cli {

struct BenchTarget {
    std::string user;
    std::string host;
    std::uint16_t port = 22;
};

// "user@host", "user@host:port", "user@[addr]:port"; the user is everything
// before the last "@". None for anything else.
std::optional<BenchTarget> parse_bench_target(std::string_view text);

// 0 output arrived; 1 the open failed, the session ended or 30 s passed
// without output; 2 a missing or malformed target. Blocking.
int run_bench_connect(const Args& args);

}  // namespace qv::cli
