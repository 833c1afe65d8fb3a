// Write classification of command lines, per device family.
//
// The rules are deliberately one-sided: when a line could be read either
// way it is judged as changing the device, because the cost of a wrong
// "read-only" is an unapproved change on a production router.
#include "exec/command_class.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "exec/device_text.hpp"
#include "exec/vendor_profiles.hpp"

namespace qv::exec {

namespace {

using Words = std::span<const std::string_view>;

constexpr std::array<std::string_view, 45> kGenericChange = {
    "configure", "conf",     "config",     "write",   "copy",          "reload",        "erase",   "delete",
    "format",    "commit",   "rollback",   "install", "upgrade",       "clear",         "debug",   "undebug",
    "no",        "default",  "archive",    "crypto",  "tclsh",         "guestshell",    "python",  "bash",
    "reset",     "restart",  "shutdown",   "hostname", "username",     "interface",     "vlan",    "router",
    "line",      "boot",     "request",    "save",    "reboot",        "power",         "license", "clock",
    "calendar",  "send",     "test",       "enable secret", "enable password"};
constexpr std::array<std::string_view, 21> kGenericRead = {
    "show", "display", "ping",           "traceroute",     "tracert",        "trace", "dir",
    "more", "where",   "who",            "help",           "?",              "verify", "terminal length",
    "terminal width",  "terminal pager", "end",            "exit",           "quit",  "logout", "get"};
constexpr std::array<std::string_view, 6> kVyosRead = {"show", "ping", "traceroute", "run", "exit", "quit"};
constexpr std::array<std::string_view, 9> kVyosChange = {"set",       "delete", "commit", "save",    "configure",
                                                         "discard",   "load",   "reboot", "poweroff"};
constexpr std::array<std::string_view, 7> kJunosRead = {"show", "ping", "traceroute", "monitor",
                                                        "help", "exit", "quit"};
constexpr std::array<std::string_view, 19> kJunosChange = {
    "configure", "edit",   "commit",   "rollback", "load",   "save",   "delete", "set",  "deactivate", "activate",
    "annotate",  "insert", "rename",   "copy",     "restart", "clear", "op",     "start", "request"};
constexpr std::array<std::string_view, 9> kNokiaRead = {"show", "ping",   "traceroute", "info", "pwc",
                                                        "environment", "exit", "logout", "back"};
constexpr std::array<std::string_view, 8> kNokiaChange = {"configure", "commit", "discard", "delete",
                                                          "candidate", "admin",  "bof",     "save"};
constexpr std::array<std::string_view, 6> kPanosRead = {"show", "less", "ping", "traceroute", "exit", "quit"};
constexpr std::array<std::string_view, 7> kPanosChange = {"configure", "commit", "load",   "save",
                                                          "delete",    "set",    "request"};
constexpr std::array<std::string_view, 5> kFortinetRead = {"get", "show", "diagnose", "exit", "end"};
constexpr std::array<std::string_view, 7> kFortinetChange = {"config", "edit",  "set",    "unset",
                                                             "delete", "purge", "execute"};
constexpr std::array<std::string_view, 8> kHuaweiChange = {"system-view", "sys",    "save",   "reboot",
                                                           "reset",       "undo",   "delete", "interface"};
constexpr std::array<std::string_view, 16> kLinuxRead = {
    "ping", "traceroute", "tracepath", "ip addr", "ip address", "ip route", "ip link", "ss",
    "netstat", "uname",   "uptime",    "hostname", "who",       "w",        "id",      "date"};
constexpr std::array<std::string_view, 9> kMikrotikChange = {"set",     "add",   "remove", "enable", "disable",
                                                             "reboot",  "reset", "import", "unset"};
constexpr std::array<std::string_view, 6> kMikrotikRead = {"print", "export", "ping", "traceroute", "monitor", "get"};

// Paging and mode commands every family may send unasked.
constexpr std::array<std::string_view, 17> kHarmlessExact = {
    "no page",          "set cli",           "do show",           "do ping",
    "terminal pager 0", "terminal width 0",  "terminal length 0", "set cli pager off",
    "disable clipaging", "terminal more off", "terminal width 511", "environment no more",
    "screen-length disable", "terminal more disable", "set cli screen-length 0",
    "environment pager false", "screen-length 0 temporary"};

bool starts_with_word(std::string_view s, std::string_view w) {
    return s == w || (s.size() > w.size() && s.substr(0, w.size()) == w && s[w.size()] == ' ');
}

bool harmless(std::string_view part) {
    if (part.empty() || part == "!" || part == ";") return true;
    for (auto h : kHarmlessExact)
        if (part == h) return true;
    if (part.size() < 8) return false;
    if (starts_with(part, "set cli ")) return true;
    for (std::string_view w : {"execute ping", "execute traceroute", "do traceroute", "do display", "file show",
                               "file list", "request support information"})
        if (starts_with_word(part, w)) return true;
    return starts_with(part, "admin display") || starts_with(part, "do show ") || starts_with(part, "do ping ");
}

// Output redirections that write a file on the device, on every family:
// "| save", "| tee" and the like, ">>", and any ">" outside quotes.
bool writes_a_file(std::string_view line) {
    if (contains(line, " redirect") || contains(line, ">>")) return true;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '>') {
            return true;
        } else if (c == '|') {
            std::string_view rest = line.substr(i + 1);
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            for (std::string_view w : {"append", "save", "file", "redirect", "tee"}) {
                if (rest.substr(0, w.size()) != w) continue;
                if (rest.size() == w.size()) return true;
                const char after = rest[w.size()];
                if (!((after >= 'a' && after <= 'z') || (after >= '0' && after <= '9') || after == '-' ||
                      after == '_'))
                    return true;
            }
        }
    }
    return false;
}

