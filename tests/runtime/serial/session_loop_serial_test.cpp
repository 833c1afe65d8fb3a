// Live serial sessions end to end over ptys: a device played by the test
// (exact timing of what reaches it) and the device simulator on its own pty.
#include <pty.h>
#include <unistd.h>

#include <fmt/format.h>

#include "peers/peer_process.hpp"
#include "support/serial_peer.hpp"
#include "runtime/serial/serial_ports.hpp"
#include "runtime/transport/serial_transport.hpp"
#include "runtime/session_driver.hpp"
#include "runtime/session/session_texts.hpp"

using namespace qv::runtime;
using namespace qv::runtime::testing;
using namespace std::chrono_literals;
using qv::ConnectRequest;
using qv::test::PeerProcess;

namespace {

class SerialSession : public SessionDriverTest {};

}  // namespace

TEST_F(SerialSession, ASilentConsoleGetsOneWakeCarriageReturn) {
    struct Case {
        const char* name;
        bool wake;
        bool no_wake;
        bool chatty;  // the device speaks first
        std::size_t crs;
        bool machine_clock;  // else the manual clock
    } cases[] = {
        {"silent console", true, false, false, 1, false},
        {"chatty console", true, false, true, 0, false},
        {"noWake wins", true, true, false, 0, false},
        {"wake off", false, false, false, 0, false},
        {"silent console on the machine's clock", true, false, false, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::testing::PtyDevice dev;
        ASSERT_TRUE(dev.ok());
        dev.start();
        ConnectRequest p = serial_profile(dev.path());
        p.wake = c.wake;
        p.noWake = c.no_wake;
        const auto before = std::chrono::steady_clock::now();
        const std::string id = open_ok(p, c.machine_clock ? OpenOptions{} : on_manual_clock());
        const auto opened = std::chrono::steady_clock::now();
        ASSERT_FALSE(id.empty());
        auto crs = [&] {
            std::size_t n = 0;
            for (const auto& e : dev.journal())
                n += static_cast<std::size_t>(std::count(e.bytes.begin(), e.bytes.end(), '\r'));
            return n;
        };
        if (c.chatty) {
            dev.write("\r\nconsole ready\r\nR1>");
            wait_output(id, "R1>");
        }
        if (c.machine_clock) {
            std::this_thread::sleep_for(1200ms);
            for (const auto& e : dev.journal()) {
                EXPECT_GE(e.at - before, 400ms);
                EXPECT_LE(e.at - opened, 800ms) << "due 400 ms after the start";
            }
        } else {
            // Room for a byte already written to reach the device.
            const auto settle = [&] {
                loop_caught_up(id);
                std::this_thread::sleep_for(100ms);
            };
            manual_clock_.advance(399ms);
            settle();
            EXPECT_EQ(crs(), 0u) << "not before 400 ms";
            manual_clock_.advance(1ms);
            if (c.crs == 1) {
                EXPECT_TRUE(wait_until([&] { return crs() == 1; })) << "due 400 ms after the start";
            }
            manual_clock_.advance(1h);
            settle();
        }
        EXPECT_EQ(crs(), c.crs);
        ASSERT_TRUE(rt().close_session(id).ok());
        ASSERT_TRUE(wait_until([&] { return !is_live(id); }));
        dev.stop();
    }
}

TEST_F(SerialSession, ProfileProblemsAndTheCaptureRule) {
    ConnectRequest empty = serial_profile("   ");
    auto out = open(empty);
    ASSERT_TRUE(std::holds_alternative<qv::ConnectFailure>(out));
    EXPECT_EQ(std::get<qv::ConnectFailure>(out).message,
              "Serial port is required. Pick one from the list or type a device path.");
    EXPECT_TRUE(rt().list_live_sessions().empty());

    qv::testing::PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    dev.start();
    ConnectRequest p = serial_profile(dev.path());
    p.startCapture = true;
    auto opened = open(p);
    ASSERT_TRUE(std::holds_alternative<qv::SessionInfo>(opened));
    const auto& info = std::get<qv::SessionInfo>(opened);
    EXPECT_FALSE(info.request.startCapture);
    EXPECT_EQ(info.serialSummary.empty(), false);
    auto notices = events_->of<qv::events::Notice>();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Serial sessions cannot start a packet capture. Connecting without it.");
}

TEST_F(SerialSession, AnOpenThatOutlivesItsWallTimeClosesItself) {
    // Baud autosense on a console that never answers takes longer than the
    // one second the opener waits.
    qv::testing::PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    dev.start();
    ConnectRequest p = serial_profile(dev.path());
    p.baudAutosense = true;
    p.wallTimeoutS = 1;
    std::string id;
    rt();  // one runtime, made before the watcher looks at it
    std::thread watch([&] {
        wait_until([&] {
            auto live = rt().list_live_sessions();
            if (!live.empty()) id = live[0].id;
            return !id.empty();
        });
    });
    auto out = open(p);
    watch.join();
    ASSERT_TRUE(std::holds_alternative<qv::ConnectFailure>(out));
    EXPECT_EQ(std::get<qv::ConnectFailure>(out).message,
              "Timed out waiting for the serial port. Check the baud rate, or turn on baud autosense and wake.");
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(wait_until([&] { return rt().list_live_sessions().empty(); }, 10s));
    auto reason = rt().read_session_output(id, ~std::uint64_t{0});
    ASSERT_FALSE(reason);
    EXPECT_EQ(reason.error().message, "Disconnected.");
}

TEST_F(SerialSession, TheSimulatorOnAPtyTalksThroughTheSession) {
    qv::testing::TempDir tmp;
    const std::string link = (tmp.path / "ttyQV0").string();
    auto dev = PeerProcess::start({"devsim", "--pty", "--link", link, "--mode", "ios", "--silent-until-cr",
                                   "--max-seconds", "60"});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = serial_profile(link);
    p.wake = true;
    p.logEnabled = true;
    const std::string id = open_ok(p);
    ASSERT_FALSE(id.empty());
    // The wake CR brings the prompt; then a command answers through the line.
    wait_output(id, "R1>");
    type(id, "lines 3\r");
    wait_output(id, "line 3");
    ASSERT_TRUE(rt().close_session(id).ok());
    auto ended = events_->wait_for<qv::events::Ended>();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, "Disconnected.");
    EXPECT_EQ(ended->request.password, "");

    std::string in;
    for (const auto& e : journal(dev.str("journal"), "data"))
        if (e.value("dir", "") == "in") in += e.value("data", "");
    EXPECT_EQ(in.rfind("\rlines 3\r", 0), 0u) << "exactly one wake CR before the typed line: " << in;
    auto termios = journal(dev.str("journal"), "termios");
    ASSERT_FALSE(termios.empty());
    EXPECT_EQ(termios.back().value("baud", 0), 115200);
}

