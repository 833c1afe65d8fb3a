// The child processes of a process, from /proc: for telling whether a
// server still serves a connection and for ending just that one.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>
#include <vector>

namespace qv::test {

inline std::vector<pid_t> child_pids(pid_t pid) {
    std::vector<pid_t> out;
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t c = 0;
    while (f >> c) out.push_back(c);
    return out;
}

// Every descendant, deepest first.
inline std::vector<pid_t> descendant_pids(pid_t pid) {
    std::vector<pid_t> out;
    for (pid_t c : child_pids(pid)) {
        auto below = descendant_pids(c);
        out.insert(out.end(), below.begin(), below.end());
        out.push_back(c);
    }
    return out;
}

}  // namespace qv::test