// Shell constructs that run or write something whatever the command is.
bool has_shell_side_effect(std::string_view part) {
    for (std::string_view s : {"`", "$(", "<(", ">(", ">", "<"})
        if (contains(part, s)) return true;
    return false;
}

std::vector<std::string> split_at(std::string_view line, std::string_view sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = line.find(sep, start);
        out.emplace_back(trim(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
        if (at == std::string_view::npos) break;
        start = at + sep.size();
    }
    return out;
}

// The shell's command separators (; && || | &) outside quotes; a backslash
// outside single quotes keeps the next character.
std::vector<std::string> split_shell(std::string_view line) {
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;
    const auto flush = [&] {
        out.emplace_back(trim(cur));
        cur.clear();
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '\'') {
            cur.push_back(c);
            if (c == '\'') quote = 0;
            continue;
        }
        if (c == '\\' && i + 1 < line.size()) {
            cur.push_back(c);
            cur.push_back(line[++i]);
            continue;
        }
        if (quote == '"') {
            cur.push_back(c);
            if (c == '"') quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            cur.push_back(c);
        } else if (c == ';' || c == '|' || c == '&') {
            if ((c == '|' || c == '&') && i + 1 < line.size() && line[i + 1] == c) ++i;  // || and &&
            flush();
        } else {
            cur.push_back(c);
        }
    }
    flush();
    return out;
}

struct Family {
    std::string_view name;
    bool nxos = false;
};

Family family_of_profile(const VendorProfile* p) {
    if (!p) return {"generic"};
    const std::string_view n = p->name;
    if (n == "junos" || n == "vyos" || n == "panos" || n == "linux" || n == "baytech" || n == "mikrotik" ||
        n == "fortinet" || n == "tl1" || n == "huawei")
        return {n};
    if (n == "nokia" || n == "srlinux") return {"nokia"};
    if (n == "comware") return {"huawei"};
    return {"ios", n == "nxos"};
}

// Agents send line after line to a handful of sessions, so the vendors
// asked about recently are almost always the next ones too.
Family resolve_family(std::string_view vendor) {
    struct Entry {
        std::string vendor;
        Family family;
    };
    thread_local std::array<Entry, 16> recent;
    thread_local std::size_t used = 0, next = 0;
    for (std::size_t i = 0; i < used; ++i)
        if (recent[i].vendor == vendor) return recent[i].family;
    Entry& e = recent[next];
    e.vendor.assign(vendor);
    e.family = family_of_profile(vendor_profile(vendor));
    next = (next + 1) % recent.size();
    used = std::min(used + 1, recent.size());
    return e.family;
}

