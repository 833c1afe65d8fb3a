// XMODEM/YMODEM/ZMODEM: wire formats and receiver edge cases on scripted
// bytes, then real transfers over socat pty pairs against lrzsz and between
// our own sender and receiver.
#include "runtime/serial/modem.hpp"

#include <openssl/evp.h>
#include <fmt/format.h>

#include <deque>
#include <iostream>
#include <future>

#include <gtest/gtest.h>

#include "support/serial_peer.hpp"
#include "runtime/serial/serial_ports.hpp"

namespace modem = qv::runtime::modem;
using modem::Bytes;
using qv::testing::Clock;

namespace {

// A line whose incoming bytes are given up front; what we send is kept. Runs
// out like a silent peer: a read with nothing left times out.
class ScriptedLine final : public qv::platform::SerialIo {
public:
    explicit ScriptedLine(Bytes in) : in_(in.begin(), in.end()) {}
    qv::Result<std::size_t> read(std::uint8_t* buf, std::size_t n) override {
        if (in_.empty()) return qv::make_error("timed out", qv::platform::kTimedOutCode);
        std::size_t k = std::min(n, in_.size());
        for (std::size_t i = 0; i < k; ++i) {
            buf[i] = in_.front();
            in_.pop_front();
        }
        return k;
    }
    using qv::platform::SerialIo::write_all;
    qv::Status write_all(const std::uint8_t* d, std::size_t n) override {
        out.insert(out.end(), d, d + n);
        return {};
    }
    qv::Status flush() override { return {}; }
    qv::Status set_read_timeout(std::chrono::milliseconds) override { return {}; }
    std::chrono::milliseconds read_timeout() const override { return std::chrono::milliseconds(200); }
    qv::Status set_baud(std::uint32_t) override { return {}; }
    std::uint32_t baud() const override { return 9600; }
    qv::Status clear_input() override { return {}; }
    qv::Status set_break() override { return {}; }
    qv::Status clear_break() override { return {}; }
    qv::Result<qv::platform::ModemLines> modem_lines() override { return qv::platform::ModemLines{}; }

    Bytes out;

private:
    std::deque<std::uint8_t> in_;
};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes block(std::uint8_t n, const Bytes& data) { return modem::xmodem_block_bytes(n, data.data(), data.size()); }

Bytes block0(const std::string& name, const std::string& size_text) {
    Bytes d(128, 0);
    std::string h = name + std::string(1, '\0') + size_text;
    std::copy(h.begin(), h.end(), d.begin());
    return block(0, d);
}

std::string sha256(const Bytes& b) {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(b.data(), b.size(), md, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
    return hex;
}

std::unique_ptr<qv::platform::SerialPort> open_end(const std::string& path,
                                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    qv::platform::SerialSettings s;
    s.baud = 115200;
    s.read_timeout = timeout;
    auto p = qv::platform::SerialPort::open(path, s);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().message);
    return p.ok() ? std::move(p).value() : nullptr;
}

}  // namespace

TEST(ModemWire, CrcBlocksAndEscaping) {
    const std::string check = "123456789";
    EXPECT_EQ(modem::crc16(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x31C3);

    Bytes full(128, 0x55);
    Bytes b = block(1, full);
    ASSERT_EQ(b.size(), 133u);
    EXPECT_EQ(b[0], modem::SOH);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[2], 254);
    EXPECT_EQ(Bytes(b.begin() + 3, b.begin() + 131), full);  // exactly one block, no padding

    // 129 bytes: the second block holds 1 data byte and 127 SUB, CRC over all.
    Bytes one = block(2, {0x42});
    EXPECT_EQ(one[3], 0x42);
    EXPECT_EQ(std::count(one.begin() + 4, one.begin() + 131, modem::SUB), 127);
    std::uint16_t crc = modem::crc16(one.data() + 3, 128);
    EXPECT_EQ(one[131], crc >> 8);
    EXPECT_EQ(one[132], crc & 0xFF);

    struct Case {
        std::uint8_t in;
        bool escaped;
    } cases[] = {{0x7F, false}, {0xFF, false}, {0x41, false}, {0x18, true}, {0x11, true},
                 {0x13, true},  {0x91, true},  {0x93, true},  {0x00, true}, {0x9F, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("byte {:#04x}", c.in));
        Bytes e = modem::zmodem_escape({c.in});
        if (c.escaped) EXPECT_EQ(e, (Bytes{modem::ZDLE, static_cast<std::uint8_t>(c.in ^ 0x40)}));
        else EXPECT_EQ(e, Bytes{c.in});
    }

    // Header: ZPAD ZDLE ZBIN, type, ZP0..ZP3 (LSB first), CRC high first.
    // The type byte 0x0B is a control byte and goes escaped.
    Bytes h = modem::zmodem_header_bytes(modem::ZEOF, 0x44434241);
    EXPECT_EQ(Bytes(h.begin(), h.begin() + 9), (Bytes{0x2A, 0x18, 0x41, 0x18, 0x4B, 'A', 'B', 'C', 'D'}));
}

