// The Telnet transport against a scripted peer on loopback: exact bytes on
// the wire in both directions.
#include "runtime/transport/telnet_transport.hpp"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "runtime/loopback.hpp"

using namespace qv::runtime;
using qv::testing::LoopbackPeer;
using qv::testing::pump;

namespace {

std::string b(std::initializer_list<int> v) {
    std::string s;
    for (int c : v) s.push_back(static_cast<char>(c));
    return s;
}

std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

const std::string kOffer = b({255, 251, 31, 255, 251, 24, 255, 253, 3});

class TelnetTransportTest : public ::testing::Test {
protected:
    void open(TelnetConnectOptions o = {}) {
        o.host = "127.0.0.1";
        o.port = peer.port();
        auto r = TelnetTransport::connect(o);
        ASSERT_TRUE(r.ok()) << r.error().message;
        t = std::move(*r);
        ASSERT_TRUE(peer.accept());
        ASSERT_EQ(hex(peer.read(kOffer.size())), hex(kOffer));
    }
    // The peer sends `bytes`; the transport reads them once and answers.
    Received deliver(const std::string& bytes) {
        peer.send(bytes);
        return pump(*t);
    }

    LoopbackPeer peer;
    std::unique_ptr<TelnetTransport> t;
};

}  // namespace

TEST_F(TelnetTransportTest, AnswersNegotiationOnceAndReportsTerminalType) {
    TelnetConnectOptions o;
    o.terminal_type = "vt220";
    open(o);
    deliver(b({255, 253, 1}));
    deliver(b({255, 253, 1}));  // a repeated DO ECHO gets no second answer
    deliver(b({255, 251, 5}));  // unknown WILL
    deliver(b({255, 251, 1, 255, 251, 3}));
    deliver(b({255, 253, 24, 255, 250, 24, 1, 255, 240}));
    const std::string want = b({255, 252, 1}) + b({255, 254, 5}) + b({255, 253, 1}) + b({255, 250, 24, 0}) +
                             "vt220" + b({255, 240});
    EXPECT_EQ(hex(peer.read(want.size())), hex(want));
    EXPECT_EQ(hex(peer.read()), "");  // and nothing after
}

TEST_F(TelnetTransportTest, ResizeBeforeDoNawsThenSplitDoNawsSendsOneReport) {
    open();
    ASSERT_TRUE(resize_transport(*t, 132, 50).ok());
    EXPECT_EQ(peer.read(SIZE_MAX, std::chrono::milliseconds(100)), "");  // NAWS not yet accepted
    deliver(b({255, 253}));
    EXPECT_EQ(peer.read(SIZE_MAX, std::chrono::milliseconds(100)), "");
    deliver(b({31}));
    const std::string naws = b({255, 250, 31, 0, 132, 0, 50, 255, 240});
    EXPECT_EQ(hex(peer.read()), hex(naws));

    ASSERT_TRUE(resize_transport(*t, 255, 24).ok());
    EXPECT_EQ(hex(peer.read()), hex(b({255, 250, 31, 0, 255, 255, 0, 24, 255, 240})));
    ASSERT_TRUE(resize_transport(*t, 0, 0).ok());
    EXPECT_EQ(hex(peer.read()), hex(b({255, 250, 31, 0, 1, 0, 1, 255, 240})));
    EXPECT_EQ(t->state().cols, 1);

    deliver(b({255, 254, 31}));  // DONT NAWS: later sizes are stored, not sent
    ASSERT_TRUE(resize_transport(*t, 100, 30).ok());
    EXPECT_EQ(peer.read(SIZE_MAX, std::chrono::milliseconds(100)), "");
    EXPECT_EQ(t->state().cols, 100);
}

TEST_F(TelnetTransportTest, JournalHoldsEscapedDataNopAndBreak) {
    open();
    peer.journal.clear();
    ASSERT_TRUE(send_data(*t, "a\xff" "b").ok());
    ASSERT_TRUE(send_keepalive(*t, {KeepaliveAction::Kind::TelnetNop, {}}).ok());
    ASSERT_TRUE(send_keepalive(*t, {KeepaliveAction::Kind::SshIgnore, {}}).ok());  // not Telnet's: nothing
    ASSERT_TRUE(send_keepalive(*t, {KeepaliveAction::Kind::None, {}}).ok());
    ASSERT_TRUE(send_keepalive(*t, {KeepaliveAction::Kind::SendPayload, "\r\xff"}).ok());
    ASSERT_TRUE(t->send_break(300).ok());
    auto check = run_check_command(*t, "show clock");
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error().message, "Remote commands run only on SSH.");
    peer.read();
    EXPECT_EQ(hex(peer.journal), "61 ff ff 62 ff f1 0d ff ff ff f3");
}

TEST_F(TelnetTransportTest, ReceiveStripsCommandsAndSeesTheEnd) {
    open();
    std::string data;
    peer.send("hi " + b({255, 255}) + "x" + b({255, 241}) + "\r\n");
    while (data.size() < 7) {
        auto r = pump(*t);
        ASSERT_FALSE(r.closed);
        data += r.data;
    }
    EXPECT_EQ(hex(data), hex("hi \xffx\r\n"));

    peer.close();
    Received r;
    for (int i = 0; i < 5 && !r.closed; ++i) r = pump(*t);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.close_reason, "");
    // The peer is gone: writes fail with a sentence, and never kill the process.
    qv::Status s;
    for (int i = 0; i < 20 && s.ok(); ++i) s = send_data(*t, "x");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message.rfind("Telnet write failed: ", 0), 0u) << s.error().message;
}

TEST_F(TelnetTransportTest, CloseShutsTheWriteSide) {
    open();
    close_transport(*t);
    peer.read();
    EXPECT_TRUE(peer.saw_eof());
    close_transport(*t);  // twice is harmless
}

TEST(TelnetConnect, StartTakesOverAConnectedSocket) {
    LoopbackPeer peer;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(peer.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    TelnetConnectOptions o;
    o.terminal_type = "ansi";
    o.cols = 0;  // used as 1
    auto t = TelnetTransport::start(fd, o);
    ASSERT_TRUE(t.ok()) << t.error().message;
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(hex(peer.read(kOffer.size())), hex(kOffer));
    peer.send(b({255, 253, 31, 255, 250, 24, 1, 255, 240}) + "ok");
    std::string data;
    for (int i = 0; i < 5 && data.size() < 2; ++i) data += pump(**t).data;
    EXPECT_EQ(data, "ok");
    EXPECT_EQ(hex(peer.read()), hex(b({255, 250, 31, 0, 1, 0, 24, 255, 240, 255, 250, 24, 0}) + "ansi" + b({255, 240})));
}

TEST(TelnetConnect, RefusedPortGivesASentence) {
    const auto port = qv::testing::free_port();
    TelnetConnectOptions o;
    o.host = "127.0.0.1";
    o.port = port;
    auto r = TelnetTransport::connect(o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Connection refused by 127.0.0.1:" + std::to_string(port) +
                                     ". The host is up but nothing is accepting that port. (Connection refused (os error 111))");
}
