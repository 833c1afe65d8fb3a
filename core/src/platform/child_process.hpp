// Running a child program to its end and reading what it wrote: no shell and
// no search of PATH, standard input from /dev/null, standard output and
// standard error read in full, then the exit status. Blocks the caller.
#pragma once

#include <spawn.h>

#include <string>
#include <vector>

namespace qv::platform {

struct ChildRun {
    int spawn_error = 0;  // the errno of a pipe or spawn that failed; 0 when the child ran
    int status = -1;      // exit status, 128 + signal number
    std::string out;
    std::string err;

    bool started() const { return spawn_error == 0; }
};

// `program` run with `argv` (argv[0] included) and `environment` ("NAME=value"
// items); without one the child gets this process's environment.
ChildRun run_child(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>* environment = nullptr);

// The last file action of every child we start: every descriptor past the
// three standard streams is closed, so a child never holds a socket, log or
// lock of ours, whatever a library opened without close-on-exec.
void spawn_only_standard_streams(posix_spawn_file_actions_t& fa);

}  // namespace qv::platform
