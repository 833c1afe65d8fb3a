// Home and documents folders from the environment and the password database.
#include "platform/known_folders.hpp"

#include "platform/dirs.hpp"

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
    // One answer for the whole program: the store's folders use the same
    // lookup ($XDG_DOCUMENTS_DIR, user-dirs.dirs, ~/Documents).
    if (!home_folder() && !std::getenv("XDG_DOCUMENTS_DIR")) return std::nullopt;
    return user_documents_dir().string();
}

}  // namespace qv::platform
