// Runs one test again inside a private D-Bus session with an unlocked
// gnome-keyring, so Secret Service tests never touch the desktop's keyring.
//
//   TEST(Suite, Name) {
//       QV_RUN_IN_KEYRING_SESSION();   // outer run: relaunch and check; inner run: go on
//       ... the test against the real keyring ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <fstream>

#include "support/process_env.hpp"

namespace qv::test {

inline bool in_keyring_session() { return std::getenv("QV_KEYRING_SESSION") != nullptr; }

// Empty when the tools are there, else the one that is missing.
inline std::string missing_keyring_tool() {
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
        if (!have_program(tool)) return tool;
    }
    return {};
}

// The daemon runs in the foreground under the script so that the script can
// end it by its pid: a daemonised gnome-keyring outlives the bus.
inline ChildResult run_test_in_keyring_session(const std::string& full_test_name) {
    TempDir home;
    const auto script = home / "keyring.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                             "printf 'qv-test' | gnome-keyring-daemon --foreground --unlock --components=secrets "
                             "> \"$HOME/keyring.env\" 2>&1 &\n"
                             "KR=$!\n"
                             "i=0\n"
                             "while [ $i -lt 200 ] && ! grep -q GNOME_KEYRING_CONTROL \"$HOME/keyring.env\"; do\n"
                             "  sleep 0.05; i=$((i+1))\n"
                             "done\n"
                             "\"$@\"\n"
                             "rc=$?\n"
                             "kill $KR\n"
                             "wait $KR\n"
                             "exit $rc\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return run_child({"dbus-run-session", "--", script.string(),
                      std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + full_test_name},
                     {{"QV_KEYRING_SESSION", std::string("1")},
                      {"HOME", home.path().string()},
                      {"XDG_DATA_HOME", (home / "data").string()},
                      {"XDG_RUNTIME_DIR", std::nullopt},
                      {"DISPLAY", std::nullopt},
                      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
}

}  // namespace qv::test

#define QV_RUN_IN_KEYRING_SESSION()                                                                      \
    do {                                                                                                 \
        if (!::qv::test::in_keyring_session()) {                                                         \
            std::string missing_ = ::qv::test::missing_keyring_tool();                                   \
            if (!missing_.empty()) {                                                                     \
                if (::qv::test::peers_required()) FAIL() << missing_ << " is missing";                   \
                GTEST_SKIP() << missing_ << " is missing";                                               \
            }                                                                                            \
            const auto* info_ = ::testing::UnitTest::GetInstance()->current_test_info();                 \
            auto r_ = ::qv::test::run_test_in_keyring_session(std::string(info_->test_suite_name()) + "." + \
                                                              info_->name());                            \
            EXPECT_EQ(r_.status, 0) << r_.output;                                                        \
            EXPECT_NE(r_.output.find("[  PASSED  ] 1 test"), std::string::npos) << r_.output;             \
            return;                                                                                      \
        }                                                                                                \
    } while (0)
