// OpenSSH client configuration: reading with includes, parsing into Host
// blocks, and the first-value-wins lookup for one alias.
#include "sources/ssh_config.hpp"

#include "platform/known_folders.hpp"
#include "base/text.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qv {

namespace fs = std::filesystem;

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string to_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// Decimal up to `max`, one optional leading '+'.
std::optional<std::uint32_t> parse_decimal(std::string_view s, std::uint32_t max) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > max) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos || nl + 1 == text.size()) break;
        start = nl + 1;
    }
    return lines;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return in.bad() ? std::string{} : ss.str();
}

// %h is the alias, %% a percent sign; any other %x stays as written.
std::string expand_host_tokens(std::string_view value, std::string_view alias) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c != '%' || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        char n = value[i + 1];
        if (n == 'h') out += alias;
        else if (n == '%') out += '%';
        else {
            out += '%';
            out += n;
        }
        ++i;
    }
    return out;
}

// The local account's name, as ssh's "localuser" and default "user" see it.
const std::string& local_user_name() {
    static const std::string name = [] {
        if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return std::string(pw->pw_name);
        const char* u = std::getenv("USER");
        return std::string(u ? u : "");
    }();
    return name;
}

// A comma-separated pattern list: a negated pattern that matches refuses,
// else any plain one that matches accepts.
bool pattern_list_matches(const std::vector<std::string>& patterns, std::string_view value) {
    bool plain = false;
    for (const auto& p : patterns) {
        if (!p.empty() && p.front() == '!') {
            if (host_pattern_matches(std::string_view(p).substr(1), value)) return false;
        } else if (host_pattern_matches(p, value)) {
            plain = true;
        }
    }
    return plain;
}

// A Match block, with what the blocks before it decided: "host" is the host
// name so far (else the alias), "user" the user so far (else the local one).
bool match_applies(const SshConfigHost& block, std::string_view alias, const SshHostOptions& so_far) {
    if (block.not_evaluable) return false;
    for (const auto& c : block.match) {
        bool holds = true;
        if (c.name == "host") holds = pattern_list_matches(c.patterns, so_far.host_name.value_or(std::string(alias)));
        else if (c.name == "originalhost") holds = pattern_list_matches(c.patterns, alias);
        else if (c.name == "user") holds = pattern_list_matches(c.patterns, so_far.user.value_or(local_user_name()));
        else if (c.name == "localuser") holds = pattern_list_matches(c.patterns, local_user_name());
        if (c.negated) holds = !holds;
        if (!holds) return false;
    }
    return true;
}

bool block_applies(const SshConfigHost& block, std::string_view alias, const SshHostOptions& so_far) {
    if (block.is_match) return match_applies(block, alias, so_far);
    bool plain = false;
    for (const auto& p : block.patterns) {
        if (!p.empty() && p.front() == '!') {
            if (host_pattern_matches(std::string_view(p).substr(1), alias)) return false;
        } else if (!plain && host_pattern_matches(p, alias)) {
            plain = true;
        }
    }
    return plain;
}

}  // namespace

Home home_folder() {
    if (auto h = platform::home_folder()) return fs::path(*h);
    return std::nullopt;
}

std::string_view strip_config_comment(std::string_view line) {
    // As ssh reads it: a '#' outside quotes starts a comment only where a
    // word would start ("User a#b" is the user a#b).
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote) {
            if (c == '\\' && i + 1 < line.size()) ++i;
            else if (c == quote) quote = 0;
        } else if (c == '\\' && i + 1 < line.size()) {
            ++i;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#' && (i == 0 || is_ascii_space(line[i - 1]) || line[i - 1] == '=')) {
            return line.substr(0, i);
        }
    }
    return line;
}

std::optional<std::vector<std::string>> split_config_args(std::string_view text) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_ascii_space(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '#') break;
        std::string arg;
        char quote = 0;
        for (; i < text.size(); ++i) {
            char c = text[i];
            if (c == '\\' && i + 1 < text.size() &&
                (text[i + 1] == '\'' || text[i + 1] == '"' || text[i + 1] == '\\' || (!quote && text[i + 1] == ' '))) {
                arg += text[++i];
            } else if (!quote && is_ascii_space(c)) {
                break;
            } else if (!quote && (c == '"' || c == '\'')) {
                quote = c;
            } else if (quote && c == quote) {
                quote = 0;
            } else {
                arg += c;
            }
        }
        if (quote) return std::nullopt;  // a quote that never closes: ssh refuses the line
        args.push_back(std::move(arg));
    }
    return args;
}