bool is_splitting_family(std::string_view f) {
    return f == "vyos" || f == "junos" || f == "linux" || f == "generic" || f == "mikrotik";
}

CommandClass generic_command(std::string_view p) {
    if (matches_command_word(p, kGenericChange)) return CommandClass::ChangesDevice;
    if (p == "enable" || p == "disable") return CommandClass::ReadOnly;
    if (starts_with(p, "enable ")) {
        std::string_view level = p.substr(7);
        if (!level.empty() && level.find_first_not_of("0123456789") == std::string_view::npos)
            return CommandClass::ReadOnly;
    }
    if (matches_command_word(p, kGenericRead)) return CommandClass::ReadOnly;
    return CommandClass::Unknown;
}

CommandClass read_then_change(std::string_view p, Words read, Words change) {
    if (matches_command_word(p, read)) return CommandClass::ReadOnly;
    if (matches_command_word(p, change)) return CommandClass::ChangesDevice;
    return CommandClass::Unknown;
}

bool in(std::string_view w, std::initializer_list<std::string_view> list) {
    for (auto x : list)
        if (w == x) return true;
    return false;
}

// `ip addr|route|link` with nothing, or options and then show/list/get.
bool ip_reads(std::span<const std::string_view> rest) {
    std::size_t i = 0;
    while (i < rest.size() && !rest[i].empty() && rest[i].front() == '-') ++i;
    return i == rest.size() || in(rest[i], {"show", "list", "get"});
}

bool hostname_reads(std::span<const std::string_view> rest) {
    for (auto w : rest)
        if (!in(w, {"-a", "--alias", "--all-fqdns", "-d", "--domain", "-f", "--fqdn", "--long", "-i",
                    "--ip-address", "--all-ip-addresses", "-s", "--short", "-y", "--yp", "--nis", "-v", "--version",
                    "-h", "--help"}))
            return false;
    return true;
}