TEST(SerialExchange, WritesReadsOnceAndGivesUpAtItsDeadline) {
    qv::testing::PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    dev.start([](const std::string& got, int) { return got.find('?') != std::string::npos ? "R1>" : ""; });
    auto port = open_serial_port(dev.path(), 115200, 8, "none", "1", "none");
    ASSERT_TRUE(port) << port.error().message;
    const int fd = (*port)->fd();
    SerialTransport serial(std::move(*port), fd);
    EXPECT_EQ(serial_exchange(serial.shared(), "?", std::chrono::steady_clock::now() + 1s), "R1>");
    // Nothing answers: an empty reply once the deadline (and 80 ms) passed.
    (void)serial.shared()->port->set_read_timeout(2s);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(serial_exchange(serial.shared(), "x", t0 + 200ms), "");
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 280ms);
    EXPECT_LT(waited, 2s) << "the caller does not wait for the port's own read time-out";
    // The line is still usable afterwards.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(serial_exchange(serial.shared(), "?", std::chrono::steady_clock::now() + 1s), "R1>");
    serial.close();
}

TEST_F(SerialSession, AnUnpluggedLineIsReopenedWhenTheDeviceComesBack) {
    qv::testing::TempDir tmp;
    const std::string link = (tmp.path / "ttyQV1").string();
    auto device = [&] {
        return PeerProcess::start({"devsim", "--pty", "--link", link, "--mode", "ios", "--max-seconds", "60"});
    };
    auto dev = device();
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = serial_profile(link);
    p.autoReconnect = true;
    p.autoReconnectMax = 8;
    OpenOptions o;
    o.loop.reconnect_first_delay = 100ms;
    const std::string id = open_ok(p, o);
    ASSERT_FALSE(id.empty());
    type(id, "\r");
    wait_output(id, "R1>");

    dev.stop();  // the line goes away with its pty
    auto phase_seen = [&](std::string_view phase, std::uint32_t attempt) {
        for (const auto& l : events_->of<qv::events::Link>())
            if (l.id == id && l.phase == phase && l.attempt >= attempt) return true;
        return false;
    };
    ASSERT_TRUE(wait_until([&] { return phase_seen("reconnecting", 2); })) << "the first reopen fails";
    auto back = device();
    QV_REQUIRE_PEER(back);
    ASSERT_TRUE(wait_until([&] { return phase_seen("restored", 1); }, 30s));
    type(id, "lines 2\r");
    wait_output(id, "line 2");
    EXPECT_TRUE(is_live(id));
    EXPECT_TRUE(events_->of<qv::events::Ended>().empty());
}