std::optional<std::pair<std::string, std::vector<std::string>>> split_config_keyword(std::string_view line) {
    line = ascii_trim(line);
    if (line.empty() || line.front() == '"' || line.front() == '#') return std::nullopt;
    // The keyword ends at white space or at one '=' (ssh_config(5):
    // "whitespace or optional whitespace and exactly one =").
    std::size_t end = 0;
    while (end < line.size() && !is_ascii_space(line[end]) && line[end] != '=') ++end;
    std::string keyword(line.substr(0, end));
    std::string_view rest = line.substr(end);
    while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
    auto args = split_config_args(rest);
    if (!args || keyword.empty()) return std::nullopt;
    return std::make_pair(std::move(keyword), std::move(*args));
}

std::optional<std::pair<std::string, std::string>> split_config_line(std::string_view line) {
    auto kv = split_config_keyword(line);
    if (!kv) return std::nullopt;
    std::string value;
    for (const auto& a : kv->second) value += (value.empty() ? "" : " ") + a;
    return std::make_pair(std::move(kv->first), std::move(value));
}

bool host_pattern_matches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && lower(pattern[p]) == lower(name[n])))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::optional<JumpSpec> parse_jump_spec(std::string_view text) {
    text = ascii_trim(text);
    if (text.empty() || text == "none") return std::nullopt;
    JumpSpec spec;
    std::string_view rest = text;
    if (std::size_t at = text.rfind('@'); at != std::string_view::npos && at != 0) {
        spec.user = std::string(text.substr(0, at));
        rest = text.substr(at + 1);
    }
    std::string_view host = rest;
    if (std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        std::string_view tail = rest.substr(colon + 1);
        if (std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            host = rest.substr(0, colon);
            if (auto port = parse_decimal(tail, 65535)) spec.port = static_cast<std::uint16_t>(*port);
        }
    }
    if (host.empty()) return std::nullopt;
    spec.host = std::string(host);
    return spec;
}

std::string expand_home_prefix(std::string_view text, const Home& home) {
    if (home && text.size() >= 2 && text.substr(0, 2) == "~/") return (*home / std::string(text.substr(2))).string();
    return std::string(text);
}

std::vector<fs::path> expand_include_paths(std::string_view value, const fs::path& base, const Home& home) {
    return expand_include_args(split_config_args(value).value_or(std::vector<std::string>{}), base, home);
}

std::vector<fs::path> expand_include_args(const std::vector<std::string>& words, const fs::path& base,
                                          const Home& home) {
    std::vector<fs::path> out;
    for (const auto& word : words) {
        std::string_view w = word;
        if (w.empty()) continue;
        fs::path path = fs::path(expand_home_prefix(w, home));
        if (!path.is_absolute()) path = base / path;
        std::string text = path.string();
        if (text.find_first_of("*?") == std::string::npos) {
            out.push_back(path);
            continue;
        }
        // Only the last component is a pattern; wildcards further up are literal.
        std::string pattern = path.filename().string();
        fs::path parent = path.parent_path();
        std::error_code ec;
        fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, ec);
        if (ec) continue;
        std::vector<fs::path> matches;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::string name = it->path().filename().string();
            if (host_pattern_matches(pattern, name)) matches.push_back(parent / name);
        }
        std::sort(matches.begin(), matches.end());
        out.insert(out.end(), matches.begin(), matches.end());
    }
    return out;
}

std::vector<std::string> read_config_with_includes(const fs::path& path, int depth, std::set<fs::path>& visited,
                                                   const Home& home) {
    if (depth > 8) return {};
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) canonical = path;
    if (!visited.insert(canonical).second) return {};

    std::string text = read_text(path);
    fs::path base = path.parent_path();
    if (base.empty()) base = ".";

    std::vector<std::string> out;
    for (auto& line : split_lines(text)) {
        auto kv = split_config_keyword(line);
        if (kv && iequals(kv->first, "include")) {
            for (const auto& inc : expand_include_args(kv->second, base, home)) {
                auto nested = read_config_with_includes(inc, depth + 1, visited, home);
                out.insert(out.end(), std::make_move_iterator(nested.begin()), std::make_move_iterator(nested.end()));
            }
            continue;
        }
        out.push_back(std::move(line));
    }
    return out;
}

