// Our termios port against a pty whose master the test owns: the master
// reads back the line settings the port set, and sees every byte.
#include "platform/serial.hpp"

#include <gtest/gtest.h>

#include "support/serial_peer.hpp"

using qv::platform::FlowControl;
using qv::platform::Parity;
using qv::platform::SerialPort;
using qv::platform::SerialSettings;
using qv::platform::StopBits;
using qv::testing::Clock;
using qv::testing::PtyDevice;
using namespace std::chrono_literals;

TEST(SerialPort, LineSettingsReadBackOnTheOtherSide) {
    struct Case {
        const char* name;
        SerialSettings s;
    } cases[] = {
        {"9600 7E2 rts/cts", {9600, 7, Parity::Even, StopBits::Two, FlowControl::Hardware, 200ms}},
        {"250000 8N1, not a standard rate", {250000, 8, Parity::None, StopBits::One, FlowControl::None, 200ms}},
        {"12000000 is the top", {12'000'000, 8, Parity::None, StopBits::One, FlowControl::None, 200ms}},
        {"115200 5O1 xon/xoff", {115200, 5, Parity::Odd, StopBits::One, FlowControl::Software, 200ms}},
        {"1200 6N2", {1200, 6, Parity::None, StopBits::Two, FlowControl::None, 200ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyDevice dev;
        ASSERT_TRUE(dev.ok());
        auto port = SerialPort::open(dev.path(), c.s);
        ASSERT_TRUE(port.ok()) << port.error().message;
        auto rb = qv::platform::read_line_settings(dev.master());
        ASSERT_TRUE(rb.ok()) << rb.error().message;
        EXPECT_EQ(rb->ospeed, c.s.baud);
        EXPECT_EQ(rb->ispeed, c.s.baud);
        EXPECT_EQ(rb->stop_bits, c.s.stop_bits);
        EXPECT_EQ(rb->rtscts, c.s.flow == FlowControl::Hardware);
        EXPECT_EQ(rb->xonxoff, c.s.flow == FlowControl::Software);
        // The pty driver forces CS8 and clears PARENB on every line, so data
        // bits and parity are read from the termios the port hands the kernel.
        EXPECT_EQ(rb->data_bits, 8);
        auto asked = qv::platform::requested_line_settings(c.s);
        EXPECT_EQ(asked.data_bits, c.s.data_bits);
        EXPECT_EQ(asked.parity, c.s.parity);
        EXPECT_EQ(asked.stop_bits, c.s.stop_bits);
    }
}

TEST(SerialPort, OpenFailuresReadAsOsErrors) {
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    auto first = SerialPort::open(dev.path(), {});
    ASSERT_TRUE(first.ok()) << first.error().message;

    struct Case {
        const char* name;
        std::string path;
        SerialSettings s;
        std::string error;
    } cases[] = {
        {"second open of a held port", dev.path(), {}, "Device or resource busy (os error 16)"},
        {"missing path", "/dev/qv-no-such-tty", {}, "No such file or directory (os error 2)"},
        {"not a tty", "/dev/null", {}, "Inappropriate ioctl for device (os error 25)"},
        {"rate 0", "/dev/null", {0, 8, Parity::None, StopBits::One, FlowControl::None, 200ms},
         "Baud rate 0 is not supported; use 1 to 12000000."},
        {"rate above the top", "/dev/null", {12'000'001, 8, Parity::None, StopBits::One, FlowControl::None, 200ms},
         "Baud rate 12000001 is not supported; use 1 to 12000000."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = SerialPort::open(c.path, c.s);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.error);
    }

    // Closing the first releases it for the next opener.
    first.value().reset();
    EXPECT_TRUE(SerialPort::open(dev.path(), {}).ok());
}

TEST(SerialPort, ReadsWaitOnlyTheirTimeOut) {
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    SerialSettings s;
    s.read_timeout = 150ms;
    auto port = SerialPort::open(dev.path(), s);
    ASSERT_TRUE(port.ok()) << port.error().message;
    std::uint8_t buf[64];

    auto t0 = Clock::now();
    auto r = (*port)->read(buf, sizeof buf);
    auto waited = Clock::now() - t0;
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(qv::platform::is_timed_out(r.error()));
    EXPECT_EQ(r.error().message, "timed out");
    EXPECT_GE(waited, 145ms);
    EXPECT_LT(waited, 1s);

    // Bytes come back in order across small reads; clear_input drops pending ones.
    dev.write("hello");
    std::string got;
    while (got.size() < 5) {
        auto n = (*port)->read(buf, 2);
        ASSERT_TRUE(n.ok()) << n.error().message;
        got.append(reinterpret_cast<char*>(buf), *n);
    }
    EXPECT_EQ(got, "hello");
    dev.write("stale");
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE((*port)->clear_input().ok());
    dev.write("x");
    auto n = (*port)->read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *n), "x");

    ASSERT_TRUE((*port)->write_all(std::string("out")).ok());
    ASSERT_TRUE((*port)->flush().ok());
    char mbuf[8];
    pollfd p{dev.master(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_EQ(std::string(mbuf, static_cast<std::size_t>(::read(dev.master(), mbuf, sizeof mbuf))), "out");

    // A speed change shows on the other side at once.
    ASSERT_TRUE((*port)->set_baud(57600).ok());
    EXPECT_EQ(qv::platform::read_line_settings(dev.master())->ospeed, 57600u);
    ASSERT_TRUE((*port)->set_baud(333333).ok());
    EXPECT_EQ(qv::platform::read_line_settings(dev.master())->ospeed, 333333u);

    // A pty has no modem lines: TIOCMGET's refusal comes back as its os error.
    auto lines = (*port)->modem_lines();
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error().message, "Inappropriate ioctl for device (os error 25)");
}

TEST(SerialPort, BreakIsHeldForItsDuration) {
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    auto port = SerialPort::open(dev.path(), {});
    ASSERT_TRUE(port.ok()) << port.error().message;
    qv::testing::RecordingPort rec(std::move(port).value());
    for (auto d : {250ms, 600ms}) {
        SCOPED_TRACE(d.count());
        rec.break_on_.clear();
        rec.break_off_.clear();
        ASSERT_TRUE(rec.send_break(d).ok());
        ASSERT_EQ(rec.break_on_.size(), 1u);
        ASSERT_EQ(rec.break_off_.size(), 1u);
        auto held = rec.break_off_[0] - rec.break_on_[0];
        EXPECT_GE(held, d);
        EXPECT_LT(held, d + 200ms);
    }
}