bool date_reads(std::span<const std::string_view> rest) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto w = rest[i];
        if (!w.empty() && w.front() == '+') continue;  // an output format
        if (in(w, {"-u", "--utc", "--universal", "-r", "--rfc-email", "--help", "--version", "--debug"})) {
            // "-r" reads a file's time (upper-case -R is the RFC format; both read).
            if (w == "-r" && i + 1 < rest.size()) ++i;
            continue;
        }
        if (starts_with(w, "-i")) continue;  // -I[FMT], ISO 8601 output
        if (starts_with(w, "--iso-8601") || starts_with(w, "--rfc-3339=") || starts_with(w, "--date=") ||
            starts_with(w, "--reference="))
            continue;
        if (in(w, {"-d", "--date", "--reference"}) && i + 1 < rest.size()) {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

bool ss_reads(std::span<const std::string_view> rest) {
    for (auto w : rest) {
        if (in(w, {"--kill", "--diag"}) || starts_with(w, "--diag=")) return false;
        if (w.size() > 1 && w[0] == '-' && w[1] != '-' &&
            (w.find('k') != std::string_view::npos || w.find('d') != std::string_view::npos))
            return false;  // -K kills sockets, -D writes a dump file (the line is lower case by now)
    }
    return true;
}

CommandClass linux_command(std::string_view p) {
    if (p == "ifconfig") return CommandClass::ReadOnly;
    const auto words = split_white_space(p);
    if (starts_with(p, "ifconfig ")) {
        bool changes = false;
        for (auto w : words)
            if (in(w, {"up", "down", "add", "del"})) changes = true;
        if (!changes) return CommandClass::ReadOnly;
    }
    if (!matches_command_word(p, kLinuxRead)) return CommandClass::ChangesDevice;
    const std::string_view first = words.empty() ? std::string_view{} : words[0];
    const std::span<const std::string_view> all(words);
    if (first == "ip") return words.size() >= 2 && ip_reads(all.subspan(2)) ? CommandClass::ReadOnly
                                                                             : CommandClass::ChangesDevice;
    if (first == "hostname") return hostname_reads(all.subspan(1)) ? CommandClass::ReadOnly : CommandClass::ChangesDevice;
    if (first == "date") return date_reads(all.subspan(1)) ? CommandClass::ReadOnly : CommandClass::ChangesDevice;
    if (first == "ss") return ss_reads(all.subspan(1)) ? CommandClass::ReadOnly : CommandClass::ChangesDevice;
    return CommandClass::ReadOnly;
}

CommandClass mikrotik_command(std::string_view p) {
    std::vector<std::string_view> words;
    for (auto w : split_white_space(p)) {
        std::size_t start = 0;
        while (start <= w.size()) {
            const std::size_t slash = w.find('/', start);
            const auto piece = w.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
            if (!piece.empty()) words.push_back(piece);
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
    }
    if (words.empty()) return CommandClass::ReadOnly;
    for (auto w : words)
        for (auto c : kMikrotikChange)
            if (w == c) return CommandClass::ChangesDevice;
    for (auto w : words)
        for (auto r : kMikrotikRead)
            if (w == r) return CommandClass::ReadOnly;
    return CommandClass::Unknown;
}

CommandClass tl1_command(std::string_view p) {
    const std::size_t end = p.find_first_of(" \t-:");
    const std::string_view verb = p.substr(0, end);
    if (verb == "rtrv") return CommandClass::ReadOnly;
    if (in(verb, {"ed", "ent", "dlt", "act", "set", "opr", "rls", "canc", "init"})) return CommandClass::ChangesDevice;
    return CommandClass::Unknown;
}

CommandClass family_command(std::string_view family, std::string_view p) {
    if (family == "ios" || family == "generic") return generic_command(p);
    if (family == "huawei")
        return matches_command_word(p, kHuaweiChange) ? CommandClass::ChangesDevice : generic_command(p);
    if (family == "vyos") return read_then_change(p, kVyosRead, kVyosChange);
    if (family == "junos") return read_then_change(p, kJunosRead, kJunosChange);
    if (family == "nokia") return read_then_change(p, kNokiaRead, kNokiaChange);
    if (family == "panos") return read_then_change(p, kPanosRead, kPanosChange);
    if (family == "fortinet") return read_then_change(p, kFortinetRead, kFortinetChange);
    if (family == "linux") return linux_command(p);
    if (family == "baytech")
        return p == "show" || starts_with(p, "show ") || p == "status" ? CommandClass::ReadOnly
                                                                       : CommandClass::ChangesDevice;
    if (family == "mikrotik") return mikrotik_command(p);
    return tl1_command(p);
}

CommandClass worse(CommandClass a, CommandClass b) {
    if (a == CommandClass::ChangesDevice || b == CommandClass::ChangesDevice) return CommandClass::ChangesDevice;
    if (a == CommandClass::Unknown || b == CommandClass::Unknown) return CommandClass::Unknown;
    return CommandClass::ReadOnly;
}

std::vector<std::string> parts_of(const Family& f, std::string_view normalized) {
    if (f.name == "linux" || f.name == "generic") return split_shell(normalized);
    if (is_splitting_family(f.name) && contains(normalized, ';')) return split_at(normalized, ";");
    if (f.nxos && contains(normalized, " ; ")) return split_at(normalized, " ; ");
    return {std::string(trim(normalized))};
}

CommandClass classify_normalized(const Family& f, std::string_view n) {
    if (n.empty() || n == "!" || n == ";") return CommandClass::ReadOnly;
    if (writes_a_file(n)) return CommandClass::ChangesDevice;
    const std::string_view family = f.name;
    const bool shell = family == "linux" || family == "generic";
    CommandClass verdict = CommandClass::ReadOnly;
    for (const std::string& part : parts_of(f, n)) {
        if (shell && has_shell_side_effect(part)) return CommandClass::ChangesDevice;
        if (harmless(part)) continue;
        verdict = worse(verdict, family_command(family, part));
        if (verdict == CommandClass::ChangesDevice) return verdict;
    }
    return verdict;
}

// Appends one code point's bytes, or removes the last whole character.
void pop_last_char(std::string& line) {
    while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
    if (!line.empty()) line.pop_back();
}

}  // namespace

std::string_view command_class_reason(CommandClass c) {
    switch (c) {
    case CommandClass::ReadOnly: return "is read-only";
    case CommandClass::ChangesDevice: return "changes the device";
    case CommandClass::Unknown: break;
    }
    return "is not a known read-only command (show, display, get, ping, or traceroute)";
}

std::string normalize_command_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 8 || c == 127) {
            pop_last_char(line);
            ++i;
        } else if (c == 21) {
            line.clear();
            ++i;
        } else if (c == '\t' || c == '\v' || c == '\f') {
            line.push_back(' ');  // white space, folded with the rest below
            ++i;
        } else if (c < 32) {
            ++i;  // CR, LF and the other C0 controls
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            i += 2;  // a C1 control
        } else {
            line.push_back(static_cast<char>(c));
            ++i;
        }
    }
    bool ascii = true;
    for (char c : line)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    std::string joined;
    joined.reserve(line.size());
    if (ascii) {  // the usual case, in one pass
        bool gap = false;
        for (char c : line) {
            if (c == ' ' || (c >= '\t' && c <= '\r')) {
                gap = !joined.empty();
                continue;
            }
            if (gap) joined.push_back(' ');
            gap = false;
            joined.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        }
        return joined;
    }
    for (auto w : split_white_space(line)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(w);
    }
    return lower(joined);
}