namespace {

// The criteria of a Match line. Those that need what we cannot know or must
// not do here (running a command, the canonical or final pass, the local
// networks) leave the block unevaluated, named.
void parse_match(SshConfigHost& block, const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size() && !block.not_evaluable; ++i) {
        std::string word = args[i];
        MatchCriterion c;
        if (!word.empty() && word.front() == '!') {
            c.negated = true;
            word.erase(0, 1);
        }
        c.name = to_lower(word);
        if (c.name == "all") {
            block.match.push_back(std::move(c));
            continue;
        }
        if (c.name == "canonical" || c.name == "final") {
            block.not_evaluable = c.name;
            break;
        }
        if (i + 1 >= args.size()) {
            block.not_evaluable = c.name;
            break;
        }
        std::string_view list = args[++i];
        if (c.name != "host" && c.name != "originalhost" && c.name != "user" && c.name != "localuser") {
            block.not_evaluable = c.name;
            break;
        }
        while (!list.empty()) {
            std::size_t comma = list.find(',');
            if (std::string_view p = list.substr(0, comma); !p.empty()) c.patterns.emplace_back(p);
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        }
        block.match.push_back(std::move(c));
    }
    if (block.match.empty() && !block.not_evaluable) block.not_evaluable = std::string("Match");
}

}  // namespace

std::vector<SshConfigHost> parse_ssh_config(std::string_view text) {
    std::vector<SshConfigHost> blocks;
    std::optional<SshConfigHost> current;
    auto close = [&] {
        if (current) blocks.push_back(std::move(*current));
        current.reset();
    };
    for (const auto& line : split_lines(text)) {
        auto kv = split_config_keyword(line);
        if (!kv) continue;
        std::string key = to_lower(kv->first);
        const auto& args = kv->second;
        if (key == "host") {
            close();
            current.emplace();
            current->patterns = args;
            continue;
        }
        if (key == "match") {
            close();
            current.emplace();
            current->is_match = true;
            current->match_line = std::string(ascii_trim(strip_config_comment(line)));
            parse_match(*current, args);
            continue;
        }
        // Options before the first Host or Match line apply to every host.
        if (!current) {
            current.emplace();
            current->patterns = {"*"};
        }
        if (args.empty()) continue;
        const std::string& value = args.front();
        if (key == "hostname") {
            if (!current->host_name) current->host_name = value;
        } else if (key == "user") {
            if (!current->user) current->user = value;
        } else if (key == "proxyjump") {
            if (!current->proxy_jump) current->proxy_jump = value;
        } else if (key == "port") {
            if (!current->port) {
                if (auto p = parse_decimal(value, 65535)) current->port = static_cast<std::uint16_t>(*p);
            }
        } else if (key == "identityfile") {
            current->identity_files.push_back(value);
        } else if (key == "identitiesonly") {
            if (!current->identities_only) {
                std::string v = to_lower(value);
                current->identities_only = (v == "yes" || v == "true" || v == "1");
            }
        }
    }
    close();
    return blocks;
}

namespace {

// First-value-wins merge of one applying block into `out`.
struct LookupState {
    bool identities_only_set = false;
};

void merge_block(SshHostOptions& out, LookupState& st, const SshConfigHost& block, std::string_view alias,
                 const Home& home) {
    if (!out.host_name && block.host_name) out.host_name = expand_host_tokens(*block.host_name, alias);
    if (!out.user && block.user) out.user = block.user;
    if (!out.port && block.port) out.port = block.port;
    if (!out.jump_decided && block.proxy_jump) {
        out.jump_decided = true;
        out.proxy_jump = block.proxy_jump;
        std::string_view first = *block.proxy_jump;
        first = first.substr(0, first.find(','));
        out.jump = parse_jump_spec(first);
    }
    if (!st.identities_only_set && block.identities_only) {
        st.identities_only_set = true;
        out.identities_only = *block.identities_only;
    }
    for (const auto& f : block.identity_files) out.identity_files.push_back(expand_home_prefix(f, home));
}

}  // namespace