TEST_F(SerialSession, AReopenNeverTakesAnotherProgramsTerminal) {
    // The pty behind the line dies and its number goes to another program
    // at once; the session, reached directly or through a link that stayed,
    // must not attach to that terminal.
    // Other programs on the machine make ptys too and may take the freed
    // number first: such a round is staged again, up to three times.
    bool staged[2] = {false, false};  // the pty's own path, then through a link
    for (int tries = 0; tries < 6 && !(staged[0] && staged[1]); ++tries) {
        const bool through_link = staged[0];
        SCOPED_TRACE(through_link ? "through a link" : "the pty's own path");
        qv::testing::TempDir tmp;
        int leader = -1, follower = -1;
        ASSERT_EQ(::openpty(&leader, &follower, nullptr, nullptr, nullptr), 0);
        const std::string pts = ::ttyname(follower);
        ::close(follower);
        const std::string link = (tmp.path / "ttyQV2").string();
        if (through_link) {
            ASSERT_EQ(::symlink(pts.c_str(), link.c_str()), 0);
        }
        ConnectRequest p = serial_profile(through_link ? link : pts);
        p.autoReconnect = true;
        p.autoReconnectMax = 8;
        OpenOptions o;
        o.loop.reconnect_first_delay = 100ms;
        const std::string id = open_ok(p, o);
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(::write(leader, "R1>", 3), 3);
        wait_output(id, "R1>");

        ::close(leader);  // the line's pty is gone
        // Its number is free once the session let go of it; the next pty
        // made then takes it.
        int intruder = -1;
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (intruder < 0 && std::chrono::steady_clock::now() < until) {
            int l = -1, f = -1;
            ASSERT_EQ(::openpty(&l, &f, nullptr, nullptr, nullptr), 0);
            if (pts == ::ttyname(f)) intruder = l;
            else ::close(l);
            ::close(f);
            if (intruder < 0) std::this_thread::sleep_for(2ms);
        }
        if (intruder < 0) {
            ASSERT_TRUE(rt().close_session(id).ok());
            ASSERT_TRUE(wait_until([&] { return !is_live(id); }));
            continue;
        }
        const std::string refused = fmt::format(fmt::runtime(texts::kSerialOtherDevice), p.serialPort);
        EXPECT_TRUE(wait_until([&] {
            for (const auto& n : events_->of<qv::events::Notice>())
                if (n.text == refused) return true;
            return false;
        })) << "the refusal is said";
        ASSERT_EQ(::write(intruder, "INTRUDER\r\n", 10), 10);
        std::this_thread::sleep_for(500ms);
        auto r = rt().read_session_output(id, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(text_of(r->bytes).find("INTRUDER"), std::string::npos);
        EXPECT_TRUE(is_live(id)) << "it waits for its own device";
        ASSERT_TRUE(rt().close_session(id).ok());
        ASSERT_TRUE(wait_until([&] { return !is_live(id); }));
        ::close(intruder);
        staged[through_link ? 1 : 0] = true;
    }
    EXPECT_TRUE(staged[0] && staged[1]) << "another program kept taking the freed pty number first";
}

TEST_F(SerialSession, ALineThatStopsTakingBytesNeverHoldsTheLoop) {
    qv::testing::TempDir tmp;
    const std::string link = (tmp.path / "ttyQV0").string();
    auto dev = PeerProcess::start({"devsim", "--pty", "--link", link, "--mode", "ios", "--silent-until-cr",
                                   "--stop-reading", "--max-seconds", "60"});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = serial_profile(link);
    p.wake = true;
    const std::string id = open_ok(p);
    ASSERT_FALSE(id.empty());
    wait_output(id, "R1>");
    ASSERT_TRUE(wait_until([&] { return !journal(dev.str("journal"), "stop-reading").empty(); }));

    // More than the pty holds: the rest waits in the session.
    const std::vector<std::uint8_t> typed(10u << 20, 'a');
    ASSERT_TRUE(rt().send_session_input(id, typed).ok());
    std::this_thread::sleep_for(200ms);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(rt().close_session(id).ok());
    auto ended = events_->wait_for<qv::events::Ended>();
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, "Disconnected.");
    EXPECT_LT(took, 1s);
}
