// The user's well-known folders on this system.
#pragma once

#include <optional>
#include <string>

namespace qv::platform {

// The user's home folder: $HOME, else the password database entry; none when
// neither gives one.
std::optional<std::string> home_folder();

// The user's documents folder as user_documents_dir() (platform/dirs.hpp)
// finds it; none without a home folder.
std::optional<std::string> documents_folder();

}  // namespace qv::platform
