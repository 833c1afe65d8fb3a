// The per-user folders of a Linux desktop.
#include "platform/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/json.hpp"

namespace qv::platform {

namespace fs = std::filesystem;

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

fs::path home_dir() {
    if (auto h = env_value("HOME"); h && !h->empty()) return fs::path(*h);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return fs::path(found->pw_dir);
    }
    return fs::path(".");
}

fs::path user_config_home() {
    // The XDG rules ignore a relative value.
    if (auto x = env_value("XDG_CONFIG_HOME"); x && !x->empty() && (*x)[0] == '/') return fs::path(*x);
    return home_dir() / ".config";
}

namespace {

// One `XDG_DOCUMENTS_DIR="..."` line of user-dirs.dirs, or nothing. The file
// is shell syntax restricted to "$HOME/rest" or "/absolute" in double quotes.
std::optional<fs::path> documents_from_user_dirs(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    static constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    std::string line;
    std::optional<fs::path> found;
    while (std::getline(in, line)) {
        std::string_view l(line);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        if (l.substr(0, kKey.size()) != kKey) continue;
        l.remove_prefix(kKey.size());
        if (l.empty() || l.front() != '"') continue;
        l.remove_prefix(1);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (l[i] == '\\' && i + 1 < l.size()) {
                value += l[++i];
            } else if (l[i] == '"') {
                closed = true;
                break;
            } else {
                value += l[i];
            }
        }
        if (!closed) continue;
        static constexpr std::string_view kHome = "$HOME";
        if (value.compare(0, kHome.size(), kHome) == 0 &&
            (value.size() == kHome.size() || value[kHome.size()] == '/')) {
            std::string rest = value.substr(kHome.size());
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            found = rest.empty() ? home_dir() : home_dir() / rest;
        } else if (!value.empty() && value.front() == '/') {
            found = fs::path(value);
        }
        // A later line wins, as when the shell sources the file.
    }
    return found;
}

}  // namespace

fs::path user_documents_dir() {
    // Some sessions export the user-dirs values; an absolute one wins.
    if (auto e = env_value("XDG_DOCUMENTS_DIR"); e && !e->empty() && (*e)[0] == '/') return fs::path(*e);
    if (auto d = documents_from_user_dirs(user_config_home() / "user-dirs.dirs")) return *d;
    return home_dir() / "Documents";
}

fs::path default_config_dir(const FolderNames& names) { return user_config_home() / names.config_dir_name; }

fs::path config_dir(const FolderNames& names) {
    if (auto v = env_value("QUIVENLY_CONFIG_DIR")) return fs::path(*v);
    return default_config_dir(names);
}

fs::path default_log_dir(const FolderNames& names) {
    return user_documents_dir() / names.documents_folder / names.logs_folder;
}

std::optional<fs::path> log_dir() {
    auto v = env_value("QUIVENLY_LOG_DIR");
    if (!v || !json::is_valid_utf8(*v)) return std::nullopt;
    if (v->find_first_not_of(" \t\r\n\v\f") == std::string::npos) return std::nullopt;
    return fs::path(*v);
}

LogDir resolve_log_dir(const FolderNames& names) {
    if (auto d = log_dir()) return {*d, true};
    return {default_log_dir(names), false};
}

fs::path known_hosts_path(const fs::path& config_folder) {
    if (auto v = env_value("QUIVENLY_KNOWN_HOSTS"); v && !v->empty()) return fs::path(*v);
    return config_folder / "known_hosts.json";
}

fs::path app_config_dir(std::string_view bundle_id) { return user_config_home() / std::string(bundle_id); }

}  // namespace qv::platform
