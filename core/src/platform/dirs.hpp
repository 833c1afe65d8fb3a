// The per-user folders of a Linux desktop: where configuration and logs live.
//
// Folder names come from the caller (the brand record), so this layer knows
// nothing about records. Nothing here creates a folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// The names the brand gives its folders.
struct FolderNames {
    std::string config_dir_name;   // under $XDG_CONFIG_HOME
    std::string documents_folder;  // under the documents folder
    std::string logs_folder;       // inside documents_folder
};

// The value of an environment variable, absent when it is not set at all.
std::optional<std::string> env_value(const char* name);

// $HOME when set and not empty, else the account's home from the password
// database, else the current folder (a daemon with no home still needs
// somewhere to look).
std::filesystem::path home_dir();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path user_config_home();

// $XDG_DOCUMENTS_DIR when it is an absolute path, else XDG_DOCUMENTS_DIR from
// $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/..." or an absolute path), else
// ~/Documents.
std::filesystem::path user_documents_dir();

// QUIVENLY_CONFIG_DIR whenever it is present (even empty), else the default.
std::filesystem::path config_dir(const FolderNames& names);
std::filesystem::path default_config_dir(const FolderNames& names);

// The documents folder joined with the brand's documents and logs folders.
std::filesystem::path default_log_dir(const FolderNames& names);

// QUIVENLY_LOG_DIR when it is valid UTF-8 and not blank; the untrimmed value
// is what is used.
std::optional<std::filesystem::path> log_dir();

struct LogDir {
    std::filesystem::path path;
    bool from_env = false;
};
LogDir resolve_log_dir(const FolderNames& names);

// QUIVENLY_KNOWN_HOSTS when present and not empty, else "known_hosts.json"
// in the configuration folder.
std::filesystem::path known_hosts_path(const std::filesystem::path& config_folder);

// The window shell's own folder: $XDG_CONFIG_HOME joined with the bundle id.
std::filesystem::path app_config_dir(std::string_view bundle_id);

}  // namespace qv::platform
