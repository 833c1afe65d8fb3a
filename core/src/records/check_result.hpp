// The answer of a command run on a second channel of a live connection (the
// session checks of SSH, the remote command of any transport).
#pragma once

#include <cstdint>
#include <string>

namespace qv {

struct CheckResult {
    std::string output;  // UTF-8, invalid sequences replaced
    bool exit_known = false;
    std::int32_t exit_code = 0;
    // The same bytes by stream, for callers that keep them apart.
    std::string standard_output;
    std::string standard_error;
};

}  // namespace qv