// Child programs: every one this program starts goes through here. No shell,
// every descriptor past the three standard streams closed in the child (so a
// child never holds a socket, log or lock of ours, whatever a library opened
// without close-on-exec), the rest as each caller asks.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::platform {

// Where a standard stream of the child goes.
enum class ChildStream {
    Inherit,  // ours, as it stands
    Null,     // /dev/null
    Pipe,     // a pipe whose reading end (close-on-exec) comes back to us
};

struct ChildOptions {
    ChildStream in = ChildStream::Null;  // Pipe is not offered for input
    ChildStream out = ChildStream::Pipe;
    ChildStream err = ChildStream::Pipe;
    bool search_path = false;  // look `program` up on PATH
    bool new_session = false;  // a session of its own, away from our terminal
    // Signals put back at their default in the child (ours may be ignored).
    std::vector<int> default_signals;
    bool empty_signal_mask = false;
    // "NAME=value" items; without them the child gets this process's environment.
    const std::vector<std::string>* environment = nullptr;
};

struct StartedChild {
    int pipe_error = 0;   // the errno of a pipe that could not be made
    int spawn_error = 0;  // the error of a start that failed
    pid_t pid = -1;
    int out_fd = -1;  // reading ends of the pipes asked for; the caller closes them
    int err_fd = -1;

    bool started() const { return pipe_error == 0 && spawn_error == 0; }
};

// `program` started with `argv` (argv[0] included).
StartedChild start_child(const std::string& program, const std::vector<std::string>& argv,
                         const ChildOptions& options);

// Waits for the child to end, across interruptions; false (errno set) when it
// cannot be waited for. `status` is the raw wait status.
bool wait_child(pid_t pid, int& status);

// A child nobody waits for: reaped on a thread of its own so no zombie stays behind.
void reap_in_background(pid_t pid);

// This process replaced by `program` (argv[0] included), no PATH search, its
// descriptors and signals as they stand. Returns only when that failed, with
// the errno.
int replace_process(const std::string& program, const std::vector<std::string>& argv);

struct ChildRun {
    int spawn_error = 0;  // the errno of a pipe or spawn that failed; 0 when the child ran
    int status = -1;      // exit status, 128 + signal number
    std::string out;
    std::string err;

    bool started() const { return spawn_error == 0; }
};

// A child program run to its end, blocking the caller: no search of PATH,
// standard input from /dev/null, standard output and standard error read in
// full, then the exit status.
ChildRun run_child(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>* environment = nullptr);

}  // namespace qv::platform
