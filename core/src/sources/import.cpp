// The four session readers, the common finishing step, the summary, path
// reading and the move of imported passwords into the vault.
#include "sources/import.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/json.hpp"
#include "store/store.hpp"
#include "base/text.hpp"
#include "sources/ssh_config.hpp"
#include "store/vault.hpp"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Every sentence this module shows.
namespace texts {
constexpr std::string_view kNoSessions = "No sessions were found.";
constexpr std::string_view kPasswordNote =
    "A password for {} was not saved in the session. Offer it to the vault with quivenly credential set, or set "
    "QUIVENLY_VAULT_KEY and import again.";
constexpr std::string_view kPasswordLine = "{} password was not imported";
constexpr std::string_view kUnknownSource = "Unknown import source \"{}\". Use putty, securecrt, mobaxterm, or ssh.";
constexpr std::string_view kCouldNotRead = "Could not read {}: {}";
constexpr std::string_view kNotUtf8 = "the file is not UTF-8 text";
constexpr std::string_view kMobaUnread = "The MobaXterm session {} was not imported: {}.";
constexpr std::string_view kMobaNoPort = "its line names no serial port (COMn or /dev/...)";
constexpr std::string_view kMobaNoHost = "its line names no host";
constexpr std::string_view kMatchNotApplied =
    "{} was not applied: its {} condition cannot be evaluated on import.";
}  // namespace texts

// PuTTY's per-user saved-session key; a section line naming it lets the
// reader name a session after the file it came from.
constexpr std::string_view kPuttySessionsKey = "HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\";

std::string_view unquote(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Unsigned number in `base` no larger than `max`; one leading '+' allowed.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, int base, std::uint64_t max) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        int d = hex_digit(c);
        if (d < 0 || d >= base) return std::nullopt;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (v > max) return std::nullopt;
    }
    return v;
}

std::optional<std::uint16_t> parse_u16(std::string_view s) {
    auto v = parse_unsigned(s, 10, 0xFFFF);
    if (!v) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        f(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return json::to_valid_utf8(out);
}

std::string name_or(std::optional<std::string_view> default_name) {
    if (default_name && !default_name->empty()) return std::string(*default_name);
    return "session";
}

void keep(std::vector<ImportedSession>& out, ImportCandidate c) {
    if (auto s = finish_import_candidate(std::move(c))) out.push_back(std::move(*s));
}

// --- PuTTY -----------------------------------------------------------------

// A value as a .reg export writes it: "text" with \\ and \" escaped. Text
// after the closing quote is ignored. A value without a leading quote (the
// form built from the registry tool's output) is only unquoted.
std::string reg_value(std::string_view raw) {
    if (raw.empty() || raw.front() != '"') return std::string(unquote(raw));
    std::string out;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '"') break;
        if (c == '\\' && i + 1 < raw.size()) c = raw[++i];
        out += c;
    }
    return out;
}

// A host field read as PuTTY reads it before connecting: leading blanks
// dropped; "user@host" gives the user (split at the last "@", so a user
// name may hold one) and the host; a single ":" outside brackets ends the
// host (PuTTY takes the port from its own key); remaining blanks removed.
void split_putty_host(ImportCandidate& c) {
    std::string_view host = c.host;
    while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.remove_prefix(1);
    if (std::size_t at = host.rfind('@'); at != std::string_view::npos) {
        c.user = std::string(host.substr(0, at));
        host.remove_prefix(at + 1);
    }
    std::size_t first = std::string_view::npos, last = std::string_view::npos;
    int depth = 0;
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (host[i] == '[') ++depth;
        else if (host[i] == ']' && depth > 0) --depth;
        else if (host[i] == ':' && depth == 0) {
            if (first == std::string_view::npos) first = i;
            last = i;
        }
    }
    if (first != std::string_view::npos && first == last) host = host.substr(0, first);
    std::string out;
    for (char ch : host)
        if (ch != ' ' && ch != '\t') out += ch;
    c.host = std::move(out);
}

