// Connection slots: the close reason's first value, and libssh log lines
// reaching only the connection whose thread wrote them.
#include <thread>

#include <gtest/gtest.h>

#include "ssh/ssh_callbacks.hpp"

namespace qv::ssh {
namespace {

TEST(SshCallbacks, CloseReasonFirstOneStays) {
    struct Case {
        const char* name;
        std::optional<std::string> description;
        std::string error;
        std::string expect;
    } cases[] = {
        {"description trimmed", std::string("  Idle timeout \r\n"), "", "The server disconnected: Idle timeout"},
        {"empty description", std::string(" "), "", "The server disconnected."},
        {"error without message", std::nullopt, "Socket error: disconnected", "Socket error: disconnected"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ConnectionSlots slots;
        on_server_disconnect(slots, k.description, k.error);
        on_server_disconnect(slots, std::string("later"), "");
        EXPECT_EQ(slots.close_reason.get().value_or(""), k.expect);
    }
}

TEST(SshCallbacks, LogLinesGoToTheirOwnThreadsConnection) {
    const std::string line_a =
        "ssh_kex_select_methods: Negotiated curve25519-sha256,ssh-ed25519,aes128-ctr,aes128-ctr,hmac-sha2-256,"
        "hmac-sha2-256,none,none,,";
    const std::string line_b =
        "ssh_kex_select_methods: Negotiated diffie-hellman-group14-sha1,ssh-rsa,aes128-cbc,aes128-cbc,hmac-sha1,"
        "hmac-sha1,none,none,,";
    ConnectionSlots a, b;
    std::thread ta([&] {
        LibraryLogRoute route(&a);
        route_library_log_line(line_a);
    });
    std::thread tb([&] {
        LibraryLogRoute route(&b);
        route_library_log_line(line_b);
        route_library_log_line(line_b);  // a re-key replaces the record
    });
    ta.join();
    tb.join();
    route_library_log_line(line_a);  // no route on this thread: dropped
    EXPECT_EQ(a.negotiated.get()->kex, "curve25519-sha256");
    EXPECT_FALSE(a.legacy_notice.get().has_value());
    EXPECT_EQ(a.key_exchanges.load(), 1u);
    EXPECT_EQ(b.negotiated.get()->kex, "diffie-hellman-group14-sha1");
    EXPECT_TRUE(b.negotiated.get()->legacy);
    EXPECT_TRUE(b.legacy_notice.get().has_value());
    EXPECT_EQ(b.key_exchanges.load(), 2u);
}

}  // namespace
}  // namespace qv::ssh
