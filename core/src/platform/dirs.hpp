// Where the program keeps its files on this machine.
#pragma once

#include <filesystem>

namespace qv::platform {

struct LogDir {
    std::filesystem::path path;  // empty: no program log
    bool from_env = false;
};

// The logs folder: QUIVENLY_LOG_DIR when set and not empty. Without it the
// path is empty for now, so nothing is written; the default folder joins
// here together with the configuration folder's rules.
LogDir resolve_log_dir();

}  // namespace qv::platform
