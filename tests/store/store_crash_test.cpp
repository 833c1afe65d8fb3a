// A save killed at any instant never costs the user the saved tree.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "store/store_fixture.hpp"

namespace qv::store::test {
namespace {

SessionTree big_tree(const std::string& tag, int folders, int per_folder) {
    SessionTree tree;
    for (int f = 0; f < folders; ++f) {
        Folder folder{fmt::format("f{}", f), fmt::format("{} site {}", tag, f), {}, {}};
        for (int s = 0; s < per_folder; ++s) {
            folder.sessions.push_back(
                ssh_session(fmt::format("{}-{}", f, s), fmt::format("{} r{}", tag, s), fmt::format("10.{}.0.{}", f, s)));
        }
        tree.folders.push_back(std::move(folder));
    }
    return tree;
}

// A child saves the two trees in turn until it is killed at a random instant
// within about two saves. Afterwards the file must be exactly one of the two
// saved texts, so that loading it gives one of the two trees; a full load is
// checked every few runs and at the end.
TEST_F(StoreTest, KilledSaveLeavesOldOrNewTree) {
    const SessionTree old_tree = big_tree("old", 6, 20);
    const SessionTree new_tree = big_tree("new", 7, 20);
    platform::MemoryKeychain keychain;
    ASSERT_TRUE(write_sessions_file(dir(), new_tree, keychain).ok());
    const std::string new_text = read(dir() / "sessions.json");
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(write_sessions_file(dir(), old_tree, keychain).ok());
    const auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    const std::string old_text = read(dir() / "sessions.json");

    std::mt19937 rng(2024);
    for (int run = 0; run < 200; ++run) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) (void)write_sessions_file(dir(), i % 2 ? old_tree : new_tree, keychain);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (2 * save_us.count() + 1)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string text = read(dir() / "sessions.json");
        ASSERT_TRUE(text == old_text || text == new_text) << "run " << run << ": " << text.size() << " bytes";
        if (run % 25 == 0) {
            SessionTree got = load_sessions(dir());
            ASSERT_TRUE(got == old_tree || got == new_tree) << "run " << run;
        }
    }
    SessionTree last = load_sessions(dir());
    EXPECT_TRUE(last == old_tree || last == new_tree);
    EXPECT_TRUE(names_starting(dir(), "sessions.bad-").empty());
}

}  // namespace
}  // namespace qv::store::test
