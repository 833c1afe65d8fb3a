// Folder lookups from the environment.
#include "platform/dirs.hpp"

#include <cstdlib>

namespace qv::platform {

LogDir resolve_log_dir() {
    const char* env = std::getenv("QUIVENLY_LOG_DIR");
    if (env != nullptr && *env != '\0') return LogDir{env, true};
    return LogDir{};
}

}  // namespace qv::platform