void apply_putty_pair(ImportCandidate& c, std::string_view key, std::string value) {
    std::string k = ascii_lower(key);
    if (k == "hostname") c.host = std::move(value);
    else if (k == "username") c.user = std::move(value);
    else if (k == "port" || k == "portnumber") c.port = parse_u16(value).value_or(22);
    else if (k == "serialline") c.serial_line = std::move(value);
    else if (k == "serialspeed") c.speed = static_cast<std::uint32_t>(parse_unsigned(value, 10, 0xFFFFFFFFu).value_or(0));
    else if (k == "protocol") c.protocol = import_protocol_value(value);
    else if (k == "password" && !value.empty()) c.password = std::move(value);
}

std::vector<ImportedSession> read_putty(std::string_view text, const std::string& default_name) {
    std::vector<ImportedSession> out;
    std::optional<ImportCandidate> current;
    bool seen_section = false;
    bool protocol_named = false;
    auto finish = [&] {
        // PuTTY writes SerialLine (COM1, /dev/ttyS0) into every saved
        // session whatever its protocol; it names the line only for a
        // session whose protocol is serial or not given.
        if (current && protocol_named && current->protocol != Protocol::Serial) current->serial_line.clear();
        if (current && current->protocol != Protocol::Serial && current->serial_line.empty()) split_putty_host(*current);
        if (current) keep(out, std::move(*current));
        current.reset();
        protocol_named = false;
    };
    for_each_line(text, [&](std::string_view raw) {
        std::string_view line = ascii_trim(raw);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            seen_section = true;
            finish();
            std::string inner(line.substr(1, line.size() - 2));
            std::replace(inner.begin(), inner.end(), '/', '\\');
            std::size_t at = ascii_lower(inner).find("\\sessions\\");
            if (at == std::string::npos) return;
            std::string_view rest = std::string_view(inner).substr(at + 10);
            std::string name = percent_decode(rest.substr(0, rest.find('\\')));
            if (name.empty() || ascii_lower(name) == "default settings") return;
            current.emplace();
            current->name = std::move(name);
            return;
        }
        if (!current) {
            if (seen_section) return;  // lines of an ignored section
            current.emplace();
            current->name = default_name;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view key = unquote(ascii_trim(line.substr(0, eq)));
        std::string value = reg_value(ascii_trim(line.substr(eq + 1)));
        if (starts_with(value, "dword:")) {
            if (auto n = parse_unsigned(ascii_trim(std::string_view(value).substr(6)), 16, 0xFFFFFFFFu))
                value = std::to_string(*n);
        }
        if (ascii_lower(key) == "protocol") protocol_named = true;
        apply_putty_pair(*current, key, std::move(value));
    });
    finish();
    return out;
}

// --- SecureCRT -------------------------------------------------------------

// One SecureCRT session file ("S:"Hostname"=…", "D:"[SSH2] Port"=…").
// SecureCRT keeps a port per protocol ("[SSH2] Port" for SSH2, "Port" for
// Telnet and the rest): the one of the session's protocol sets the port,
// whatever the order of the lines.
void read_securecrt_file(std::vector<ImportedSession>& out, std::string_view text, std::string name,
                         std::vector<std::string> folder) {
    ImportCandidate c;
    c.name = std::move(name);
    std::optional<std::uint16_t> ssh2_port, plain_port;
    auto hex_port = [](std::string_view v) -> std::uint16_t {
        auto n = parse_unsigned(v, 16, 0xFFFFFFFFu);
        return n ? static_cast<std::uint16_t>(*n & 0xFFFF) : 22;
    };
    for_each_line(text, [&](std::string_view raw) {
        std::string_view line = ascii_trim(raw);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view type = line.substr(0, colon);
        std::string_view rest = line.substr(colon + 1);
        std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return;
        std::string key = ascii_lower(unquote(ascii_trim(rest.substr(0, eq))));
        std::string value(unquote(ascii_trim(rest.substr(eq + 1))));
        const bool dword = starts_with(type, "D");
        if (key == "hostname") c.host = std::move(value);
        else if (key == "username") c.user = std::move(value);
        else if ((key == "password" || key == "session password") && !value.empty()) c.password = std::move(value);
        else if (key == "protocol name") c.protocol = import_protocol_value(value);
        else if (key == "[ssh2] port" && dword) ssh2_port = hex_port(value);
        else if (key == "port" && dword) plain_port = hex_port(value);
        else if (key == "com port") c.serial_line = std::move(value);
        else if (key == "baud rate" && dword) c.speed = static_cast<std::uint32_t>(parse_unsigned(value, 16, 0xFFFFFFFFu).value_or(0));
    });
    if (c.protocol == Protocol::Telnet) c.port = plain_port.value_or(23);
    else if (c.protocol == Protocol::Ssh) c.port = ssh2_port ? *ssh2_port : plain_port.value_or(22);
    else c.port = plain_port.value_or(22);
    if (c.protocol != Protocol::Serial) c.serial_line.clear();
    auto s = finish_import_candidate(std::move(c));
    if (!s) return;
    s->folder = std::move(folder);
    out.push_back(std::move(*s));
}

