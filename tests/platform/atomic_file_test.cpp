#include "platform/atomic_file.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "support/process_env.hpp"

namespace qv::platform {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AtomicFile, WritesPrivateFileAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path target = dir / "settings.json";
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0644);
    mode_t old_umask = ::umask(0);
    Status st = write_file_atomic(target, "new content");
    ::umask(old_umask);
    ASSERT_TRUE(st.ok()) << st.error().message;
    EXPECT_EQ(read_file_bytes(target), "new content");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

// A link where one of our files belongs would make a save replace, or a read
// disclose, a file outside the folder: refused, naming the link, and the
// file it points at is left alone. A dangling lock link never creates its
// target. A path the user names may follow a link when the caller asks.
TEST(AtomicFile, RefusesSymbolicLinksInPlaceOfOwnFiles) {
    TempDir dir;
    fs::create_directory(dir / "outside");
    std::ofstream(dir / "outside/victim") << "old";
    fs::create_symlink(dir / "outside/victim", dir / "sessions.json");

    Status st = write_file_atomic(dir / "sessions.json", "new");
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message.find((dir / "sessions.json").string() + " is a symbolic link"), std::string::npos)
        << st.error().message;
    EXPECT_EQ(read_file_bytes(dir / "outside/victim"), "old");
    EXPECT_TRUE(fs::is_symlink(dir / "sessions.json"));
    EXPECT_EQ(read_file_bytes(dir / "sessions.json", Links::Refuse), std::nullopt);
    EXPECT_EQ(read_file_bytes(dir / "sessions.json", Links::Follow), "old");

    fs::create_symlink(dir / "outside/created", dir / "sessions.json.lock");
    auto lock = FileLock::acquire(dir / "sessions.json");
    ASSERT_FALSE(lock.ok());
    EXPECT_NE(lock.error().message.find("sessions.json.lock is a symbolic link"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "outside/created"));

    ASSERT_TRUE(write_file_atomic(dir / "sessions.json", "new", 0600, Links::Follow).ok());
    EXPECT_TRUE(fs::is_symlink(dir / "sessions.json"));
    EXPECT_EQ(read_file_bytes(dir / "outside/victim"), "new");
}

TEST(AtomicFile, FailureLeavesTargetAndNoTemporary) {
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    // The folder is a regular file: every step that needs it fails, even as root.
    Status st = write_file_atomic(dir / "file" / "settings.json", "data");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message,
              "Could not write " + (dir / "file" / "settings.json").string() + ": Not a directory.");
    EXPECT_EQ(st.error().detail, "Not a directory");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file"});

    // A target that is a folder cannot be replaced; the temporary goes.
    fs::create_directory(dir / "taken");
    std::ofstream(dir / "taken/inner") << "keep";
    ASSERT_FALSE(write_file_atomic(dir / "taken", "data").ok());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "taken"}));
}

TEST(AtomicFile, RemovesTemporariesOfDeadProcessesOnly) {
    TempDir dir;
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string stale = "settings.json.tmp-" + std::to_string(dead) + "-0";
    const std::string live = "settings.json.tmp-" + std::to_string(::getppid()) + "-3";
    const std::string other = "sessions.json.tmp-" + std::to_string(dead) + "-0";
    for (const auto& n : {stale, live, other}) std::ofstream(dir / n) << "partial";
    ASSERT_TRUE(write_file_atomic(dir / "settings.json", "{}").ok());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{other, "settings.json", live}));
}

TEST(AtomicFile, CreatesPrivateFolders) {
    TempDir dir;
    fs::create_directory(dir / "existing");
    ::chmod((dir / "existing").c_str(), 0755);
    ASSERT_TRUE(create_private_dirs(dir / "existing/a/b").ok());
    EXPECT_EQ(mode_of(dir / "existing"), 0755u);
    EXPECT_EQ(mode_of(dir / "existing/a"), 0700u);
    EXPECT_EQ(mode_of(dir / "existing/a/b"), 0700u);
    EXPECT_TRUE(create_private_dirs(dir / "existing/a/b").ok());
    EXPECT_TRUE(create_private_dirs("").ok());

    std::ofstream(dir / "plain") << "x";
    Status st = create_private_dirs(dir / "plain/sub");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "Could not create folder " + (dir / "plain").string() + ": Not a directory.");
}

// A writer killed at any instant leaves the old file or the new one, whole.
TEST(AtomicFile, SurvivesKillAtRandomPoints) {
    TempDir dir;
    const fs::path target = dir / "sessions.json";
    const std::string a(1 << 20, 'a');
    const std::string b(3 << 19, 'b');
    ASSERT_TRUE(write_file_atomic(target, a).ok());
    std::mt19937 rng(12345);
    for (int run = 0; run < 200; ++run) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) (void)write_file_atomic(target, i % 2 ? a : b);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        auto got = read_file_bytes(target);
        ASSERT_TRUE(got.has_value());
        ASSERT_TRUE(*got == a || *got == b) << "run " << run << ": " << got->size() << " bytes";
    }
}

// Read-modify-write under the lock from two processes and two threads each:
// no increment is lost.
TEST(FileLock, SerialisesReadModifyWrite) {
    TempDir dir;
    const fs::path counter = dir / "counter";
    ASSERT_TRUE(write_file_atomic(counter, "0").ok());
    auto bump = [&](int times) {
        for (int i = 0; i < times; ++i) {
            auto lock = FileLock::acquire(counter);
            if (!lock.ok()) std::abort();
            int n = std::stoi(*read_file_bytes(counter));
            if (!write_file_atomic(counter, std::to_string(n + 1)).ok()) std::abort();
        }
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::thread t(bump, 100);
        bump(100);
        t.join();
        ::_exit(0);
    }
    std::thread t(bump, 100);
    bump(100);
    t.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file_bytes(counter), "400");
    EXPECT_EQ(mode_of(lock_path_for(counter)), 0600u);
}

TEST(FileLock, MissingFolderIsAnError) {
    TempDir dir;
    auto lock = FileLock::acquire(dir / "nope" / "known_hosts.json");
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().message,
              "Could not lock " + (dir / "nope" / "known_hosts.json").string() + ": No such file or directory.");
}

}  // namespace
}  // namespace qv::platform