std::string_view command_family(std::string_view vendor) { return resolve_family(vendor).name; }

bool matches_command_word(std::string_view normalized, std::span<const std::string_view> words) {
    for (std::string_view w : words) {
        if (!w.empty() && w.back() == ' ') w.remove_suffix(1);
        if (starts_with_word(normalized, w)) return true;
    }
    return false;
}

std::vector<std::string> command_parts(std::string_view vendor, std::string_view normalized) {
    return parts_of(resolve_family(vendor), normalized);
}

CommandClass classify_command_write(std::string_view vendor, std::string_view command) {
    const Family family = resolve_family(vendor);
    CommandClass verdict = CommandClass::ReadOnly;
    // Each line is a command of its own to the device: "show ver\nreload"
    // must not pass as one read command.
    for (auto line : split_cr_lf(command)) {
        verdict = worse(verdict, classify_normalized(family, normalize_command_line(line)));
        if (verdict == CommandClass::ChangesDevice) break;
    }
    return verdict;
}

std::vector<ClassifiedLine> classify_typed_lines(std::string_view vendor, std::string_view text) {
    std::vector<ClassifiedLine> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        const std::string_view raw = text.substr(start, i + 1 - start);
        start = i + 1;
        std::string normalized = normalize_command_line(raw);
        if (normalized.empty() && raw.find_first_not_of("\r\n") == std::string_view::npos) continue;
        const CommandClass cls = classify_command_write(vendor, raw);
        out.push_back(ClassifiedLine{std::string(raw), std::move(normalized), cls});
    }
    return out;
}

std::string agent_write_refused_message(std::string_view host, std::string_view session_id,
                                        std::string_view vendor, std::string_view command, CommandClass cls,
                                        std::string_view closing) {
    return fmt::format(
        "Refused. Agent sessions are read-only until a person approves a change. \"{}\" on {} (session {}, {}) {}. {}",
        command, host, session_id, vendor, command_class_reason(cls), closing);
}

std::optional<std::string> find_authorization_failure(std::string_view output) {
    for (auto piece : split_lines(output)) {
        const std::string_view t = trim(piece);
        if (t.empty()) continue;
        const std::string l = lower(t);
        if (contains(l, "authorization failed") || contains(l, "not authorized to execute"))
            return std::string(t);  // "command authorization failed" holds the second phrase too
    }
    return std::nullopt;
}

}  // namespace qv::exec
