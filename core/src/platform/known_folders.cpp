// Home and documents folders from the environment and the password database.
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qv::platform {

std::optional<std::string> home_folder() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

std::optional<std::string> documents_folder() {
    if (const char* d = std::getenv("XDG_DOCUMENTS_DIR"); d && d[0] == '/') return std::string(d);
    auto home = home_folder();
    if (!home) return std::nullopt;
    std::string path = *home;
    if (path.empty() || path.back() != '/') path += '/';
    return path + "Documents";
}

}  // namespace qv::platform