SshHostOptions ssh_config_lookup(const std::vector<SshConfigHost>& blocks, std::string_view alias, const Home& home) {
    SshHostOptions out;
    LookupState st;
    for (const auto& block : blocks)
        if (block_applies(block, alias, out)) merge_block(out, st, block, alias, home);
    return out;
}

SshConfigIndex::SshConfigIndex(const std::vector<SshConfigHost>& blocks) : blocks_(&blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto& pats = blocks[i].patterns;
        bool plain = std::none_of(pats.begin(), pats.end(), [](const std::string& p) {
            return p.find_first_of("*?") != std::string::npos || (!p.empty() && p.front() == '!');
        });
        if (!plain || blocks[i].is_match) {
            general_.push_back(i);
            continue;
        }
        for (const auto& p : pats) {
            auto& list = by_name_[to_lower(p)];
            if (list.empty() || list.back() != i) list.push_back(i);
        }
    }
}

SshHostOptions SshConfigIndex::lookup(std::string_view alias, const Home& home) const {
    static const std::vector<std::size_t> kNone;
    auto it = by_name_.find(to_lower(alias));
    const auto& named = it == by_name_.end() ? kNone : it->second;
    SshHostOptions out;
    LookupState st;
    // Walk both sorted lists in file order.
    std::size_t a = 0, b = 0;
    while (a < named.size() || b < general_.size()) {
        std::size_t i;
        if (b >= general_.size() || (a < named.size() && named[a] < general_[b])) {
            i = named[a++];
        } else {
            i = general_[b++];
            if (!block_applies((*blocks_)[i], alias, out)) continue;
        }
        merge_block(out, st, (*blocks_)[i], alias, home);
    }
    return out;
}

std::vector<std::string> identity_files_for_host(std::string_view key_path, const SshHostOptions& options,
                                                 const Home& home) {
    if (std::string_view k = ascii_trim(key_path); !k.empty()) return {std::string(key_path)};
    std::vector<std::string> files = options.identity_files;
    if (!options.identities_only && home) {
        for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
            std::string p = (*home / ".ssh" / name).string();
            std::error_code ec;
            if (fs::is_regular_file(p, ec) && std::find(files.begin(), files.end(), p) == files.end())
                files.push_back(p);
        }
    }
    return files;
}

ResolvedSshTarget resolve_ssh_config_for_host(const ConnectRequest& request) {
    return resolve_ssh_config_for_host(request, home_folder());
}

ResolvedSshTarget resolve_ssh_config_for_host(const ConnectRequest& request, const Home& home) {
    std::vector<SshConfigHost> blocks;
    if (home) {
        std::set<fs::path> visited;
        auto lines = read_config_with_includes(*home / ".ssh" / "config", 0, visited, home);
        std::string joined;
        for (const auto& l : lines) {
            joined += l;
            joined += '\n';
        }
        blocks = parse_ssh_config(joined);
    }

    ResolvedSshTarget t;
    t.alias = std::string(ascii_trim(request.host));
    SshHostOptions opts = ssh_config_lookup(blocks, t.alias, home);
    t.host = (opts.host_name && !opts.host_name->empty()) ? *opts.host_name : t.alias;
    if (request.port != 0 && request.port != 22) t.port = request.port;
    else t.port = opts.port.value_or(22);
    if (std::string_view u = ascii_trim(request.username); !u.empty()) t.user = std::string(u);
    else t.user = opts.user.value_or("");
    t.identity_files = identity_files_for_host(request.keyPath, opts, home);
    t.explicit_key = !ascii_trim(request.keyPath).empty();
    if (opts.jump) t.config_jump = opts.jump;
    // The session's own jump list replaces the configured ProxyJump, as
    // OpenSSH's -J does; it is never chained after it.
    for (const auto& hop : request.proxyJumps)
        if (auto spec = parse_jump_spec(hop)) t.jump_hosts.push_back(std::move(*spec));
    if (request.proxyJumps.empty() && opts.jump) t.jump_hosts.push_back(*opts.jump);
    for (std::string_view name : {std::string_view(t.alias), std::string_view(t.host)}) {
        std::string n(ascii_trim(name));
        if (!n.empty() && std::find(t.host_names.begin(), t.host_names.end(), n) == t.host_names.end())
            t.host_names.push_back(std::move(n));
    }
    return t;
}

}  // namespace qv