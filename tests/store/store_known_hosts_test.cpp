// The program's known hosts and a profile's own known-hosts file.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"

namespace qv::store::test {
namespace {

using ::qv::test::ScopedEnv;
using Kind = HostKeyCheck::Kind;

TEST_F(StoreTest, HostKeysAreLearntAndCompared) {
    auto store = ensure_settings_file(dir(), logs());
    EXPECT_EQ(compare_known_host_key(*store, "[r1]:22", "SHA256:aaa"), (HostKeyCheck{Kind::Unknown, "", "SHA256:aaa"}));
    ASSERT_TRUE(remember_host_key(*store, "[r1]:22", "SHA256:aaa").ok());
    ASSERT_TRUE(remember_host_key(*store, "[R1]:22", "SHA256:bbb").ok());
    ASSERT_TRUE(remember_host_key(*store, "[a]:2222", "SHA256:ccc").ok());
    EXPECT_EQ(compare_known_host_key(*store, "[r1]:22", "SHA256:aaa"), (HostKeyCheck{Kind::Same, "", ""}));
    EXPECT_EQ(compare_known_host_key(*store, "[r1]:22", "SHA256:new"),
              (HostKeyCheck{Kind::Changed, "SHA256:aaa", "SHA256:new"}));
    ASSERT_TRUE(remember_host_key(*store, "[r1]:22", "SHA256:new").ok());
    EXPECT_EQ(read(dir() / "known_hosts.json"),
              "{\n  \"[R1]:22\": \"SHA256:bbb\",\n  \"[a]:2222\": \"SHA256:ccc\",\n  \"[r1]:22\": \"SHA256:new\"\n}");
}

TEST_F(StoreTest, KnownHostsPathFromEnvironment) {
    auto store = ensure_settings_file(dir(), logs());
    const fs::path elsewhere = tmp() / "shared/hosts.json";
    ScopedEnv env({{"QUIVENLY_KNOWN_HOSTS", elsewhere.string()}});
    EXPECT_EQ(known_hosts_path(*store), elsewhere);
    ASSERT_TRUE(remember_host_key(*store, "h", "SHA256:x").ok());
    EXPECT_EQ(read(elsewhere), "{\n  \"h\": \"SHA256:x\"\n}");
    EXPECT_FALSE(fs::exists(dir() / "known_hosts.json"));
}

// OpenSSH's own file, named by mistake, must survive byte for byte.
TEST_F(StoreTest, OpenSshKnownHostsFileIsRefusedAndLeftAlone) {
    auto store = ensure_settings_file(dir(), logs());
    const std::string openssh =
        "|1|F1E1KeoE/eEWhi10WpGv4OdiO6Y=|3988QV0VE8wmZL7suNrYQLITLCg= ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMq\n"
        "10.0.0.1 ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTY=\n";
    const fs::path ssh_file = tmp() / "ssh/known_hosts";
    put(ssh_file, openssh);
    const std::string refusal = ssh_file.string() + " is not a Quivenly known-hosts file.";

    Status in_file = remember_host_key_in_file(*store, ssh_file, "10.0.0.1", "SHA256:x");
    ASSERT_FALSE(in_file.ok());
    EXPECT_EQ(in_file.error().message, refusal);
    EXPECT_EQ(compare_known_host_key_in_file(ssh_file, "10.0.0.1", "SHA256:x").kind, Kind::Unknown);

    ScopedEnv env({{"QUIVENLY_KNOWN_HOSTS", ssh_file.string()}});
    Status via_env = remember_host_key(*store, "10.0.0.1", "SHA256:x");
    ASSERT_FALSE(via_env.ok());
    EXPECT_EQ(via_env.error().message, refusal);
    EXPECT_EQ(compare_known_host_key(*store, "10.0.0.1", "SHA256:x").kind, Kind::Unknown);

    EXPECT_EQ(read(ssh_file), openssh);
    EXPECT_EQ(names_starting(ssh_file.parent_path(), "known_hosts"), std::vector<std::string>{"known_hosts"});
}

// The program's own file holding something else is damage: copied aside,
// then written anew, and a lookup meanwhile finds nothing.
TEST_F(StoreTest, OwnKnownHostsFileThatIsNotJsonIsBackedUpAndRewritten) {
    auto store = ensure_settings_file(dir(), logs());
    const std::string junk = "10.0.0.1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMq\n";
    put(dir() / "known_hosts.json", junk);
    EXPECT_EQ(compare_known_host_key(*store, "10.0.0.1", "SHA256:x").kind, Kind::Unknown);
    ASSERT_TRUE(remember_host_key(*store, "10.0.0.1", "SHA256:x").ok());
    EXPECT_EQ(read(dir() / "known_hosts.json"), "{\n  \"10.0.0.1\": \"SHA256:x\"\n}");
    const auto backups = names_starting(dir(), "known_hosts.bad-");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(read(dir() / backups[0]), junk);
}

TEST_F(StoreTest, ProfileKnownHostsFile) {
    auto store = ensure_settings_file(dir(), logs());
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string after;
        std::size_t backups;
    };
    const Case cases[] = {
        {"missing, folder made", std::nullopt, "{\n  \"h\": \"SHA256:x\"\n}", 0},
        {"empty", "", "{\n  \"h\": \"SHA256:x\"\n}", 0},
        {"blank is not JSON: copied aside", " \n", "{\n  \"h\": \"SHA256:x\"\n}", 1},
        {"ours", "\xEF\xBB\xBF{\"g\": \"SHA256:g\", \"h\": \"SHA256:old\"}",
         "{\n  \"g\": \"SHA256:g\",\n  \"h\": \"SHA256:x\"\n}", 0},
        {"ours but damaged: copied aside first", "{\"g\": ", "{\n  \"h\": \"SHA256:x\"\n}", 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tmp() / fmt::format("p{}/sub/hosts.json", n++);
        if (c.before) put(path, *c.before);
        ASSERT_TRUE(remember_host_key_in_file(*store, path, "h", "SHA256:x").ok());
        EXPECT_EQ(read(path), c.after);
        auto copies = names_starting(path.parent_path(), "hosts.bad-");
        ASSERT_EQ(copies.size(), c.backups);
        if (c.backups) {
            EXPECT_EQ(read(path.parent_path() / copies[0]), *c.before);
        }
        EXPECT_EQ(compare_known_host_key_in_file(path, "h", "SHA256:x").kind, Kind::Same);
    }
}

TEST_F(StoreTest, DamagedStoreKnownHostsReadsEmptyAndIsCopied) {
    auto store = ensure_settings_file(dir(), logs());
    put(dir() / "known_hosts.json", "{\"h\": 5}");
    EXPECT_TRUE(read_known_hosts_json(*store).empty());
    EXPECT_EQ(names_starting(dir(), "known_hosts.bad-").size(), 1u);
    ASSERT_TRUE(remember_host_key(*store, "h", "SHA256:x").ok());
    EXPECT_EQ(names_starting(dir(), "known_hosts.bad-").size(), 1u);
    EXPECT_EQ(read_known_hosts_json(*store), (KnownHosts{{"h", "SHA256:x"}}));
}

// Two processes, as the window and a command-line run would be, each learning
// 50 host keys at once: every one of the 100 is kept.
TEST_F(StoreTest, ParallelProcessesLoseNoHostKey) {
    (void)ensure_settings_file(dir(), logs());
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char c;
            if (::read(go[0], &c, 1) != 0) ::_exit(3);  // released together when the pipe closes
            ConfigStore store(dir());
            for (int i = 0; i < 50; ++i) {
                if (!remember_host_key(store, fmt::format("p{}-h{}", p, i), fmt::format("SHA256:{}", i))) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ConfigStore store(dir());
    KnownHosts hosts = read_known_hosts_json(store);
    EXPECT_EQ(hosts.size(), 100u);
    EXPECT_EQ(hosts.at("p1-h49"), "SHA256:49");
    EXPECT_TRUE(names_starting(dir(), "known_hosts.json.tmp-").empty());
}

}  // namespace
}  // namespace qv::store::test