TEST(ModemReceive, ZmodemFramesNoiseAndRefusals) {
    auto hdr = [](std::uint8_t type, std::uint32_t arg) { return modem::zmodem_header_bytes(type, arg); };
    auto sub = [](std::string_view text, std::uint8_t end) {
        return modem::zmodem_subpacket_bytes(Bytes(text.begin(), text.end()), end);
    };
    using namespace std::string_view_literals;
    const Bytes start = cat({Bytes{'r', 'z', '\r'}, hdr(modem::ZRQINIT, 0), hdr(modem::ZFILE, 0)});
    // Line noise and flow-control bytes between frames are passed over.
    ScriptedLine good(cat({start, sub("a.bin\0" "5\0"sv, modem::ZCRCW), Bytes{'~', 0x11}, hdr(modem::ZDATA, 0),
                           sub("he", modem::ZCRCG), Bytes{0x13}, sub("llo", modem::ZCRCE), hdr(modem::ZEOF, 5),
                           hdr(modem::ZFIN, 0)}));
    auto f = modem::zmodem_receive_file(good);
    ASSERT_TRUE(f.ok()) << f.error().message;
    EXPECT_EQ(f->name, "a.bin");
    EXPECT_EQ(f->data, (Bytes{'h', 'e', 'l', 'l', 'o'}));

    struct Case {
        const char* name;
        Bytes after_start;
        std::string error;
    } cases[] = {
        {"fewer bytes than announced",
         cat({sub("a.bin\0" "9\0"sv, modem::ZCRCW), hdr(modem::ZDATA, 0), sub("hello", modem::ZCRCE),
              hdr(modem::ZEOF, 5)}),
         "The transfer ended after 5 of 9 bytes. Nothing was written."},
        {"the end before a whole file", cat({sub("a.bin\0"sv, modem::ZCRCW), hdr(modem::ZFIN, 0)}),
         modem::text::kZmodemIncomplete},
        {"a command to run", cat({sub("a.bin\0"sv, modem::ZCRCW), hdr(18, 0)}), modem::text::kZmodemCommand},
        {"the peer's cancel", Bytes(8, modem::CAN), modem::text::kZmodemCancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLine line(cat({start, c.after_start}));
        auto r = modem::zmodem_receive_file(line);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.error);
    }
}

