// A process's threads by name, from /proc: for telling which threads a
// server or a pool has left running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <thread>

namespace qv::test {

// The threads of `pid` (0: this process) whose name is `name`.
inline int threads_named(const std::string& name, pid_t pid = 0) {
    const std::filesystem::path tasks =
        std::filesystem::path("/proc") / (pid == 0 ? std::string("self") : std::to_string(pid)) / "task";
    int n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line)) n += line == name;
    }
    return n;
}

// The count of threads named `name` once it is `want`, or what it is when
// `limit` has passed. A joined thread can stay listed in /proc for a moment
// after the join returns, so a count right after a join may be one high.
inline int threads_named_settled(const std::string& name, int want, pid_t pid = 0,
                                 std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int n = threads_named(name, pid);
    while (n != want && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = threads_named(name, pid);
    }
    return n;
}

// Every thread name of `pid` with its count ("qv-api-wait x24, ..."), for a
// failure message that shows what else was running.
inline std::string thread_names(pid_t pid = 0) {
    const std::filesystem::path tasks =
        std::filesystem::path("/proc") / (pid == 0 ? std::string("self") : std::to_string(pid)) / "task";
    std::map<std::string, int> counts;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line)) ++counts[line];
    }
    std::string out;
    for (const auto& [name, n] : counts) out += (out.empty() ? "" : ", ") + name + " x" + std::to_string(n);
    return out;
}

}  // namespace qv::test