// One file's text, or a folder's files each behind a "[relative/path.ini]"
// line: one session per file, named after it, in the file's folder.
// "__FolderData__.ini" holds a folder's own settings, not a session.
std::vector<ImportedSession> read_securecrt(std::string_view text, const std::string& default_name) {
    std::vector<ImportedSession> out;
    std::optional<std::string> header;
    std::size_t start = 0, pos = 0;
    auto flush = [&](std::size_t end) {
        std::string_view body = text.substr(start, end - start);
        if (!header) {
            if (!ascii_trim(body).empty()) read_securecrt_file(out, body, default_name, {});
            return;
        }
        std::vector<std::string> parts;
        std::string_view h = *header;
        for (std::size_t slash; (slash = h.find('/')) != std::string_view::npos; h.remove_prefix(slash + 1))
            if (slash > 0) parts.emplace_back(h.substr(0, slash));
        std::string file(h);
        if (ascii_lower(file) == "__folderdata__.ini") return;
        std::size_t dot = file.rfind('.');
        std::string name = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
        read_securecrt_file(out, body, name.empty() ? default_name : name, std::move(parts));
    };
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = ascii_trim(text.substr(pos, end - pos));
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            flush(pos);
            header = std::string(line.substr(1, line.size() - 2));
            start = nl == std::string_view::npos ? text.size() : nl + 1;
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    flush(text.size());
    return out;
}

// --- MobaXterm -------------------------------------------------------------

// A serial speed as MobaXterm writes it: 1000000 plus the speed
// ("1009600" is 9600), or one of the plain speeds.
std::optional<std::uint32_t> mobaxterm_speed(std::string_view field) {
    static constexpr std::uint32_t kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    constexpr std::uint64_t kCoded = 1000000, kFastest = 4000000;
    auto n = parse_unsigned(field, 10, 0xFFFFFFFFu);
    if (!n) return std::nullopt;
    if (*n > kCoded && *n - kCoded <= kFastest) return static_cast<std::uint32_t>(*n - kCoded);
    if (std::find(std::begin(kSpeeds), std::end(kSpeeds), *n) != std::end(kSpeeds)) return static_cast<std::uint32_t>(*n);
    return std::nullopt;
}

// The device of a serial field: MobaXterm writes the port with its
// description, "COM3  (USB Serial Port (COM3))".
std::string_view serial_device_of(std::string_view field) {
    std::size_t end = field.find_first_of(" \t(#");
    return field.substr(0, end);
}

