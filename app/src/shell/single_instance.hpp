// One running window per user: the first launch holds a lock file and
// listens on a Unix socket in a private folder; a later launch finds the
// lock taken, connects, asks the first to come forward and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace qv::shell {

enum class InstanceRole {
    Primary,    // this process is the window; later launches reach `on_second`
    Activated,  // another window of this user took the launch over
    Alone,      // the folder or socket is not usable; run without hand-over
};

// $XDG_RUNTIME_DIR/<identifier>; without XDG_RUNTIME_DIR, a folder of this
// user under /tmp.
std::filesystem::path instance_dir();

// Claims the folder. The folder is made 0700 and must belong to this user and
// be no symbolic link. The listener accepts only peers of the same user
// (SO_PEERCRED) and calls `on_second` on its own thread for each launch.
// `why` gets the reason for Alone.
InstanceRole claim_single_instance(const std::filesystem::path& dir, std::function<void()> on_second,
                                   std::string* why = nullptr);

}  // namespace qv::shell