TEST(ModemReceive, XmodemBlocksRepeatsWrapAndPadding) {
    // 256 full blocks (number 256 travels as 0), a repeat of block 1, a bad
    // block that gets NAK, noise between blocks, then a short last block.
    Bytes expect;
    Bytes in;
    for (int n = 1; n <= 256; ++n) {
        Bytes d(128, static_cast<std::uint8_t>(n));
        expect.insert(expect.end(), d.begin(), d.end());
        in = cat({in, block(static_cast<std::uint8_t>(n), d)});
        if (n == 1) in = cat({in, block(1, d), Bytes{'z', 'z'}});
    }
    Bytes corrupt = block(1, Bytes(128, 9));
    corrupt[10] ^= 0xFF;
    Bytes tail{'e', 'n', 'd', modem::SUB, modem::SUB};
    in = cat({in, corrupt, Bytes{modem::SOH, 5, 5}, block(1, tail), Bytes{modem::EOT}});
    ScriptedLine line(in);
    auto r = modem::xmodem_receive_file(line);
    ASSERT_TRUE(r.ok()) << r.error().message;
    expect.insert(expect.end(), {'e', 'n', 'd'});  // every trailing SUB goes, the file's own too
    EXPECT_EQ(*r, expect);
    EXPECT_EQ(line.out.front(), modem::C);
    EXPECT_EQ(std::count(line.out.begin(), line.out.end(), modem::NAK), 2);
    EXPECT_EQ(std::count(line.out.begin(), line.out.end(), modem::ACK), 256 + 1 + 1 + 1);

    // A block skipped is data lost: the transfer is cancelled, not finished.
    ScriptedLine gap(cat({block(1, Bytes(128, 1)), block(3, Bytes(128, 3)), Bytes{modem::EOT}}));
    auto holed = modem::xmodem_receive_data(gap);
    ASSERT_FALSE(holed.ok());
    EXPECT_EQ(holed.error().message, modem::text::kBlockOutOfOrder);
    EXPECT_EQ(gap.out.back(), modem::CAN);

    ScriptedLine cancel(Bytes{'x', modem::CAN});
    EXPECT_EQ(modem::xmodem_receive_data(cancel).error().message, modem::text::kCancelled);
    ScriptedLine silent(Bytes{});
    EXPECT_EQ(modem::xmodem_receive_data(silent).error().message, modem::text::kNoAnswer);
}

TEST(ModemReceive, YmodemHeaderSizes) {
    const Bytes data(300, 0x61);
    struct Case {
        const char* name;
        Bytes header;
        bool sends_data;
        std::size_t expect_size;
    } cases[] = {
        {"size 0", block0("a.txt", "0"), false, 0},
        {"no digits", block0("a.txt", ""), false, 0},
        {"25 digits", block0("a.txt", "1234567890123456789012345"), false, 0},
        {"shorter than the data: cut", block0("a.txt", "200 1234 644"), true, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body = c.sends_data ? cat({block(1, Bytes(data.begin(), data.begin() + 128)),
                                         block(2, Bytes(data.begin() + 128, data.begin() + 256)),
                                         block(3, Bytes(data.begin() + 256, data.end()))})
                                  : Bytes{};
        ScriptedLine line(cat({Bytes{'?'}, c.header, body, Bytes{modem::EOT}, block(0, Bytes(128, 0))}));
        auto f = modem::ymodem_receive_file(line);
        ASSERT_TRUE(f.ok()) << f.error().message;
        EXPECT_EQ(f->name, "a.txt");
        EXPECT_EQ(f->data.size(), c.expect_size);
    }
    // Less data than announced is a short transfer, never a success.
    ScriptedLine short_line(cat({block0("a.txt", "1000"), block(1, Bytes(128, 0x61)), Bytes{modem::EOT}}));
    auto cut = modem::ymodem_receive_file(short_line);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().message, "The transfer ended after 128 of 1000 bytes. Nothing was written.");
    // No NUL anywhere: the whole block is the name and there is no size.
    ScriptedLine no_nul(cat({block(0, Bytes(128, 'n')), Bytes{modem::EOT}, block(0, Bytes(128, 0))}));
    auto f = modem::ymodem_receive_file(no_nul);
    ASSERT_TRUE(f.ok()) << f.error().message;
    EXPECT_EQ(f->name, std::string(128, 'n'));
    EXPECT_TRUE(f->data.empty());
}

TEST(ModemNames, ReceivedNamesUseTheBaseNameOnly) {
    struct Case {
        const char* peer;
        const char* base;  // nullptr: refused
    } cases[] = {{"config.txt", "config.txt"}, {"../../etc/passwd", "passwd"}, {"/etc/shadow", "shadow"},
                 {"dir\\win.cfg", "win.cfg"},   {"..", nullptr},               {"", nullptr},
                 {"/", nullptr},               {"a/..", nullptr},             {".", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        auto r = modem::safe_received_name(c.peer);
        if (c.base) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(*r, c.base);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, fmt::format("The peer sent the file name \"{}\", which cannot name a file "
                                                     "here. Choose the output file name yourself.",
                                                     c.peer));
        }
    }
}

class ModemOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_PROGRAM("/usr/bin/socat");
        pair_ = std::make_unique<qv::testing::SocatPair>(dir_.path);
        ASSERT_TRUE(pair_->ok()) << "socat did not create the pty pair";
        work_ = dir_.path / "work";
        std::filesystem::create_directories(work_);
    }
    // lrzsz on ttyB, in the work folder, ended after `limit` at the latest.
    void run_lrzsz(std::vector<std::string> args, int limit_s = 20) {
        args.insert(args.begin(), {"/usr/bin/timeout", "-s", "KILL", std::to_string(limit_s)});
        ASSERT_TRUE(child_.spawn(args, pair_->b(), work_.string(), (dir_.path / "lrzsz.log").string()));
    }
    std::string lrzsz_log() {
        auto b = qv::testing::read_file(dir_.path / "lrzsz.log");
        return std::string(b.begin(), b.end());
    }

    qv::testing::TempDir dir_;
    std::unique_ptr<qv::testing::SocatPair> pair_;
    std::filesystem::path work_;
    qv::testing::Child child_;
};

TEST_F(ModemOverPty, YmodemFromSb) {
    QV_REQUIRE_PROGRAM("/usr/bin/sb");
    const Bytes data = qv::testing::random_bytes(5000, 1);
    qv::testing::write_file(work_ / "random.bin", data);
    auto port = open_end(pair_->a());
    ASSERT_TRUE(port);
    run_lrzsz({"/usr/bin/sb", "-q", "random.bin"});
    auto f = modem::ymodem_receive_file(*port);
    ASSERT_TRUE(f.ok()) << f.error().message << "\n" << lrzsz_log();
    EXPECT_EQ(f->name, "random.bin");
    EXPECT_EQ(sha256(f->data), sha256(data));
    // sb waits at the end of the batch for what never comes: only end it.
    child_.kill();
}

TEST_F(ModemOverPty, YmodemToRb) {
    QV_REQUIRE_PROGRAM("/usr/bin/rb");
    const Bytes data = qv::testing::random_bytes(5000, 2);
    auto port = open_end(pair_->a());
    ASSERT_TRUE(port);
    run_lrzsz({"/usr/bin/rb", "-q"});
    qv::testing::LatencyPort line(*port, std::chrono::milliseconds(20));
    auto t0 = Clock::now();
    auto st = modem::ymodem_send_file(line, "sent.bin", data);
    ASSERT_TRUE(st.ok()) << st.error().message << "\n" << lrzsz_log();
    // The standard exchange: no wait for a second C (rb's retry comes ~10 s later).
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(8));
    auto rc = child_.wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(rc.has_value()) << "rb did not finish";
    EXPECT_EQ(*rc, 0) << lrzsz_log();
    EXPECT_EQ(sha256(qv::testing::read_file(work_ / "sent.bin")), sha256(data));
}

TEST_F(ModemOverPty, XmodemFromSx) {
    QV_REQUIRE_PROGRAM("/usr/bin/sx");
    // A file ending in SUB loses it on receipt, as every XMODEM receiver does.
    Bytes data = qv::testing::random_bytes(1000, 3);
    data.back() = 'x';
    qv::testing::write_file(work_ / "x.bin", data);
    auto port = open_end(pair_->a());
    ASSERT_TRUE(port);
    run_lrzsz({"/usr/bin/sx", "-q", "x.bin"});
    auto got = modem::xmodem_receive_file(*port);
    ASSERT_TRUE(got.ok()) << got.error().message << "\n" << lrzsz_log();
    EXPECT_EQ(*got, data);
    EXPECT_EQ(child_.wait_for(std::chrono::seconds(10)), std::optional<int>(0)) << lrzsz_log();
}

