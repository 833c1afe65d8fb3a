// Reading the user's OpenSSH client configuration: Host and Match blocks,
// Include, pattern matching and the options one alias ends up with, as
// `ssh -G` reads them (lines before the first Host apply to every host, a
// keyword may be joined to its value by "=", arguments may be quoted).
//
// Only HostName, User, Port, IdentityFile, IdentitiesOnly and ProxyJump are
// honoured; every other keyword is read over. Nothing here reports an error:
// a missing, unreadable or malformed file contributes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/connect_request.hpp"

namespace qv {

// One condition of a Match line: host, originalhost, user, localuser (with
// its comma-separated patterns) or all, possibly negated with '!'.
struct MatchCriterion {
    std::string name;
    bool negated = false;
    std::vector<std::string> patterns;

    bool operator==(const MatchCriterion&) const = default;
};

// One Host or Match block, in file order; options before the first of them
// form a block of their own that applies to every host ("*"). Values are
// the first of their keyword in the block, except identity files, which are
// all kept.
struct SshConfigHost {
    std::vector<std::string> patterns;  // a word starting with '!' is negated
    std::vector<std::string> identity_files;
    std::optional<std::string> host_name;
    std::optional<std::string> user;
    std::optional<std::string> proxy_jump;  // whole value, every hop
    std::optional<std::uint16_t> port;
    std::optional<bool> identities_only;
    // A Match block: every criterion must hold. One we cannot evaluate here
    // (exec, canonical, final, localnetwork, …) is named in `not_evaluable`
    // and the block never applies.
    bool is_match = false;
    std::vector<MatchCriterion> match;
    std::optional<std::string> not_evaluable;
    std::string match_line;  // the Match line as written, for notes

    bool operator==(const SshConfigHost&) const = default;
};

// One jump hop: [user@]host[:port].
struct JumpSpec {
    std::string host;  // never empty
    std::optional<std::string> user;
    std::optional<std::uint16_t> port;

    bool operator==(const JumpSpec&) const = default;
};

// What applies to one alias after every block was consulted.
struct SshHostOptions {
    std::vector<std::string> identity_files;  // home-expanded, every applying block
    std::optional<std::string> host_name;     // tokens expanded
    std::optional<std::string> user;
    std::optional<JumpSpec> jump;
    bool jump_decided = false;  // an applying block had ProxyJump (even "none")
    std::optional<std::string> proxy_jump;  // the whole value that decided it
    std::optional<std::uint16_t> port;
    bool identities_only = false;

    bool operator==(const SshHostOptions&) const = default;
};

// A profile merged with the configuration. Jump hops are given as read; the
// SSH connect step turns each into a connectable hop (its own alias lookup,
// user and keys).
struct ResolvedSshTarget {
    std::string alias;
    std::string host;
    std::string user;
    std::vector<std::string> identity_files;
    std::vector<std::string> host_names;  // alias then host, no empties or repeats
    std::vector<JumpSpec> jump_hosts;     // the configuration's hop first
    std::optional<JumpSpec> config_jump;
    std::uint16_t port = 22;
    bool explicit_key = false;
};

using Home = std::optional<std::filesystem::path>;

// The user's home folder ($HOME, else the password database).
Home home_folder();

// The text before the first '#' that stands outside a quoted part at the
// start of a word.
std::string_view strip_config_comment(std::string_view line);
// The arguments of a line as ssh splits them: at blanks, "…" and '…'
// grouping, \", \', \\ and (unquoted) "\ " escaped, a '#' at a word's start
// ending the line. None when a quote is left open.
std::optional<std::vector<std::string>> split_config_args(std::string_view text);
// Keyword and arguments of a line: the keyword ends at a blank or at one
// '=' ("Port=22", "Port = 22"). None for an empty or comment line, one that
// begins with a double quote, or one whose quote never closes.
std::optional<std::pair<std::string, std::vector<std::string>>> split_config_keyword(std::string_view line);
// The same with the arguments joined by single blanks.
std::optional<std::pair<std::string, std::string>> split_config_line(std::string_view line);
// OpenSSH wildcard match ('*', '?'), ASCII case-insensitive, whole name.
bool host_pattern_matches(std::string_view pattern, std::string_view name);
std::optional<JumpSpec> parse_jump_spec(std::string_view text);
std::string expand_home_prefix(std::string_view text, const Home& home);

// The paths one Include value names; a '*' or '?' in the last component lists
// that folder (sorted), anything else is taken as it stands.
std::vector<std::filesystem::path> expand_include_paths(std::string_view value,
                                                        const std::filesystem::path& base,
                                                        const Home& home);
std::vector<std::filesystem::path> expand_include_args(const std::vector<std::string>& paths,
                                                       const std::filesystem::path& base, const Home& home);
// The file's lines with Include lines replaced by the included files' lines.
// Depth above 8 and files already in `visited` give nothing.
std::vector<std::string> read_config_with_includes(const std::filesystem::path& path, int depth,
                                                   std::set<std::filesystem::path>& visited,
                                                   const Home& home);

std::vector<SshConfigHost> parse_ssh_config(std::string_view text);
SshHostOptions ssh_config_lookup(const std::vector<SshConfigHost>& blocks, std::string_view alias,
                                 const Home& home);
// ssh_config_lookup for many aliases of one configuration: blocks whose
// patterns are all plain names are found by name instead of by trying every
// block, so importing N aliases stays near linear. Same answers as
// ssh_config_lookup; `blocks` must outlive the index.
class SshConfigIndex {
public:
    explicit SshConfigIndex(const std::vector<SshConfigHost>& blocks);
    SshHostOptions lookup(std::string_view alias, const Home& home) const;

private:
    const std::vector<SshConfigHost>* blocks_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_name_;  // lower-case name -> blocks
    std::vector<std::size_t> general_;  // blocks with a wildcard or a negation
};

std::vector<std::string> identity_files_for_host(std::string_view key_path, const SshHostOptions& options,
                                                 const Home& home);

// Reads ~/.ssh/config (with includes) afresh and merges it with the profile.
ResolvedSshTarget resolve_ssh_config_for_host(const ConnectRequest& request);
ResolvedSshTarget resolve_ssh_config_for_host(const ConnectRequest& request, const Home& home);

}  // namespace qv