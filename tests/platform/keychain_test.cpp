#include "platform/keychain.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/keyring_session.hpp"
#include "support/process_env.hpp"

namespace qv::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

const std::string kNoServiceRead =
    "The system keyring is not available: no Secret Service answered on the session bus; start gnome-keyring or "
    "another Secret Service and check it with secret-tool.";
const std::string kNoServiceWrite =
    "Could not store the passphrase in the system keyring (no Secret Service answered on the session bus; start "
    "gnome-keyring or another Secret Service and check it with secret-tool). It was not written to a Quivenly file.";

TEST(Keychain, DecodesStoredBytes) {
    struct Case {
        const char* name;
        std::string bytes, text;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"utf-8", "p\xc3\xa4ss", "p\xc3\xa4ss"},
        {"utf-16le from another tool", std::string("h\0u\0n\0t\0e\0r\0" "2\0", 14), "hunter2"},
        {"utf-16le latin-1 unit", std::string("\xe9\0", 2), "\xc3\xa9"},
        {"a zero low byte is not utf-16", std::string("a\0\0\0", 4), std::string("a\0\0\0", 4)},
        {"odd length is not utf-16", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"invalid utf-8 replaced", "ab\xff", "ab\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_secret_bytes(c.bytes), c.text);
    }
}

TEST(Keychain, MemoryBackendKeepsEntriesUnderTheProgramTarget) {
    MemoryKeychain kc;
    ASSERT_TRUE(kc.write_secret("cred:ROUTER_1", "first").ok());
    ASSERT_TRUE(kc.write_secret("cred:ROUTER_1", "second").ok());
    ASSERT_TRUE(kc.write_secret("empty", "").ok());
    EXPECT_EQ(kc.entries(), (std::map<std::string, std::string>{{"Quivenly:cred:ROUTER_1", "second"}}));
    EXPECT_EQ(kc.read_secret("cred:ROUTER_1").value(), "second");
    EXPECT_EQ(kc.read_secret("missing").value(), std::nullopt);

    kc.put_raw("Quivenly:wide", std::string("p\0w\0", 4));
    kc.put_raw("Quivenly:blank", "");
    EXPECT_EQ(kc.read_secret("wide").value(), "pw");
    EXPECT_EQ(kc.read_secret("blank").value(), std::nullopt);

    ASSERT_TRUE(kc.delete_secret("wide").ok());
    EXPECT_EQ(kc.read_secret("wide").value(), std::nullopt);

    kc.make_unavailable();
    EXPECT_EQ(kc.read_secret("cred:ROUTER_1").error().message, kNoServiceRead);
    EXPECT_EQ(kc.write_secret("x", "y").error().message, kNoServiceWrite);
}

TEST(Keychain, ProcessKeychainCanBeReplaced) {
    auto mem = std::make_shared<MemoryKeychain>();
    set_system_keychain(mem);
    ASSERT_TRUE(keychain_write_secret("k", "v").ok());
    EXPECT_EQ(keychain_read_secret("k").value(), "v");
    EXPECT_EQ(mem->entries().count("Quivenly:k"), 1u);
    set_system_keychain(nullptr);
}

TEST(SecretServiceKeychain, NoSessionBusFailsAtOnceNamingSecretTool) {
    ScopedEnv env({{"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/qv-bus")},
                   {"DISPLAY", std::nullopt}});
    auto kc = make_secret_service_keychain();
    auto read = kc->read_secret("cred:ROUTER_1");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, kNoServiceRead);
    auto write = kc->write_secret("cred:ROUTER_1", "hunter2");
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error().message, kNoServiceWrite);
    EXPECT_TRUE(kc->write_secret("cred:ROUTER_1", "").ok()) << "an empty secret writes nothing";
}

// A bus that accepts the connection and then never says a word: the call
// must come back with an error rather than wait for it.
TEST(SecretServiceKeychain, SilentBusIsGivenUp) {
    TempDir dir;
    const std::string sock_path = (dir / "bus").string();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    ScopedEnv env({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + sock_path}});
    auto kc = make_secret_service_keychain(std::chrono::milliseconds(300));
    auto read = kc->read_secret("cred:ROUTER_1");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message,
              "The system keyring is not available: the Secret Service did not answer within 300 ms; unlock the "
              "keyring and check it with secret-tool.");
    ::close(fd);
}

std::string secret_tool(const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv{"secret-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_child(argv, {}, input).output;
}

TEST(SecretServiceKeychain, EndToEndWithGnomeKeyring) {
    QV_RUN_IN_KEYRING_SESSION();
    auto kc = make_secret_service_keychain();

    // Ours, seen by secret-tool.
    ASSERT_TRUE(kc->write_secret("cred:ROUTER_1", "hunter2").ok());
    EXPECT_EQ(secret_tool({"lookup", "target", "Quivenly:cred:ROUTER_1"}), "hunter2");
    EXPECT_EQ(kc->read_secret("cred:ROUTER_1").value(), "hunter2");

    // secret-tool's, seen by us, and replaced rather than doubled.
    secret_tool({"store", "--label=router2", "target", "Quivenly:router2"}, "from-tool");
    EXPECT_EQ(kc->read_secret("router2").value(), "from-tool");
    ASSERT_TRUE(kc->write_secret("router2", "replaced").ok());
    EXPECT_EQ(kc->read_secret("router2").value(), "replaced");
    std::string listing = secret_tool({"search", "--all", "target", "Quivenly:router2"});
    std::size_t items = 0;
    for (std::size_t at = 0; (at = listing.find("secret = ", at)) != std::string::npos; ++at) ++items;
    EXPECT_EQ(items, 1u) << listing;

    EXPECT_EQ(kc->read_secret("absent").value(), std::nullopt);
    ASSERT_TRUE(kc->delete_secret("router2").ok());
    EXPECT_EQ(kc->read_secret("router2").value(), std::nullopt);
}

}  // namespace
}  // namespace qv::platform
