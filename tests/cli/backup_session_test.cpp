// Which profile a device backup connects with.
#include "cli/backup_session.hpp"

#include <gtest/gtest.h>

#include <random>

#include "store/store.hpp"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::cli;

namespace {

struct ConfigFolder {
    fs::path dir;
    ConfigFolder() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("qv-backup-profile-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir);
    }
    ~ConfigFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

SavedSession saved(std::string name, std::string host, std::string vendor = "auto") {
    SavedSession s;
    s.id = name;
    s.name = std::move(name);
    s.request.host = std::move(host);
    s.request.protocol = Protocol::Telnet;
    s.request.port = 2323;
    s.request.vendor = std::move(vendor);
    return s;
}

const LineReader kNoStdin = [] { return std::optional<std::string>(); };

}  // namespace

TEST(BackupProfile, SavedSessionsAndHostOptions) {
    ConfigFolder cfg;
    SessionTree tree;
    tree.sessions.push_back(saved("core-1", "10.0.0.1", "junos"));
    tree.sessions.push_back(saved("blank", ""));
    Folder f;
    f.id = f.name = "lab";
    f.sessions.push_back(saved("edge-a", "10.0.0.9"));
    f.sessions.push_back(saved("edge-b", "10.0.0.9"));
    f.sessions.push_back(saved("edge-c", "10.0.0.7"));
    tree.folders.push_back(f);
    ASSERT_TRUE(store::write_sessions_file(cfg.dir, tree).ok());

    // By name, case ignored; by the one host; --session first.
    auto by_name = backup_profile({"backup", "CORE-1"}, "CORE-1", cfg.dir, kNoStdin);
    ASSERT_TRUE(by_name.ok()) << by_name.error().message;
    EXPECT_EQ(by_name->host, "10.0.0.1");
    EXPECT_EQ(by_name->vendor, "junos");
    EXPECT_TRUE(by_name->cliMode && by_name->batch && by_name->interactiveShell);
    auto by_host = backup_profile({"backup", "10.0.0.7"}, "10.0.0.7", cfg.dir, kNoStdin);
    ASSERT_TRUE(by_host.ok());
    EXPECT_EQ(by_host->port, 2323);
    auto by_option = backup_profile({"backup", "--session", "edge-c", "x"}, "x", cfg.dir, kNoStdin);
    ASSERT_TRUE(by_option.ok());
    EXPECT_EQ(by_option->host, "10.0.0.7");
    auto missing = backup_profile({"backup", "--session", "nope", "x"}, "x", cfg.dir, kNoStdin);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "No saved session named \"nope\".");

    // A saved session without a host connects to the target.
    auto blank = backup_profile({"backup", "blank"}, "blank", cfg.dir, kNoStdin);
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(blank->host, "blank");

    // Two sessions with the host: neither; the host options decide, with the
    // target appended as --host only when --host is absent.
    auto twice = backup_profile({"backup", "10.0.0.9", "--user", "ops"}, "10.0.0.9", cfg.dir, kNoStdin);
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(twice->host, "10.0.0.9");
    EXPECT_EQ(twice->protocol, Protocol::Ssh);
    EXPECT_EQ(twice->port, 22);
    EXPECT_EQ(twice->username, "ops");
    auto with_host = backup_profile({"backup", "--host", "192.0.2.5", "--protocol", "telnet"}, "10.0.0.9", cfg.dir,
                                    kNoStdin);
    ASSERT_TRUE(with_host.ok()) << with_host.error().message;
    EXPECT_EQ(with_host->host, "192.0.2.5");
    EXPECT_EQ(with_host->protocol, Protocol::Telnet);

    // --key beats -i; a password from the environment is used.
    ::setenv("QUIVENLY_PASSWORD", "pw", 1);
    auto keyed = backup_profile({"backup", "r9", "-i", "/k2", "--key", "/k1"}, "r9", cfg.dir, kNoStdin);
    ::unsetenv("QUIVENLY_PASSWORD");
    ASSERT_TRUE(keyed.ok());
    EXPECT_EQ(keyed->keyPath, "/k1");
    EXPECT_EQ(keyed->password, "pw");
}

TEST(BackupProfile, CommandTimeout) {
    ::unsetenv("QUIVENLY_TIMEOUT");
    EXPECT_EQ(backup_command_timeout({"backup", "r1"}), std::chrono::seconds(60));
    EXPECT_EQ(backup_command_timeout({"backup", "r1", "--timeout", "5"}), std::chrono::seconds(5));
    ::setenv("QUIVENLY_TIMEOUT", "7", 1);
    EXPECT_EQ(backup_command_timeout({"backup", "r1"}), std::chrono::seconds(7));
    ::unsetenv("QUIVENLY_TIMEOUT");
}