std::vector<ImportedSession> read_mobaxterm(std::string_view text, std::vector<std::string>& notes) {
    std::vector<ImportedSession> out;
    for_each_line(text, [&](std::string_view raw) {
        std::string_view line = ascii_trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == '[' || starts_with(line, "SubRep") ||
            starts_with(line, "ImgNum"))
            return;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view name = ascii_trim(line.substr(0, eq));
        if (name.empty()) return;
        std::vector<std::string_view> fields;
        std::string_view rest = ascii_trim(line.substr(eq + 1));
        for (std::size_t start = 0;;) {
            std::size_t pct = rest.find('%', start);
            fields.push_back(rest.substr(start, pct == std::string_view::npos ? std::string_view::npos : pct - start));
            if (pct == std::string_view::npos) break;
            start = pct + 1;
        }
        auto field = [&](std::size_t i) { return i < fields.size() ? ascii_trim(fields[i]) : std::string_view{}; };
        std::string_view kind = field(0);
        auto unread = [&](std::string_view why) {
            notes.push_back(fmt::format(fmt::runtime(texts::kMobaUnread), name, why));
        };

        ImportCandidate c;
        c.name = std::string(name);
        if (kind.find("131") != std::string_view::npos) {
            std::string_view device;
            for (std::size_t i = 0; i < fields.size() && device.empty(); ++i)
                if (looks_like_serial_device(serial_device_of(field(i)))) device = serial_device_of(field(i));
            if (device.empty()) return unread(texts::kMobaNoPort);
            c.speed = 9600;
            for (std::size_t i = 1; i < fields.size(); ++i) {
                if (auto speed = mobaxterm_speed(field(i))) {
                    c.speed = *speed;
                    break;
                }
            }
            c.protocol = Protocol::Serial;
            c.serial_line = std::string(device);
        } else if (kind.find("109") != std::string_view::npos || kind.find("98") != std::string_view::npos ||
                   kind.find("140") != std::string_view::npos) {
            std::string_view host = field(1);
            if (host.empty()) return unread(texts::kMobaNoHost);
            bool telnet = kind.find("98") != std::string_view::npos;
            c.protocol = telnet ? Protocol::Telnet : Protocol::Ssh;
            c.host = std::string(host);
            c.port = parse_u16(field(2)).value_or(telnet ? 23 : 22);
            c.user = std::string(field(3));
        } else {
            return;
        }
        keep(out, std::move(c));
    });
    return out;
}

// --- OpenSSH ---------------------------------------------------------------

std::vector<ImportedSession> read_openssh(std::string_view text, std::vector<std::string>& notes) {
    std::vector<ImportedSession> out;
    auto blocks = parse_ssh_config(text);
    SshConfigIndex index(blocks);
    for (const auto& block : blocks)
        if (block.not_evaluable)
            notes.push_back(fmt::format(fmt::runtime(texts::kMatchNotApplied), block.match_line, *block.not_evaluable));
    for (const auto& block : blocks) {
        for (const auto& alias : block.patterns) {
            if (alias.find_first_of("*?") != std::string::npos || starts_with(alias, "!")) continue;
            auto opts = index.lookup(alias, std::nullopt);
            std::string host = opts.host_name ? *opts.host_name : alias;
            if (host.empty()) continue;
            ImportedSession s;
            s.session.id = new_uuid_v4();
            s.session.name = alias;
            s.session.request.protocol = Protocol::Ssh;
            s.session.request.host = std::move(host);
            s.session.request.port = opts.port.value_or(22);
            s.session.request.username = opts.user.value_or("");
            // Every hop of the ProxyJump that decided, as ssh would take it.
            if (opts.proxy_jump && ascii_lower(ascii_trim(*opts.proxy_jump)) != "none") {
                std::string_view hops = *opts.proxy_jump;
                while (!hops.empty()) {
                    std::size_t comma = hops.find(',');
                    if (auto hop = ascii_trim(hops.substr(0, comma)); !hop.empty())
                        s.session.request.proxyJumps.emplace_back(hop);
                    hops = comma == std::string_view::npos ? std::string_view{} : hops.substr(comma + 1);
                }
            }
            out.push_back(std::move(s));
        }
    }
    return out;
}

// --- Files -----------------------------------------------------------------

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Whole file as bytes; the errno on failure.
std::optional<std::string> read_bytes(const fs::path& path, int& err) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = errno ? errno : EIO;
        return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        err = EIO;
        return std::nullopt;
    }
    return ss.str();
}

