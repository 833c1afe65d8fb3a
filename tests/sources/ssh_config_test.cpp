// OpenSSH client configuration: line rules, patterns, lookup, includes and
// the merge with a profile.
#include "sources/ssh_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace qv;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("qv-sshcfg-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path write(const std::string& rel, const std::string& text) const {
        fs::path p = path / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

SshHostOptions lookup(const std::string& text, const std::string& alias) {
    return ssh_config_lookup(parse_ssh_config(text), alias, fs::path("/home/u"));
}

}  // namespace

TEST(SshConfig, HostPatternMatching) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "anything", true},           {"*", "", true},
        {"web-*", "web-01", true},         {"web-*", "web", false},
        {"WEB", "web", true},              {"r?", "r1", true},
        {"r?", "r12", false},              {"*.lab", "sw1.lab", true},
        {"*.lab", "sw1.lab.x", false},     {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyyd", false},       {"**", "x", true},
        {"10.0.*.1", "10.0.5.1", true},    {"db1", "db10", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(host_pattern_matches(c.pattern, c.name), c.match);
    }
}

TEST(SshConfig, LineSplittingAndComments) {
    struct Case {
        const char* line;
        bool has;
        const char* key;
        const char* value;
    } cases[] = {
        {"  HostName   10.0.0.1  ", true, "HostName", "10.0.0.1"},
        {"User \"admin\"", true, "User", "admin"},
        // One '=' may stand between keyword and value, as ssh_config(5) has it.
        {"Port=22", true, "Port", "22"},
        {"Port = 22", true, "Port", "22"},
        {"Host=eqhost", true, "Host", "eqhost"},
        {"\"quoted\" start", false, "", ""},
        {"   ", false, "", ""},
        {"IdentityFile \"~/.ssh/my key\"", true, "IdentityFile", "~/.ssh/my key"},
        {"User a#b # comment", true, "User", "a#b"},
        {"HostName \"open", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto kv = split_config_line(c.line);
        ASSERT_EQ(kv.has_value(), c.has);
        if (!c.has) continue;
        EXPECT_EQ(kv->first, c.key);
        EXPECT_EQ(kv->second, c.value);
    }
    EXPECT_EQ(strip_config_comment("User bob # the admin"), "User bob ");
    EXPECT_EQ(strip_config_comment("HostName \"a#b\" # c"), "HostName \"a#b\" ");
    EXPECT_EQ(strip_config_comment("User 'x#y' #z"), "User 'x#y' ");
    EXPECT_EQ(strip_config_comment("# all comment"), "");
    EXPECT_EQ(strip_config_comment("User a#b"), "User a#b");

    // Arguments as ssh splits them: quotes group, backslashes escape.
    struct Args {
        const char* text;
        std::vector<std::string> args;
    } args[] = {
        {"\"quoted alias\" plain", {"quoted alias", "plain"}},
        {"'single q' x\\ y", {"single q", "x y"}},
        {"a\\\"b \"c\\\"d\"", {"a\"b", "c\"d"}},
        {"one #two", {"one"}},
        {"", {}},
    };
    for (const auto& a : args) {
        SCOPED_TRACE(a.text);
        EXPECT_EQ(split_config_args(a.text), a.args);
    }
    EXPECT_FALSE(split_config_args("\"never closed").has_value());
}

TEST(SshConfig, JumpSpecs) {
    struct Case {
        const char* text;
        bool has;
        const char* host;
        const char* user;  // nullptr: none
        int port;          // -1: none
    } cases[] = {
        {"ops@bastion:2222", true, "bastion", "ops", 2222},
        {"bastion", true, "bastion", nullptr, -1},
        {"bastion:ssh", true, "bastion:ssh", nullptr, -1},
        {"bastion:", true, "bastion", nullptr, -1},
        {"bastion:99999", true, "bastion", nullptr, -1},
        {"@bastion", true, "@bastion", nullptr, -1},
        {"a@b@host:22", true, "host", "a@b", 22},
        {"none", false, "", nullptr, -1},
        {"  ", false, "", nullptr, -1},
        {"user@", false, "", nullptr, -1},
        {":22", false, "", nullptr, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto j = parse_jump_spec(c.text);
        ASSERT_EQ(j.has_value(), c.has);
        if (!c.has) continue;
        EXPECT_EQ(j->host, c.host);
        EXPECT_EQ(j->user, c.user ? std::optional<std::string>(c.user) : std::nullopt);
        EXPECT_EQ(j->port, c.port < 0 ? std::nullopt : std::optional<std::uint16_t>(c.port));
    }
}

TEST(SshConfig, LookupFirstValueWinsAcrossBlocks) {
    const std::string text =
        "Port 2200\n"
        "Host *\n"
        "  User star\n"
        "Host web\n"
        "  User webuser\n"
        "  HostName web.example.net\n"
        "  Port 70000\n"
        "  Port +2222\n"
        "  Port 3333\n";
    // Options before the first Host line apply to every host, first.
    auto web = lookup(text, "web");
    EXPECT_EQ(web.user, "star");
    EXPECT_EQ(web.host_name, "web.example.net");
    EXPECT_EQ(web.port, 2200);

    auto other = lookup(text, "other");
    EXPECT_EQ(other.user, "star");
    EXPECT_FALSE(other.host_name);
    EXPECT_EQ(other.port, 2200);

    auto web_port = lookup(text.substr(text.find("Host *")), "web");
    EXPECT_EQ(web_port.port, 2222);
    auto global = lookup("User nobody\nPort 2201\nHostName x\n", "anything");
    EXPECT_EQ(global.user, "nobody");
    EXPECT_EQ(global.port, 2201);
    EXPECT_EQ(global.host_name, "x");
}

TEST(SshConfig, NegatedPatternsExcludeABlock) {
    const std::string text = "Host * !bastion\n  User u1\n";
    EXPECT_FALSE(lookup(text, "bastion").user);
    EXPECT_EQ(lookup(text, "bastion2").user, "u1");
    EXPECT_EQ(lookup(text, "WEB").user, "u1");
    // A negation alone never makes a block apply.
    EXPECT_FALSE(lookup("Host !bad\n  User u\n", "good").user);
}

TEST(SshConfig, MatchBlocksAreEvaluatedWhereTheyCanBe) {
    // exec runs a command: never done here, so the block does not apply and
    // is named.
    const std::string text =
        "Host r1\n"
        "  Port 2201\n"
        "Match host r1 exec \"true\"\n"
        "  User frommatch\n"
        "  HostName frommatch\n"
        "Host r1\n"
        "  User fromhost\n";
    auto o = lookup(text, "r1");
    EXPECT_EQ(o.port, 2201);
    EXPECT_EQ(o.user, "fromhost");
    EXPECT_FALSE(o.host_name);
    auto blocks = parse_ssh_config(text);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].not_evaluable, "exec");
    EXPECT_EQ(blocks[1].match_line, "Match host r1 exec \"true\"");

    // host is the host name so far, originalhost the alias, user the user
    // so far; '!' negates a criterion, a pattern list may hold negations.
    const std::string matches =
        "Host core-1\n"
        "  HostName 10.7.0.1\n"
        "Match host 10.7.0.*,!10.7.0.99 originalhost core-*\n"
        "  User corenet\n"
        "Match !originalhost core-* user edge\n"
        "  Port 2022\n"
        "Match all\n"
        "  ProxyJump jump\n";
    auto core = lookup(matches, "core-1");
    EXPECT_EQ(core.user, "corenet");
    EXPECT_FALSE(core.port);
    EXPECT_EQ(core.proxy_jump, "jump");
    auto edge = lookup("User edge\n" + matches, "edge-1");
    EXPECT_EQ(edge.user, "edge");
    EXPECT_EQ(edge.port, 2022);
    for (const char* line : {"Match canonical", "Match final", "Match localnetwork 10.0.0.0/8", "Match host",
                             "Match nosuch x", "Match"}) {
        SCOPED_TRACE(line);
        auto b = parse_ssh_config(std::string(line) + "\n  User m\n");
        ASSERT_EQ(b.size(), 1u);
        EXPECT_TRUE(b[0].not_evaluable.has_value());
        EXPECT_FALSE(ssh_config_lookup(b, "x", std::nullopt).user);
    }
}

