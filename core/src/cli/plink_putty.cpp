// Finding one PuTTY saved session by name.
#include "cli/plink_putty.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "base/text.hpp"
#include "sources/import.hpp"
#include "base/json.hpp"
#include "platform/known_folders.hpp"

namespace qv::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoSession = "No PuTTY session named \"{}\". Found: {}.";
// PuTTY on Linux keeps its sessions as files in the home folder, where the
// Windows build uses the registry.
constexpr std::string_view kNoSessionHere =
    "No PuTTY session named \"{}\". On Linux, Quivenly reads ~/.putty/sessions. Elsewhere set "
    "QUIVENLY_PUTTY_SESSIONS to a PuTTY .reg export.";
constexpr std::string_view kCouldNotRead = "Could not read PuTTY sessions {}: {}";
// The section line the import names a session by.
constexpr std::string_view kSessionsKey = "HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\";

bool same_ascii_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// The same reader as `quivenly import --from putty`: a regedit export in
// UTF-16 reads as the same text as one in UTF-8.
Result<std::string> read_text(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return putty_folder_text(path);
    auto text = read_import_file(path);
    if (!text) return make_error(fmt::format(fmt::runtime(kCouldNotRead), path.string(), text.error().message));
    return text;
}

}  // namespace

Result<PuttySessionMatch> match_putty_session(std::string_view reg_text, std::string_view name) {
    auto imported = import_sessions("putty", reg_text);
    if (!imported) return imported.take_error();
    auto& sessions = imported->sessions;
    for (auto& s : sessions) {
        if (same_ascii_case(s.session.name, name)) return PuttySessionMatch{std::move(s.session), std::move(s.password)};
    }
    if (sessions.size() == 1 && (name.empty() || sessions.front().session.name == "session")) {
        return PuttySessionMatch{std::move(sessions.front().session), std::move(sessions.front().password)};
    }
    std::string found;
    for (const auto& s : sessions) {
        if (!found.empty()) found += ", ";
        found += s.session.name;
    }
    if (found.empty()) found = "none";
    return make_error(fmt::format(fmt::runtime(kNoSession), name, found));
}

std::string putty_escaped_name(std::string_view name) {
    std::string out;
    bool first = true;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool escape = c == ' ' || c == '\\' || c == '*' || c == '?' || c == '%' || c == ':' || c == '/' ||
                            c < ' ' || c > '~' || (c == '.' && first);
        if (escape) {
            out += fmt::format("%{:02X}", c);
        } else {
            out.push_back(ch);
        }
        first = false;
    }
    return out;
}

Result<PuttySessionMatch> find_putty_session(std::string_view name, const std::optional<fs::path>& folder) {
    if (const char* env = std::getenv("QUIVENLY_PUTTY_SESSIONS"); env != nullptr && json::is_valid_utf8(env)) {
        auto text = read_text(fs::path(env));
        if (!text) return text.take_error();
        return match_putty_session(*text, name);
    }
    fs::path dir;
    if (folder) {
        dir = *folder;
    } else {
        auto home = platform::home_folder();
        dir = fs::path(home ? *home : std::string(".")) / ".putty" / "sessions";
    }
    const std::string file = putty_escaped_name(name);
    const fs::path path = dir / file;
    std::error_code ec;
    Result<std::string> body = make_error(std::string());
    if (!file.empty() && fs::is_regular_file(path, ec)) body = read_import_file(path);
    if (!body) return make_error(fmt::format(fmt::runtime(kNoSessionHere), name));
    std::string text = "[" + std::string(kSessionsKey) + file + "]\n" + *body;
    return match_putty_session(text, name);
}

}  // namespace qv::cli