// Windows tools write .reg exports as UTF-16 with a byte-order mark (regedit
// little-endian); read those as the same text. Anything else must be UTF-8;
// a UTF-8 byte-order mark (SecureCRT, Notepad) is dropped.
std::optional<std::string> as_utf8_text(std::string bytes) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const bool le = bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
    const bool be = bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF;
    if (le || be) {
        auto unit = [&](std::size_t i) -> std::uint32_t {
            return le ? (byte(i) | (byte(i + 1) << 8)) : ((byte(i) << 8) | byte(i + 1));
        };
        std::string out;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            std::uint32_t cp = unit(i);
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
                std::uint32_t lo = unit(i + 2);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    i += 2;
                }
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            append_utf8(out, cp);
        }
        return out;
    }
    if (starts_with(bytes, "\xEF\xBB\xBF")) bytes.erase(0, 3);
    if (!json::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

std::string could_not_read(const fs::path& path, std::string_view reason) {
    return fmt::format(fmt::runtime(texts::kCouldNotRead), path.string(), reason);
}

// SecureCRT's Sessions folder: every file of the tree, sorted by path, each
// behind a line with its path relative to `root` ("[Lab/core-1.ini]").
// Linked folders are not followed, and the walk stops 16 levels down.
void securecrt_folder_text(const fs::path& root, const fs::path& folder, int depth, std::string& text,
                           std::error_code& ec) {
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const auto& e : entries) {
        std::error_code fec;
        const std::string rel = e.path().lexically_relative(root).generic_string();
        if (!json::is_valid_utf8(rel)) continue;
        if (e.is_directory(fec) && !e.is_symlink(fec)) {
            if (depth < 16) securecrt_folder_text(root, e.path(), depth + 1, text, ec);
            if (ec) return;
            continue;
        }
        if (!e.is_regular_file(fec)) continue;
        text += '[' + rel + "]\n";
        int err = 0;
        if (auto bytes = read_bytes(e.path(), err)) {
            if (auto t = as_utf8_text(std::move(*bytes))) text += *t;
        }
        text += '\n';
    }
}

