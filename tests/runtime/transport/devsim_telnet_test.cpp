// The Telnet transport against our device simulator on loopback; its journal
// shows exactly which bytes and Telnet commands reached the device.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peers/peer_process.hpp"
#include "base/json.hpp"
#include "runtime/loopback.hpp"
#include "runtime/transport/telnet_transport.hpp"

using namespace qv::runtime;
using namespace std::chrono_literals;

namespace {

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

// The journal writes bytes as text with one code point per byte.
std::string latin1_bytes(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xC0 && i + 1 < utf8.size()) {
            out.push_back(static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// devsim on its own Telnet port, journalling raw wire bytes too.
class Devsim {
public:
    Devsim() : peer_(qv::test::PeerProcess::start({"devsim", "--journal-wire"})) {}
    const qv::test::PeerProcess& peer() const { return peer_; }

    // Journal records of one event kind, in order.
    std::vector<qv::json::Value> events(const std::string& kind) const {
        std::vector<qv::json::Value> out;
        std::ifstream f(peer_.str("journal"));
        std::string line;
        while (std::getline(f, line)) {
            auto v = qv::json::parse(line);
            if (v.ok() && v->is_object() && v->value("event", "") == kind) out.push_back(*v);
        }
        return out;
    }
    // Waits until at least `n` records of `kind` are in the journal, while
    // the transport keeps reading and answering what the device sends.
    std::vector<qv::json::Value> wait_for(SessionTransport& t, const std::string& kind, std::size_t n = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        auto ev = events(kind);
        while (ev.size() < n && std::chrono::steady_clock::now() < deadline) {
            qv::testing::pump(t, 20ms);
            ev = events(kind);
        }
        return ev;
    }
    // Every byte that reached the device after Telnet decoding, or on the wire.
    std::string bytes(const std::string& kind, const std::string& dir = "in") const {
        std::string all;
        for (const auto& e : events(kind))
            if (e.value("dir", "") == dir) all += latin1_bytes(e.value("data", ""));
        return all;
    }

private:
    qv::test::PeerProcess peer_;
};

class DevsimTelnetTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<Devsim>();
        QV_REQUIRE_PEER(sim->peer());
    }
    std::unique_ptr<TelnetTransport> open(const std::string& type, std::uint16_t cols, std::uint16_t rows) {
        TelnetConnectOptions o;
        o.host = sim->peer().host();
        o.port = static_cast<std::uint16_t>(sim->peer().port());
        o.terminal_type = type;
        o.cols = cols;
        o.rows = rows;
        auto r = TelnetTransport::connect(o);
        EXPECT_TRUE(r.ok()) << r.error().message;
        if (!r.ok()) return nullptr;
        auto t = std::move(*r);
        EXPECT_NE(qv::testing::read_until(*t, "R1>").find("R1>"), std::string::npos);
        return t;
    }
    std::unique_ptr<Devsim> sim;
};

}  // namespace

TEST_F(DevsimTelnetTest, InitialOfferTerminalTypeAndOneSizeReport) {
    auto t = open("vt220", 100, 30);
    ASSERT_TRUE(t);
    const auto ttype = sim->wait_for(*t, "ttype");
    ASSERT_EQ(ttype.size(), 1u);
    EXPECT_EQ(ttype[0].value("value", ""), "vt220");
    sim->wait_for(*t, "naws");
    for (int i = 0; i < 10; ++i) qv::testing::pump(*t, 20ms);  // time for a repeat to show
    // Read the wire only now: the journal is written as the bytes arrive.
    const std::string wire = sim->bytes("wire");
    EXPECT_EQ(hex(wire.substr(0, 9)), "ff fb 1f ff fb 18 ff fd 03");
    const auto naws = sim->events("naws");
    ASSERT_EQ(naws.size(), 1u);  // the device's DO NAWS gets exactly one report
    EXPECT_EQ(naws[0].value("cols", 0), 100);
    EXPECT_EQ(naws[0].value("rows", 0), 30);
    // Our offer, then one answer to the device's WILL ECHO; its WILL SGA,
    // DO NAWS and DO TTYPE were already agreed, so nothing goes back and forth.
    std::vector<std::string> ours;
    for (const auto& e : sim->events("telnet"))
        if (e.value("dir", "") == "in") ours.push_back(e.value("cmd", "") + " " + e.value("name", ""));
    EXPECT_EQ(ours, (std::vector<std::string>{"WILL NAWS", "WILL TTYPE", "DO SGA", "DO ECHO"}));
    EXPECT_TRUE(t->state().naws_on);
}

TEST_F(DevsimTelnetTest, ResizesAreReportedWithWidth255Doubled) {
    auto t = open("xterm-256color", 80, 24);
    ASSERT_TRUE(t);
    sim->wait_for(*t, "naws");
    ASSERT_TRUE(resize_transport(*t, 255, 50).ok());
    ASSERT_TRUE(resize_transport(*t, 0, 0).ok());
    const auto naws = sim->wait_for(*t, "naws", 3);
    ASSERT_EQ(naws.size(), 3u);
    EXPECT_EQ(naws[1].value("cols", 0), 255);
    EXPECT_EQ(naws[1].value("rows", 0), 50);
    EXPECT_EQ(naws[2].value("cols", 0), 1);
    EXPECT_EQ(naws[2].value("rows", 0), 1);
    EXPECT_NE(sim->bytes("wire").find("\xff\xfa\x1f\x00\xff\xff\x00\x32\xff\xf0"), std::string::npos);
}

TEST_F(DevsimTelnetTest, JournalShowsEscapedInputNopAndBreak) {
    auto t = open("xterm-256color", 80, 24);
    ASSERT_TRUE(t);
    ASSERT_TRUE(send_data(*t, "a\xff" "b").ok());
    ASSERT_TRUE(send_keepalive(*t, {KeepaliveAction::Kind::TelnetNop, {}}).ok());
    ASSERT_TRUE(t->send_break(300).ok());
    ASSERT_TRUE(send_data(*t, "\r").ok());
    sim->wait_for(*t, "break");
    ASSERT_EQ(sim->wait_for(*t, "nop").size(), 1u);
    ASSERT_EQ(sim->wait_for(*t, "break").size(), 1u);
    const std::string wire = sim->bytes("wire");
    EXPECT_NE(wire.find("a\xff\xff" "b\xff\xf1\xff\xf3\r"), std::string::npos) << hex(wire);
    const std::string typed = sim->bytes("data");
    EXPECT_NE(typed.find("a\xff" "b"), std::string::npos) << hex(typed);
}
