// Which device a serial path opened, so a reconnect reopens that device and
// never another program's terminal that took its name meanwhile.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

namespace qv::runtime {

struct SerialIdentity {
    dev_t rdev = 0;            // the device number of what was opened
    timespec node_ctime{};     // when its node was made (a pseudo-terminal's is new with each pty)
    bool pseudo_terminal = false;
    bool link = false;         // the path is a symbolic link
    ino_t link_ino = 0;        // and that link itself
    timespec link_ctime{};
};

// What `path` (opened as `fd`) is now.
SerialIdentity serial_identity(const std::string& path, int fd);

// Whether `now` is the device `before` was. A real line (a USB adapter
// plugged in again, a built-in port) is known by its device number. A
// pseudo-terminal never comes back: a node made anew under the same number
// belongs to whoever opened it, unless the link it is reached through was
// made anew as well (the program that serves the line started again).
bool same_serial_device(const SerialIdentity& before, const SerialIdentity& now);

}  // namespace qv::runtime