std::string folder_text(const fs::path& folder, bool putty, std::error_code& ec) {
    std::string text;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return {};
        std::error_code fec;
        if (!it->is_regular_file(fec)) continue;
        std::string name = it->path().filename().string();
        bool valid_name = json::is_valid_utf8(name);
        if (valid_name) {
            text += '[';
            if (putty) text += kPuttySessionsKey;
            text += name;
            text += "]\n";
        }
        int err = 0;
        if (auto bytes = read_bytes(it->path(), err)) {
            if (auto t = as_utf8_text(std::move(*bytes))) text += *t;
        }
        text += '\n';
    }
    return text;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !json::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::string new_uuid_v4() {
    std::uint8_t b[16];
    os_random_bytes(b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

bool looks_like_serial_device(std::string_view text) {
    std::string t = ascii_lower(text);
    if (t.size() > 3 && starts_with(t, "com") &&
        std::all_of(t.begin() + 3, t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    if (t.size() >= 8 && starts_with(t, "/dev/tty")) return true;
    if (t.size() >= 12 && starts_with(t, "/dev/serial/")) return true;
    return false;
}

Protocol import_protocol_value(std::string_view value) {
    std::string v = ascii_lower(value);
    if (v == "1" || v == "telnet") return Protocol::Telnet;
    if (v == "serial") return Protocol::Serial;
    return Protocol::Ssh;
}

std::string_view import_protocol_label(Protocol p) {
    switch (p) {
        case Protocol::Telnet: return "Telnet";
        case Protocol::Serial: return "Serial";
        case Protocol::Ssh: break;
    }
    return "SSH";
}

std::optional<ImportedSession> finish_import_candidate(ImportCandidate c) {
    bool serial = c.protocol == Protocol::Serial || !c.serial_line.empty();
    if (!serial) {
        if (looks_like_serial_device(c.host)) serial = true;
        else if (c.host.empty()) return std::nullopt;
    }
    ImportedSession s;
    if (serial) {
        std::string device = !c.serial_line.empty() ? c.serial_line : c.host;
        if (device.empty()) return std::nullopt;
        std::uint32_t speed = c.speed;
        if (speed == 0) speed = (c.port == 0 || c.port == 22 || c.port == 23) ? 9600 : c.port;
        s.session.request.protocol = Protocol::Serial;
        s.session.request.username = c.user;
        s.session.request.serialPort = std::move(device);
        s.session.request.baud = speed;
    } else {
        s.session.request.protocol = c.protocol;
        s.session.request.host = c.host;
        s.session.request.port = c.port;
        s.session.request.username = c.user;
    }
    // Freshly made profiles hold no secret; the password travels beside.
    s.session.request.password.clear();
    s.session.request.rememberPassword = false;
    s.session.id = new_uuid_v4();
    s.session.name = std::move(c.name);
    s.password = std::move(c.password);
    return s;
}

Result<ImportResult> import_sessions(std::string_view source, std::string_view text,
                                     std::optional<std::string_view> default_name) {
    ImportResult r;
    // A byte-order mark would become part of the first line's key.
    if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    if (source == "putty") r.sessions = read_putty(text, name_or(default_name));
    else if (source == "securecrt") r.sessions = read_securecrt(text, name_or(default_name));
    else if (source == "mobaxterm") r.sessions = read_mobaxterm(text, r.notes);
    else if (source == "ssh") r.sessions = read_openssh(text, r.notes);
    else return make_error(fmt::format(fmt::runtime(texts::kUnknownSource), source));

    if (r.sessions.empty()) {
        r.notes.insert(r.notes.begin(), std::string(texts::kNoSessions));
        return r;
    }
    for (const auto& s : r.sessions)
        if (s.password) r.notes.push_back(fmt::format(fmt::runtime(texts::kPasswordNote), s.session.name));
    return r;
}

std::string import_summary_text(const ImportResult& result) {
    std::vector<std::string> lines;
    for (const auto& s : result.sessions) {
        const auto& q = s.session.request;
        std::string target = q.protocol == Protocol::Serial ? fmt::format("{} {}", q.serialPort, q.baud)
                                                            : fmt::format("{} {}", q.host, q.port);
        lines.push_back(fmt::format("{} {} {}", s.session.name, import_protocol_label(q.protocol), target));
        if (s.password) lines.push_back(fmt::format(fmt::runtime(texts::kPasswordLine), s.session.name));
    }
    lines.insert(lines.end(), result.notes.begin(), result.notes.end());
    if (lines.empty()) return std::string(texts::kNoSessions);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

fs::path putty_sessions_location() {
    if (auto v = env_text("QUIVENLY_PUTTY_SESSIONS"); v && !v->empty()) return fs::path(*v);
    auto home = home_folder();
    return (home ? *home : fs::path(".")) / ".putty" / "sessions";
}

std::string putty_folder_text(const fs::path& folder) {
    std::error_code ec;
    return folder_text(folder, true, ec);
}

Result<std::string> read_import_file(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return make_error(errno_text(EISDIR));
    int err = 0;
    auto bytes = read_bytes(path, err);
    if (!bytes) return make_error(errno_text(err));
    auto text = as_utf8_text(std::move(*bytes));
    if (!text) return make_error(std::string(texts::kNotUtf8));
    return std::move(*text);
}

Result<ImportInput> read_import_path(std::string_view source, const fs::path& path) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec) return make_error(could_not_read(path, ec.message()));
    ImportInput in;
    if (fs::is_regular_file(st)) {
        auto text = read_import_file(path);
        if (!text) return make_error(could_not_read(path, text.error().message));
        if (source == "ssh") {
            // Follow Include lines as the OpenSSH client would.
            std::set<fs::path> visited;
            std::string joined;
            for (const auto& line : read_config_with_includes(path, 0, visited, home_folder())) {
                joined += line;
                joined += '\n';
            }
            in.text = std::move(joined);
        } else {
            in.text = std::move(*text);
        }
        in.default_name = path.stem().string();
        return in;
    }
    if (source == "securecrt") securecrt_folder_text(path, path, 0, in.text, ec);
    else in.text = folder_text(path, source == "putty", ec);
    if (ec) return make_error(could_not_read(path, ec.message()));
    fs::path trimmed = path;
    if (!trimmed.has_filename()) trimmed = trimmed.parent_path();
    in.default_name = trimmed.stem().string();
    return in;
}

std::string unique_vault_name(std::string_view session_name, const std::vector<std::string>& taken) {
    constexpr std::size_t kMax = 64;
    std::string base;
    for (char c : session_name) {
        char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        bool ok = (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        base += ok ? u : '_';
    }
    if (base.empty()) base = "IMPORTED";
    if (base.size() > kMax) base.resize(kMax);
    auto is_taken = [&](const std::string& n) { return std::find(taken.begin(), taken.end(), n) != taken.end(); };
    if (!is_taken(base)) return base;
    for (unsigned n = 2;; ++n) {
        std::string suffix = "_" + std::to_string(n);
        std::string candidate = base.substr(0, kMax - suffix.size()) + suffix;
        if (!is_taken(candidate)) return candidate;
    }
}

Status place_imported_passwords(ImportResult& result, const fs::path& config_dir,
                                std::optional<std::string_view> vault_key) {
    bool use_vault = vault_key && !vault_key->empty() && json::is_valid_utf8(*vault_key);
    std::vector<std::string> taken;
    if (use_vault) {
        bool any = std::any_of(result.sessions.begin(), result.sessions.end(),
                               [](const ImportedSession& s) { return s.password.has_value(); });
        if (any) {
            auto members = store::read_vault_file(config_dir);
            if (!members) return members.take_error();
            for (const auto& [name, sealed] : *members) taken.push_back(name);
        }
    }
    for (auto& s : result.sessions) {
        std::optional<std::string> password = std::move(s.password);
        s.password.reset();
        s.session.request.password.clear();
        s.session.request.rememberPassword = false;
        if (!password || !use_vault) continue;
        std::string name = unique_vault_name(s.session.name, taken);
        if (auto st = store::vault_store_secret(config_dir, name, *password, *vault_key); !st) return st;
        taken.push_back(name);
        s.session.request.credentialRef = name;
        const std::string note = fmt::format(fmt::runtime(texts::kPasswordNote), s.session.name);
        if (auto it = std::find(result.notes.begin(), result.notes.end(), note); it != result.notes.end())
            result.notes.erase(it);
    }
    return {};
}

Result<std::vector<std::string>> save_imported_sessions(ImportResult& result) {
    const fs::path config = store::config_dir();
    store::ensure_settings_file(config, store::default_log_dir());
    std::optional<std::string> key = env_text(std::string(store::kVaultKeyEnv).c_str());
    if (auto st = place_imported_passwords(result, config, key); !st) return st.take_error();
    // Read, added to and written under the file's lock: imports running at
    // the same time each keep their sessions.
    auto written = store::change_sessions(config, [&](SessionTree& tree) {
        for (const auto& s : result.sessions) {
            // A session from a folder of the source goes into the tree folder
            // of that name (made when missing).
            std::vector<Folder>* level = &tree.folders;
            std::vector<SavedSession>* into = &tree.sessions;
            for (const auto& name : s.folder) {
                auto it = std::find_if(level->begin(), level->end(), [&](const Folder& f) { return f.name == name; });
                if (it == level->end()) {
                    level->push_back(Folder{new_uuid_v4(), name, {}, {}});
                    it = level->end() - 1;
                }
                into = &it->sessions;
                level = &it->folders;
            }
            into->push_back(s.session);
        }
    });
    if (!written) return written.take_error();
    return std::vector<std::string>(written->begin(), written->end());
}

}  // namespace qv
