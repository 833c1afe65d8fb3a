// Serial console helpers: the decisions as tables, the close sequence and the
// read step against a pty the test owns, the dumpcap listing against the real
// program.
#include "runtime/serial/serial_console.hpp"

#include <gtest/gtest.h>

#include "support/serial_peer.hpp"
#include "runtime/serial/serial_text.hpp"

using qv::runtime::SharedSerialPort;
using qv::testing::Clock;
using qv::testing::PtyDevice;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<SharedSerialPort> shared_on(PtyDevice& dev) {
    auto port = qv::platform::SerialPort::open(dev.path(), {});
    EXPECT_TRUE(port.ok()) << (port.ok() ? "" : port.error().message);
    auto shared = std::make_shared<SharedSerialPort>();
    if (port.ok()) shared->port = std::move(port).value();
    return shared;
}

// The port is closed once it can be opened again (the flock is gone).
bool reopens_within(const std::string& path, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (qv::platform::SerialPort::open(path, {}).ok()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace

TEST(SerialConsole, EnterAndWakeDecisions) {
    struct Case {
        const char* input;
        const char* screen;
        bool bare;
        bool login;
    } enter[] = {
        {"\r\n", "Username:", true, true},  {"\r", "Password:", true, false},  {"\n", "host login: ", true, true},
        {"\r", "Switch>", false, false},     {"ab\r", "Username:", false, false}, {"\r", "user:", true, true},
        {"\r", "", false, false},
    };
    for (const auto& c : enter) {
        SCOPED_TRACE(std::string(c.screen) + " / " + c.input);
        EXPECT_EQ(qv::runtime::hold_bare_enter(c.input, c.screen), c.bare);
        EXPECT_EQ(qv::runtime::hold_enter_at_login(c.input, c.screen), c.login);
    }

    struct Wake {
        std::uint64_t wait_ms;
        const char* screen;
        const char* cr;
    } wake[] = {
        {400, "", "\r"},
        {399, "", ""},
        {400, "Switch>", ""},
        {400, "Router#\r\n", ""},
        {400, "Press RETURN to get started.", "\r"},
        {400, "Username: ", ""},
        {400, "banner\r\nPassword:", ""},
        {5000, "qv@host:~$", ""},
    };
    for (const auto& c : wake) {
        SCOPED_TRACE(c.screen);
        EXPECT_EQ(qv::runtime::wake_cr_for_serial(c.wait_ms, c.screen), c.cr);
    }
}

TEST(SerialConsole, EndAndTimeOutTexts) {
    using qv::runtime::SessionEndText;
    EXPECT_EQ(qv::runtime::session_ended_text(true, false, "/dev/ttyUSB0", "x"),
              (SessionEndText{"Disconnected.", true, true}));
    EXPECT_EQ(qv::runtime::session_ended_text(false, true, "/dev/ttyUSB0", ""),
              (SessionEndText{"The session ended.", false, true}));
    EXPECT_EQ(qv::runtime::session_ended_text(false, true, "/dev/ttyUSB0", "Port closed."),
              (SessionEndText{"Connection to /dev/ttyUSB0 dropped. Port closed.", false, false}));
    EXPECT_EQ(qv::runtime::session_ended_text(false, false, "/dev/ttyUSB0", ""),
              (SessionEndText{"Connection to /dev/ttyUSB0 dropped.", false, false}));

    const std::string serial =
        "Timed out waiting for the serial port. Check the baud rate, or turn on baud autosense and wake.";
    EXPECT_EQ(qv::runtime::serial_timeout_text(), serial);
    EXPECT_EQ(qv::runtime::prompt_timeout_text("boot\nRouter#\nmore noise"), "Timed out waiting for the prompt.");
    EXPECT_EQ(qv::runtime::prompt_timeout_text("Password:"), "Timed out waiting for the prompt.");
    EXPECT_EQ(qv::runtime::prompt_timeout_text("garbage \x01\x02"), serial);
    EXPECT_EQ(qv::runtime::prompt_timeout_text(""), serial);
}

TEST(SerialConsole, CloseSequenceBytesAndDrain) {
    struct Case {
        const char* name;
        std::string screen;
        std::string sent;
        bool chatty;
    } cases[] = {
        {"config mode gets out first", "R1#conf t\r\nR1(config)#int g0\r\nRouter(config-if)#",
         std::string("\x03\r\x1a\rend\r", 8), false},
        {"exec prompt", "Router#", std::string("\x03\r\x1a\r", 4), false},
        {"password prompt: nothing", "User Access Verification\r\n\r\nPassword:", "", false},
        {"empty screen: nothing", "  \r\n", "", false},
        {"a device that keeps printing", "Router#", std::string("\x03\r\x1a\r", 4), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyDevice dev;
        ASSERT_TRUE(dev.ok());
        std::atomic<bool> stop_flood{false};
        std::thread flood;
        if (c.chatty) {
            flood = std::thread([&] {
                while (!stop_flood) {
                    dev.write("%LINK-3-UPDOWN: flapping\r\n");
                    std::this_thread::sleep_for(20ms);
                }
            });
        }
        dev.start();
        auto shared = shared_on(dev);
        ASSERT_TRUE(shared->port);
        qv::runtime::serial_close_started = false;
        auto t0 = Clock::now();
        qv::runtime::serial_close_sequence(shared, c.screen);
        auto took = Clock::now() - t0;
        EXPECT_TRUE(qv::runtime::serial_close_started);
        // Quiet devices end the drain after 120 ms of silence; a talker at 600 ms.
        if (c.chatty) {
            EXPECT_GE(took, 590ms);
            EXPECT_LT(took, 900ms);
        } else {
            EXPECT_GE(took, 115ms);
            EXPECT_LT(took, 450ms);
        }
        EXPECT_TRUE(reopens_within(dev.path(), 2s)) << "the port was not closed";
        stop_flood = true;
        if (flood.joinable()) flood.join();
        std::this_thread::sleep_for(30ms);
        dev.stop();
        EXPECT_EQ(dev.received(), c.sent);
    }

    // A port held by a reader is not waited for: no bytes, closed later.
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    auto shared = shared_on(dev);
    {
        std::lock_guard<std::mutex> busy(shared->lock);
        auto t0 = Clock::now();
        qv::runtime::serial_close_sequence(shared, "Router#");
        EXPECT_LT(Clock::now() - t0, 50ms);
    }
    EXPECT_TRUE(reopens_within(dev.path(), 2s));
    char buf[16];
    pollfd p{dev.master(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 50), 0) << "nothing is written when the lock is held" << ::read(dev.master(), buf, 16);
}

TEST(SerialConsole, ReadStepKeepsTheLastScreenBytes) {
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    auto port = qv::platform::SerialPort::open(dev.path(), {});
    ASSERT_TRUE(port.ok());
    std::string screen(790, 'a');
    std::string sunk;
    auto sink = [&](const std::uint8_t* d, std::size_t n) { sunk.append(reinterpret_cast<const char*>(d), n); };

    dev.write("\r\n\xc3\xa9 Password:");
    EXPECT_TRUE(qv::runtime::serial_read_step(**port, screen, sink));
    EXPECT_EQ(sunk, "\r\n\xc3\xa9 Password:");
    EXPECT_LE(screen.size(), 800u);
    EXPECT_EQ(screen.substr(screen.size() - 14), "\r\n\xc3\xa9 Password:");
    EXPECT_EQ((*port)->read_timeout(), 450ms);

    // Nothing arrives: the 450 ms read ends, screen and sink unchanged.
    const std::string before = screen;
    auto t0 = Clock::now();
    EXPECT_TRUE(qv::runtime::serial_read_step(**port, screen, sink));
    EXPECT_GE(Clock::now() - t0, 440ms);
    EXPECT_EQ(screen, before);

    // Invalid UTF-8 is replaced on the screen; the sink gets the raw bytes.
    dev.write("\xff" "Router#");
    EXPECT_FALSE(qv::runtime::serial_read_step(**port, screen, sink));
    EXPECT_EQ(screen.substr(screen.size() - 10), "\xef\xbf\xbdRouter#");
    EXPECT_EQ(sunk.back(), '#');

    std::string cut = "x\xe2\x82\xac" "abc";  // a 3-byte character at the cut
    qv::runtime::keep_last_bytes(cut, 5);
    EXPECT_EQ(cut, "abc");
}

TEST(SerialConsole, ReadTimingTrace) {
    qv::runtime::last_read_ms = 0;
    EXPECT_EQ(qv::runtime::note_serial_read(0), "serial burst 1");
    EXPECT_EQ(qv::runtime::note_serial_read(12), "serial read 12");
    EXPECT_GT(qv::runtime::last_read_ms.load(), 0u);
}

TEST(SerialConsole, CaptureInterfaces) {
    using qv::runtime::CaptureInterface;
    auto parsed = qv::runtime::parse_capture_interfaces(
        "1. eth0\n2. any (Pseudo-device that captures on all interfaces)\n3. lo (Loopback)\n"
        "x. junk\n.5 nothing\n4.   \n10. dbus-session extra words\n");
    EXPECT_EQ(parsed, (std::vector<CaptureInterface>{{"lo", "Loopback"},
                                                      {"eth0", ""},
                                                      {"any", "Pseudo-device that captures on all interfaces"},
                                                      {"dbus-session", ""}}));

    auto missing = qv::runtime::list_capture_interfaces("/nonexistent/dumpcap");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "dumpcap -D could not be run (No such file or directory (os error 2)).");
    auto failing = qv::runtime::list_capture_interfaces("/bin/false");
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(failing.error().message, "dumpcap -D failed. dumpcap produced no output");

    QV_REQUIRE_PROGRAM("/usr/bin/dumpcap");
    auto real = qv::runtime::list_capture_interfaces("/usr/bin/dumpcap");
    ASSERT_TRUE(real.ok()) << real.error().message;
    ASSERT_FALSE(real->empty());
    EXPECT_EQ(real->front().name, "lo");
}
