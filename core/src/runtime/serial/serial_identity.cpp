// Telling the device a serial path opened from another that took its name.
#include "runtime/serial/serial_identity.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace qv::runtime {

namespace {

// Unix 98 pseudo-terminal followers use majors 136 to 143.
bool is_pty_major(dev_t rdev) { return major(rdev) >= 136 && major(rdev) <= 143; }

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

SerialIdentity serial_identity(const std::string& path, int fd) {
    SerialIdentity id;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        id.rdev = st.st_rdev;
        id.node_ctime = st.st_ctim;
        id.pseudo_terminal = S_ISCHR(st.st_mode) && is_pty_major(st.st_rdev);
    }
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        id.link = true;
        id.link_ino = lst.st_ino;
        id.link_ctime = lst.st_ctim;
    }
    return id;
}

bool same_serial_device(const SerialIdentity& before, const SerialIdentity& now) {
    if (!before.pseudo_terminal) return now.rdev == before.rdev;
    const bool very_same_pty = now.rdev == before.rdev && same_time(now.node_ctime, before.node_ctime);
    const bool link_made_anew = before.link && now.link &&
                                (now.link_ino != before.link_ino || !same_time(now.link_ctime, before.link_ctime));
    return very_same_pty || (now.pseudo_terminal && link_made_anew);
}

}  // namespace qv::runtime
