#include "runtime/transport/telnet.hpp"

#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace qv::runtime;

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

TelnetOutput feed(TelnetState& s, const std::vector<std::string>& chunks) {
    TelnetOutput all;
    for (const auto& c : chunks) {
        auto o = telnet_receive(s, c);
        all.data += o.data;
        all.reply += o.reply;
    }
    return all;
}

const std::string kNaws132x50 = b({255, 250, 31, 0, 132, 0, 50, 255, 240});

}  // namespace

TEST(Telnet, BuildersAreByteExact) {
    auto s = telnet_new();
    EXPECT_EQ(hex(telnet_initial_offer(s)), hex(b({255, 251, 31, 255, 251, 24, 255, 253, 3})));
    EXPECT_TRUE(s.will_sent[31] && s.will_sent[24] && s.do_sent[3]);
    EXPECT_EQ(hex(telnet_nop_bytes()), "ff f1");
    EXPECT_EQ(hex(telnet_break_bytes()), "ff f3");
    EXPECT_EQ(hex(telnet_escape_iac(b({1, 255, 2, 255, 255}))), "01 ff ff 02 ff ff ff ff");
    EXPECT_EQ(telnet_escape_iac(""), "");
    EXPECT_EQ(hex(telnet_naws_bytes(132, 50)), hex(kNaws132x50));
    EXPECT_EQ(hex(telnet_naws_bytes(255, 24)), "ff fa 1f 00 ff ff 00 18 ff f0");
    EXPECT_EQ(hex(telnet_naws_bytes(0xFFFF, 0x01FF)), "ff fa 1f ff ff ff ff 01 ff ff ff f0");
}