TEST(SshConfig, HostNameTokens) {
    struct Case {
        const char* value;
        const char* expect;
    } cases[] = {
        {"%h.lab.example", "sw1.lab.example"},
        {"100%%", "100%"},
        {"a%rb", "a%rb"},
        {"end%", "end%"},
        {"%h-%h", "sw1-sw1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(lookup(std::string("Host sw1\n HostName ") + c.value + "\n", "sw1").host_name, c.expect);
    }
}

TEST(SshConfig, ProxyJumpFirstHopAndNoneDecides) {
    auto o = lookup("Host t\n ProxyJump ops@j1:2200,j2\n", "t");
    ASSERT_TRUE(o.jump);
    EXPECT_EQ(o.jump->host, "j1");
    EXPECT_EQ(o.jump->user, "ops");
    EXPECT_EQ(o.jump->port, 2200);

    auto n = lookup("Host t\n ProxyJump none\nHost *\n ProxyJump j9\n", "t");
    EXPECT_TRUE(n.jump_decided);
    EXPECT_FALSE(n.jump);
}

TEST(SshConfig, IdentityFilesAndIdentitiesOnly) {
    TempDir home;
    home.write(".ssh/id_ed25519", "k");
    home.write(".ssh/id_rsa", "k");
    const std::string text =
        "Host a\n IdentityFile ~/.ssh/a_key\n IdentityFile /abs/k2\n"
        "Host *\n IdentityFile rel/k3\n IdentitiesOnly no\n";
    auto opts = ssh_config_lookup(parse_ssh_config(text), "a", home.path);
    const std::string ssh = (home.path / ".ssh").string();
    EXPECT_EQ(opts.identity_files,
              (std::vector<std::string>{ssh + "/a_key", "/abs/k2", "rel/k3"}));
    EXPECT_EQ(identity_files_for_host("", opts, home.path),
              (std::vector<std::string>{ssh + "/a_key", "/abs/k2", "rel/k3", ssh + "/id_ed25519", ssh + "/id_rsa"}));
    EXPECT_EQ(identity_files_for_host("/my/key", opts, home.path), (std::vector<std::string>{"/my/key"}));

    auto only = ssh_config_lookup(parse_ssh_config("Host b\n IdentitiesOnly yes\n"), "b", home.path);
    EXPECT_TRUE(only.identities_only);
    EXPECT_TRUE(identity_files_for_host("   ", only, home.path).empty());
}

TEST(SshConfig, IncludesDepthCyclesAndGlobs) {
    TempDir d;
    // Self include and a two-file cycle: each file read once.
    d.write("self", "Include self\nHost s\n User selfuser\n");
    std::set<fs::path> visited;
    auto lines = read_config_with_includes(d.path / "self", 0, visited, d.path);
    EXPECT_EQ(parse_ssh_config([&] {
                  std::string t;
                  for (auto& l : lines) t += l + "\n";
                  return t;
              }()).size(),
              1u);

    d.write("a", "Host a\n User ua\nInclude b\n");
    d.write("b", "Include a\nHost b\n User ub\n");
    visited.clear();
    EXPECT_EQ(read_config_with_includes(d.path / "a", 0, visited, d.path),
              (std::vector<std::string>{"Host a", " User ua", "Host b", " User ub"}));

    // Main file plus nine nested levels: levels 1..8 are read, level 9 is not.
    for (int i = 0; i <= 9; ++i) {
        std::string next = i < 9 ? "Include l" + std::to_string(i + 1) + "\n" : "";
        d.write("l" + std::to_string(i), "Host h" + std::to_string(i) + "\n" + next);
    }
    visited.clear();
    std::string joined;
    for (auto& l : read_config_with_includes(d.path / "l0", 0, visited, d.path)) joined += l + "\n";
    auto blocks = parse_ssh_config(joined);
    ASSERT_EQ(blocks.size(), 9u);
    EXPECT_EQ(blocks.back().patterns, std::vector<std::string>{"h8"});

    // A relative glob lists the folder beside the including file, sorted.
    d.write("cfg/main", "Include conf.d/*.conf\nHost z\n");
    d.write("cfg/conf.d/20-b.conf", "Host b20\n");
    d.write("cfg/conf.d/10-a.conf", "Host a10\n");
    d.write("cfg/conf.d/30-c.txt", "Host c30\n");
    visited.clear();
    joined.clear();
    for (auto& l : read_config_with_includes(d.path / "cfg/main", 0, visited, d.path)) joined += l + "\n";
    blocks = parse_ssh_config(joined);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].patterns[0], "a10");
    EXPECT_EQ(blocks[1].patterns[0], "b20");
    EXPECT_EQ(blocks[2].patterns[0], "z");

    // Missing files and unlistable folders contribute nothing.
    visited.clear();
    EXPECT_TRUE(read_config_with_includes(d.path / "missing", 0, visited, d.path).empty());
    EXPECT_TRUE(expand_include_paths("nowhere/*.conf", d.path, d.path).empty());
    // Quotes keep a path with a blank whole.
    EXPECT_EQ(expand_include_paths("\"~/x y\" plain", "/base", fs::path("/h")),
              (std::vector<fs::path>{"/h/x y", "/base/plain"}));
    EXPECT_EQ(expand_include_paths("~/inc /abs/f", "/base", fs::path("/h")),
              (std::vector<fs::path>{"/h/inc", "/abs/f"}));
}

