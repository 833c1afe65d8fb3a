// The Telnet transport against the system's telnetd (behind socat, from the
// test peers) on loopback: what the far side's shell sees of our terminal
// type, window size and escaped bytes.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "peers/peer_process.hpp"
#include "runtime/loopback.hpp"
#include "runtime/typing/pace.hpp"
#include "runtime/transport/telnet_transport.hpp"
#include "runtime/session/terminal_text.hpp"

using namespace qv::runtime;
using namespace std::chrono_literals;

namespace {

class TelnetdTest : public ::testing::Test {
protected:
    // One telnetd for the suite; each test makes its own connection.
    static void SetUpTestSuite() { server_ = new qv::test::PeerProcess(qv::test::PeerProcess::start({"telnetd"})); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { QV_REQUIRE_PEER(*server_); }

    std::unique_ptr<TelnetTransport> open(const std::string& type, std::uint16_t cols, std::uint16_t rows) {
        TelnetConnectOptions o;
        o.host = server_->host();
        o.port = static_cast<std::uint16_t>(server_->port());
        o.terminal_type = type;
        o.cols = cols;
        o.rows = rows;
        auto r = TelnetTransport::connect(o);
        EXPECT_TRUE(r.ok()) << r.error().message;
        if (!r.ok()) return nullptr;
        auto t = std::move(*r);
        EXPECT_NE(text_until(*t, "qtest$ ").find("qtest$ "), std::string::npos) << "no shell prompt";
        return t;
    }
    // Output cleaned of terminal codes, read until `needle` appears.
    static std::string text_until(TelnetTransport& t, const std::string& needle) {
        std::string text;
        TerminalCleaner c;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            auto r = qv::testing::pump(t, 500ms);
            text += terminal_cleaner_push(c, r.data);
            if (r.closed) break;
        }
        return text;
    }
    static void type(TelnetTransport& t, const std::string& line) {
        ASSERT_TRUE(send_data(t, with_session_line_endings(line + "\n", session_line_ending(qv::Protocol::Telnet))).ok());
    }

    static inline qv::test::PeerProcess* server_ = nullptr;
};

}  // namespace

TEST_F(TelnetdTest, ShellSeesTerminalTypeAndEachWindowSize) {
    auto t = open("vt220", 100, 30);
    ASSERT_TRUE(t);
    type(*t, "echo T=$TERM; stty size");
    std::string out = text_until(*t, "30 100");
    EXPECT_NE(out.find("T=vt220"), std::string::npos) << out;
    EXPECT_NE(out.find("30 100"), std::string::npos) << out;
    EXPECT_TRUE(t->state().naws_on);

    for (auto [cols, rows, want] : {std::tuple{132, 50, "50 132"}, std::tuple{255, 24, "24 255"}}) {
        SCOPED_TRACE(want);
        ASSERT_TRUE(resize_transport(*t, static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows)).ok());
        type(*t, "stty size");
        out = text_until(*t, want);
        EXPECT_NE(out.find(want), std::string::npos) << out;
    }
    close_transport(*t);
}

// A doubled 255 on the wire reaches the shell as one 255; sent raw, telnetd
// would take it for a command and eat the byte after it.
TEST_F(TelnetdTest, ByteFfArrivesAsExactlyOneByte) {
    auto t = open("xterm-256color", 80, 24);
    ASSERT_TRUE(t);
    // We answer DO BINARY with WONT, so telnetd may strip the eighth bit on
    // its terminal (ISTRIP). On a loaded machine that was still so after the
    // first prompt: the 255 reached the shell as 127, an erase. Clearing it
    // first leaves only the Telnet escaping under test.
    type(*t, "stty -istrip");
    ASSERT_NE(text_until(*t, "qtest$ ").find("qtest$ "), std::string::npos);
    ASSERT_TRUE(send_data(*t, "echo AB\xff" "C\r\n").ok());
    const std::string out = text_until(*t, "\nAB\xff" "C\n");
    EXPECT_NE(out.find("\nAB\xff" "C\n"), std::string::npos) << out;
    // NOP keepalives do not disturb the session.
    ASSERT_TRUE(send_keepalive(*t, {KeepaliveAction::Kind::TelnetNop, {}}).ok());
    type(*t, "echo still-$((40+2))");
    EXPECT_NE(text_until(*t, "\nstill-42").find("\nstill-42"), std::string::npos);
    close_transport(*t);
}