TEST_F(ModemOverPty, XmodemToRx) {
    QV_REQUIRE_PROGRAM("/usr/bin/rx");
    const Bytes out = qv::testing::random_bytes(700, 4);
    auto port = open_end(pair_->a());
    ASSERT_TRUE(port);
    run_lrzsz({"/usr/bin/rx", "-q", "-c", "got.bin"});
    qv::testing::LatencyPort line(*port, std::chrono::milliseconds(20));
    auto st = modem::xmodem_send_data(line, out);
    // rx writes its ACK of our EOT and at once flushes its output queue; when
    // socat has not relayed the ACK yet (a loaded machine), it is gone. That
    // is the only failure allowed here, and the file must still be whole.
    if (!st.ok()) {
        EXPECT_EQ(st.error().message, modem::text::kNoAnswer) << lrzsz_log();
        std::cerr << "rx flushed its last ACK before it was relayed\n";
    }
    EXPECT_EQ(child_.wait_for(std::chrono::seconds(10)), std::optional<int>(0)) << lrzsz_log();
    Bytes saved = qv::testing::read_file(work_ / "got.bin");
    ASSERT_EQ(saved.size(), 768u);  // rx keeps the SUB padding of the last block
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 700), out);
}

TEST_F(ModemOverPty, ZmodemOursToOursAllByteValues) {
    Bytes data;
    for (int round = 0; round < 4; ++round) {
        for (int b = 0; b < 256; ++b) data.push_back(static_cast<std::uint8_t>(b));
    }
    auto a = open_end(pair_->a());
    auto b = open_end(pair_->b());
    ASSERT_TRUE(a && b);
    auto receiver = std::async(std::launch::async, [&] { return modem::zmodem_receive_file(*b); });
    auto st = modem::zmodem_send_file(*a, "bytes.bin", data);
    ASSERT_TRUE(st.ok()) << st.error().message;
    auto f = receiver.get();
    ASSERT_TRUE(f.ok()) << f.error().message;
    EXPECT_EQ(f->name, "bytes.bin");
    EXPECT_EQ(f->data, data);
}

TEST_F(ModemOverPty, YmodemOursToOurs) {
    auto a = open_end(pair_->a());
    auto b = open_end(pair_->b());
    ASSERT_TRUE(a && b);
    for (std::size_t size : {std::size_t{0}, std::size_t{128}, std::size_t{129}, std::size_t{40000}}) {
        SCOPED_TRACE(size);
        const Bytes data = qv::testing::random_bytes(size, static_cast<std::uint32_t>(size));
        auto receiver = std::async(std::launch::async, [&] { return modem::ymodem_receive_file(*b); });
        auto st = modem::ymodem_send_file(*a, "f.bin", data);
        ASSERT_TRUE(st.ok()) << st.error().message;
        auto f = receiver.get();
        ASSERT_TRUE(f.ok()) << f.error().message;
        EXPECT_EQ(f->name, "f.bin");
        EXPECT_EQ(f->data, data);
    }
}

TEST_F(ModemOverPty, ZmodemWithLrzszBothWays) {
    QV_REQUIRE_PROGRAM("/usr/bin/sz");
    QV_REQUIRE_PROGRAM("/usr/bin/rz");
    const Bytes data = qv::testing::random_bytes(2000, 5);
    qv::testing::write_file(work_ / "z.bin", data);
    // The port time-out the transfer commands use.
    auto port = open_end(pair_->a(), std::chrono::milliseconds(200));
    ASSERT_TRUE(port);

    run_lrzsz({"/usr/bin/sz", "-q", "z.bin"});
    auto r = modem::zmodem_receive_file(*port);
    ASSERT_TRUE(r.ok()) << r.error().message << lrzsz_log();
    EXPECT_EQ(r->name, "z.bin");
    EXPECT_EQ(r->data, data);
    EXPECT_EQ(child_.wait_for(std::chrono::seconds(10)), std::optional<int>(0)) << lrzsz_log();

    (void)port->clear_input();
    const auto into = work_ / "rz";
    std::filesystem::create_directories(into);
    qv::testing::Child rz;
    ASSERT_TRUE(rz.spawn({"/usr/bin/timeout", "-s", "KILL", "20", "/usr/bin/rz", "-q"}, pair_->b(), into.string()));
    auto st = modem::zmodem_send_file(*port, "sent.bin", data);
    ASSERT_TRUE(st.ok()) << st.error().message;
    EXPECT_EQ(rz.wait_for(std::chrono::seconds(10)), std::optional<int>(0));
    EXPECT_EQ(qv::testing::read_file(into / "sent.bin"), data);
}
