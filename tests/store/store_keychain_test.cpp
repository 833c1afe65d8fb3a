// Remembered passwords live in the keychain, never in a file.
#include <gtest/gtest.h>

#include "support/keyring_session.hpp"
#include "store/store_fixture.hpp"

namespace qv::store::test {
namespace {

using ::qv::test::ScopedEnv;

const std::string kNotRemembered = "The password was not remembered: the system keyring is not available.";

SessionTree tree_with_remembered_password() {
    SessionTree tree;
    SavedSession s = ssh_session("7f3c", "core", "10.0.0.1");
    s.request.password = "hunter2-secret";
    s.request.rememberPassword = true;
    SavedSession with_ref = ssh_session("9a00", "edge", "10.0.0.2");
    with_ref.request.password = "typed-secret";
    with_ref.request.rememberPassword = true;
    with_ref.request.credentialRef = "op://vault/edge/password";
    tree.sessions.push_back(s);
    tree.folders.push_back(Folder{"f", "lab", {}, {with_ref}});
    return tree;
}

void expect_no_secret_in_files(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string text = platform::read_file_bytes(e.path()).value_or("");
        for (const char* secret : {"hunter2-secret", "typed-secret"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << e.path();
        }
    }
}

TEST_F(StoreTest, RememberedPasswordMovesToKeychain) {
    platform::MemoryKeychain keychain;
    auto notices = write_sessions_file(dir(), tree_with_remembered_password(), keychain);
    ASSERT_TRUE(notices.ok()) << notices.error().message;
    EXPECT_TRUE(notices->empty());
    EXPECT_EQ(keychain.entries(), (std::map<std::string, std::string>{{"Quivenly:session:7f3c", "hunter2-secret"}}));

    SessionTree got = load_sessions(dir());
    const ConnectRequest& kept = got.sessions.at(0).request;
    EXPECT_EQ(kept.credentialRef, "keychain://session:7f3c");
    EXPECT_EQ(kept.password, "");
    EXPECT_FALSE(kept.rememberPassword);
    const ConnectRequest& referenced = got.folders.at(0).sessions.at(0).request;
    EXPECT_EQ(referenced.credentialRef, "op://vault/edge/password");
    EXPECT_EQ(referenced.password, "");
    EXPECT_FALSE(referenced.rememberPassword);
    expect_no_secret_in_files(dir());

    // Saving the reloaded tree again keeps the reference and stores nothing new.
    ASSERT_TRUE(write_sessions_file(dir(), got, keychain).ok());
    EXPECT_EQ(load_sessions(dir()), got);
    EXPECT_EQ(keychain.entries().size(), 1u);
}

TEST_F(StoreTest, PasswordIsDroppedWhenKeychainFails) {
    platform::MemoryKeychain keychain;
    keychain.make_unavailable();
    auto notices = write_sessions_file(dir(), tree_with_remembered_password(), keychain);
    ASSERT_TRUE(notices.ok());
    EXPECT_EQ(*notices, Notices{kNotRemembered});
    const ConnectRequest r = load_sessions(dir()).sessions.at(0).request;
    EXPECT_EQ(r.password, "");
    EXPECT_EQ(r.credentialRef, "");
    EXPECT_FALSE(r.rememberPassword);
    expect_no_secret_in_files(dir());
}

// A password the file already held stays when the keychain cannot take it:
// on the save that finds it in a file another program wrote, and on the
// next one, which replaces the file this process wrote itself. One it never
// held is dropped.
TEST_F(StoreTest, AHeldPasswordStaysAcrossSavesWhileTheKeychainFails) {
    const std::string kLeftInFile =
        "A remembered password could not be moved to the system keyring, so it stays in sessions.json as it was. "
        "Fix: make the keyring available or set QUIVENLY_VAULT_KEY, then save again.";
    SessionTree tree;
    SavedSession s = ssh_session("7f3c", "core", "10.0.0.1");
    s.request.password = "hunter2-secret";
    s.request.rememberPassword = true;
    tree.sessions.push_back(s);
    put(dir() / "sessions.json", json::to_pretty(tree));
    platform::MemoryKeychain keychain;
    keychain.make_unavailable();
    for (const char* save : {"first", "second"}) {
        SCOPED_TRACE(save);
        auto notices = write_sessions_file(dir(), tree, keychain);
        ASSERT_TRUE(notices.ok()) << notices.error().message;
        EXPECT_EQ(*notices, Notices{kLeftInFile});
        EXPECT_EQ(load_sessions(dir()).sessions.at(0).request.password, "hunter2-secret");
    }
    tree.sessions[0].request.password = "a-new-secret";
    auto notices = write_sessions_file(dir(), tree, keychain);
    ASSERT_TRUE(notices.ok());
    EXPECT_EQ(*notices, Notices{kNotRemembered});
    EXPECT_EQ(load_sessions(dir()).sessions.at(0).request.password, "");
}

// The process's own keychain with no session bus at all: the common case on
// a headless Linux box.
TEST_F(StoreTest, PasswordIsDroppedWithoutSecretService) {
    ScopedEnv env({{"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/qv-bus")}});
    platform::set_system_keychain(nullptr);
    auto notices = write_sessions_file(dir(), tree_with_remembered_password());
    ASSERT_TRUE(notices.ok());
    EXPECT_EQ(*notices, Notices{kNotRemembered});
    EXPECT_EQ(load_sessions(dir()).sessions.at(0).request.credentialRef, "");
    expect_no_secret_in_files(dir());
}

TEST_F(StoreTest, RememberedPasswordEndsInGnomeKeyring) {
    QV_RUN_IN_KEYRING_SESSION();
    platform::set_system_keychain(nullptr);
    auto store = ensure_settings_file(dir(), logs());
    auto notices = write_sessions_file(dir(), tree_with_remembered_password());
    ASSERT_TRUE(notices.ok()) << notices.error().message;
    EXPECT_TRUE(notices->empty()) << notices->at(0);

    ConnectRequest saved = load_sessions(dir()).sessions.at(0).request;
    EXPECT_EQ(saved.credentialRef.rfind("keychain://", 0), 0u) << saved.credentialRef;
    auto lookup = ::qv::test::run_child({"secret-tool", "lookup", "target", "Quivenly:session:7f3c"});
    EXPECT_EQ(lookup.output, "hunter2-secret");
    EXPECT_EQ(platform::keychain_read_secret("session:7f3c").value(), "hunter2-secret");

    // A recent connection made with that password keeps it out too.
    ConnectRequest used = tree_with_remembered_password().sessions.at(0).request;
    ASSERT_TRUE(remember_recent_connection(dir(), used).ok());
    auto grep = ::qv::test::run_child({"grep", "-rl", "-e", "hunter2-secret", "-e", "typed-secret", dir().string()});
    EXPECT_EQ(grep.status, 1) << grep.output;
    expect_no_secret_in_files(dir());
}

}  // namespace
}  // namespace qv::store::test
