// The autostart entry: written whole, removed whole.
#include "shell/autostart.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "config/builtin_config.hpp"
#include "platform/atomic_file.hpp"

namespace qv::shell {

namespace {

// A desktop-entry Exec value: the path quoted, with the characters that the
// format gives meaning to escaped, so a path with spaces still runs.
std::string exec_value(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::filesystem::path XdgAutostart::default_file() {
    std::filesystem::path base;
    if (const char* v = std::getenv("XDG_CONFIG_HOME"); v != nullptr && *v == '/') {
        base = v;
    } else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
        base = std::filesystem::path(h) / ".config";
    } else {
        base = "/.config";
    }
    return base / "autostart" / (std::string(appcfg::kIdentifier) + ".desktop");
}

std::filesystem::path XdgAutostart::own_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "quivenly";
    // The window runs as quivenly-window; a login starts quivenly beside it.
    const auto launcher = p.parent_path() / "quivenly";
    return std::filesystem::exists(launcher, ec) ? launcher : p;
}

std::string XdgAutostart::entry_text(const std::filesystem::path& executable) {
    return "[Desktop Entry]\nType=Application\nName=Quivenly\nComment=Terminal client for network engineers\nExec=" +
           exec_value(executable.string()) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::optional<bool> XdgAutostart::is_enabled() {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) {
        if (ec) return std::nullopt;
        return false;
    }
    std::ifstream in(file_);
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true") return false;
    }
    return true;
}

std::optional<std::string> XdgAutostart::enable() {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) return ec.message();
    auto st = platform::write_file_atomic(file_, entry_text(exe_), 0644);
    if (!st) return st.error().message;
    return std::nullopt;
}

std::optional<std::string> XdgAutostart::disable() {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

}  // namespace qv::shell