TEST(SshConfig, ResolvingAProfile) {
    TempDir home;
    home.write(".ssh/config",
               "Host r1\n HostName 10.1.1.1\n User netops\n Port 2022\n ProxyJump j@jump:2200\n"
               "Host plain\n");
    qv::ConnectRequest req;
    req.host = "  r1 ";
    req.port = 22;
    req.proxyJumps = {"hop2", "none"};
    auto t = resolve_ssh_config_for_host(req, home.path);
    EXPECT_EQ(t.alias, "r1");
    EXPECT_EQ(t.host, "10.1.1.1");
    EXPECT_EQ(t.user, "netops");
    EXPECT_EQ(t.port, 2022);
    EXPECT_EQ(t.host_names, (std::vector<std::string>{"r1", "10.1.1.1"}));
    // The profile's own jump list replaces the configured one (as -J does).
    ASSERT_EQ(t.jump_hosts.size(), 1u);
    EXPECT_EQ(t.jump_hosts[0].host, "hop2");
    ASSERT_TRUE(t.config_jump);
    EXPECT_EQ(t.config_jump->host, "jump");
    req.proxyJumps.clear();
    auto configured = resolve_ssh_config_for_host(req, home.path);
    ASSERT_EQ(configured.jump_hosts.size(), 1u);
    EXPECT_EQ(configured.jump_hosts[0].host, "jump");
    EXPECT_EQ(configured.jump_hosts[0].user, "j");

    struct PortCase {
        std::uint16_t profile;
        const char* host;
        std::uint16_t expect;
    } ports[] = {{2200, "r1", 2200}, {22, "r1", 2022}, {0, "r1", 2022}, {0, "plain", 22}, {23, "plain", 23}};
    for (const auto& c : ports) {
        SCOPED_TRACE(std::to_string(c.profile) + " " + c.host);
        req.port = c.profile;
        req.host = c.host;
        EXPECT_EQ(resolve_ssh_config_for_host(req, home.path).port, c.expect);
    }

    req.host = "plain";
    req.username = " me ";
    req.keyPath = "  ";
    auto p = resolve_ssh_config_for_host(req, home.path);
    EXPECT_EQ(p.user, "me");
    EXPECT_FALSE(p.explicit_key);
    EXPECT_EQ(p.host_names, std::vector<std::string>{"plain"});

    // No home folder: no configuration at all.
    req.host = "r1";
    auto bare = resolve_ssh_config_for_host(req, std::nullopt);
    EXPECT_EQ(bare.host, "r1");
    EXPECT_TRUE(bare.identity_files.empty());
}

TEST(SshConfig, IndexAnswersAsTheFullLookup) {
    const std::string text =
        "Host *\n User star\n IdentityFile ~/.ssh/star\n"
        "Host r1 R1 r2\n HostName %h.lab\n Port 2201\n ProxyJump none\n"
        "Host r? !r3\n User rq\n IdentitiesOnly yes\n ProxyJump j1\n"
        "Host r1\n Port 9\n IdentityFile ~/.ssh/r1\n IdentitiesOnly no\n"
        "Host *.lab !bad.lab\n HostName other\n"
        "Host bad.lab x\n User bad\n"
        "Match host *.lab\n Port 7\n";
    auto blocks = parse_ssh_config(text);
    SshConfigIndex index(blocks);
    for (const char* alias : {"r1", "R1", "r2", "r3", "r4", "x", "bad.lab", "good.lab", "none", ""}) {
        SCOPED_TRACE(alias);
        EXPECT_EQ(index.lookup(alias, fs::path("/h")), ssh_config_lookup(blocks, alias, fs::path("/h")));
    }
}