TEST(Telnet, ReceiveTable) {
    struct Case {
        const char* name;
        bool offered;  // the initial offer went out first
        std::uint16_t cols, rows;
        const char* terminal_type;
        std::vector<std::string> chunks;
        std::string data, reply;
    };
    const std::vector<Case> cases = {
        {"plain bytes pass", true, 80, 24, "", {"hello\r\n"}, "hello\r\n", ""},
        {"IAC IAC is one data byte", true, 80, 24, "", {b({'a', 255, 255, 'b'})}, b({'a', 255, 'b'}), ""},
        {"IAC cut before its verb waits", true, 80, 24, "", {b({'a', 255}), b({255, 'b'})}, b({'a', 255, 'b'}), ""},
        {"IAC DO cut before the option waits", true, 80, 24, "", {b({'x', 255, 253}), b({1, 'y'})}, "xy",
         b({255, 252, 1})},
        {"DO ECHO twice answers once", true, 80, 24, "", {b({255, 253, 1, 255, 253, 1})}, "", b({255, 252, 1})},
        {"WILL ECHO and BINARY get DO, SGA already asked", true, 80, 24, "",
         {b({255, 251, 1, 255, 251, 3, 255, 251, 0})}, "", b({255, 253, 1, 255, 253, 0})},
        {"WILL SGA without the offer gets DO once", false, 80, 24, "", {b({255, 251, 3, 255, 251, 3})}, "",
         b({255, 253, 3})},
        {"unknown WILL gets DONT once", true, 80, 24, "", {b({255, 251, 2, 255, 251, 5, 255, 251, 5})}, "",
         b({255, 254, 2, 255, 254, 5})},
        {"WONT then WILL asks again", false, 80, 24, "", {b({255, 251, 1, 255, 252, 1, 255, 251, 1})}, "",
         b({255, 253, 1, 255, 253, 1})},
        {"DO NAWS after the offer sends only the size", true, 132, 50, "", {b({255, 253, 31})}, "", kNaws132x50},
        {"DO NAWS without the offer says WILL first", false, 132, 50, "", {b({255, 253, 31, 255, 253, 31})}, "",
         b({255, 251, 31}) + kNaws132x50 + kNaws132x50},
        {"DONT then DO TTYPE says WILL again", true, 80, 24, "", {b({255, 254, 24, 255, 253, 24})}, "",
         b({255, 251, 24})},
        {"TTYPE SEND answers the type", true, 80, 24, "", {b({255, 250, 24, 1, 255, 240})}, "",
         b({255, 250, 24, 0}) + "xterm-256color" + b({255, 240})},
        {"TTYPE SEND with a set type, split", true, 80, 24, "vt220", {b({255, 250, 24}), b({1, 255}), b({240})}, "",
         b({255, 250, 24, 0}) + "vt220" + b({255, 240})},
        {"TTYPE with only the option byte is ignored", true, 80, 24, "", {b({255, 250, 24, 255, 240, 'z'})}, "z", ""},
        {"other subnegotiation ignored, no data from inside", true, 80, 24, "",
         {b({255, 250, 32, 'a', 255, 255, 'b', 255, 1, 'c', 255, 240, 'd'})}, "d", ""},
        {"NOP, BRK, GA and stray SE dropped", true, 80, 24, "", {b({'a', 255, 241, 255, 243, 255, 249, 255, 240, 'b'})},
         "ab", ""},
        {"replies keep arrival order", false, 80, 24, "", {b({255, 253, 1, 255, 251, 1, 255, 253, 5})}, "",
         b({255, 252, 1, 255, 253, 1, 255, 252, 5})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = telnet_new();
        telnet_set_terminal_type(s, c.terminal_type);
        if (c.offered) telnet_initial_offer(s);
        s.cols = c.cols;
        s.rows = c.rows;
        auto out = feed(s, c.chunks);
        EXPECT_EQ(hex(out.data), hex(c.data));
        EXPECT_EQ(hex(out.reply), hex(c.reply));
    }
}

TEST(Telnet, IncompleteCommandsGiveNothingUntilCompleted) {
    auto s = telnet_new();
    for (const std::string& part : {b({255}), b({253})}) {
        auto o = telnet_receive(s, part);
        EXPECT_TRUE(o.data.empty() && o.reply.empty());
    }
    EXPECT_EQ(hex(telnet_receive(s, b({24})).reply), "ff fb 18");
    EXPECT_TRUE(s.pending.empty());
}

TEST(Telnet, NawsFlagFollowsDoAndDont) {
    auto s = telnet_new();
    telnet_initial_offer(s);
    telnet_receive(s, b({255, 253, 31}));
    EXPECT_TRUE(s.naws_on);
    telnet_receive(s, b({255, 254, 31}));
    EXPECT_FALSE(s.naws_on);
    EXPECT_FALSE(s.will_sent[31]);
    telnet_set_terminal_type(s, "");
    EXPECT_EQ(s.terminal_type, "xterm-256color");
}

TEST(Telnet, UnendedSubnegotiationSwallowsDataWithinBoundedMemory) {
    auto s = telnet_new();
    telnet_receive(s, b({255, 250, 24}));
    auto o = telnet_receive(s, std::string(1 << 20, 'x'));
    EXPECT_TRUE(o.data.empty());
    EXPECT_LE(s.subneg.size(), TelnetState::kSubnegKeep);
    EXPECT_EQ(telnet_receive(s, b({255, 240}) + "ok").data, "ok");
}

// A recorded stream (a real telnetd's negotiation, a device banner, data
// with doubled 255s, subnegotiations with escaped bytes) decodes the same
// whatever the read sizes were.
TEST(Telnet, AnySplitDecodesLikeTheWholeStream) {
    std::string stream = b({255, 251, 37, 255, 251, 38, 255, 253, 24, 255, 253, 32, 255, 253, 35, 255, 253, 39});
    stream += b({255, 250, 24, 1, 255, 240});
    stream += "\r\nUser Access Verification\r\n\r\nUsername: ";
    stream += b({255, 251, 3, 255, 253, 1, 255, 253, 34, 255, 253, 31, 255, 251, 5, 255, 251, 1, 255, 253, 6,
                 255, 253, 0});
    for (int i = 0; i < 40; ++i) {
        stream += "line " + std::to_string(i) + " ";
        stream += b({255, 255, 'q', 255, 241, 0, 13, 10});
        if (i % 7 == 0) stream += b({255, 250, 32, 9, 255, 255, 255, 3, 255, 240});
        if (i % 11 == 0) stream += b({255, 253, 1, 255, 254, 31, 255, 253, 31, 255, 250, 24, 1, 255, 240});
    }
    stream += b({255, 250, 24, 1, 7});  // left open at the end

    // Beside it, noise dense in 255, verbs, SB and SE, to reach every
    // boundary case of the scan.
    std::mt19937 rng(20261231);
    std::string noise;
    const int alphabet[] = {255, 255, 255, 250, 240, 251, 252, 253, 254, 241, 24, 31, 1, 3, 0, 'a', 13, 10};
    for (int i = 0; i < 4000; ++i) noise.push_back(static_cast<char>(alphabet[rng() % std::size(alphabet)]));

    for (const std::string* input : {&stream, &noise}) {
        SCOPED_TRACE(input == &stream ? "recorded stream" : "noise");
        auto reference_state = telnet_new();
        telnet_set_terminal_type(reference_state, "vt220");
        telnet_initial_offer(reference_state);
        reference_state.cols = 255;
        const auto start = reference_state;
        const auto whole = telnet_receive(reference_state, *input);
        ASSERT_FALSE(whole.reply.empty());
        if (input == &stream) {
            ASSERT_NE(whole.data.find(b({255, 'q', 0})), std::string::npos);
        }

        for (int trial = 0; trial < 300; ++trial) {
            SCOPED_TRACE(trial);
            auto s = start;
            TelnetOutput got;
            std::size_t pos = 0;
            const std::size_t max_piece = trial == 0 ? 1 : 1 + rng() % (trial % 3 == 0 ? 4 : 64);
            while (pos < input->size()) {
                std::size_t len = std::min<std::size_t>(trial == 0 ? 1 : 1 + rng() % max_piece, input->size() - pos);
                telnet_receive_into(s, std::string_view(*input).substr(pos, len), got);
                pos += len;
            }
            ASSERT_EQ(hex(got.data), hex(whole.data));
            ASSERT_EQ(hex(got.reply), hex(whole.reply));
            EXPECT_EQ(s.pending, reference_state.pending);
            EXPECT_EQ(s.subneg, reference_state.subneg);
            EXPECT_EQ(s.in_subneg, reference_state.in_subneg);
            EXPECT_EQ(s.naws_on, reference_state.naws_on);
            EXPECT_EQ(s.will_sent, reference_state.will_sent);
            EXPECT_EQ(s.wont_sent, reference_state.wont_sent);
            EXPECT_EQ(s.do_sent, reference_state.do_sent);
            EXPECT_EQ(s.dont_sent, reference_state.dont_sent);
        }
    }
}
