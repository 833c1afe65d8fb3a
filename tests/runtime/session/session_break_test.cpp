// Breaks on live sessions: the duration limits, Telnet's IAC BRK as the
// simulator sees it, the log marker, and a serial break held for its whole
// time (recorded behind the port, since a pty carries no break) that a
// close can cut short.
#include <algorithm>
#include <mutex>

#include "peers/peer_process.hpp"
#include "runtime/session/registry_texts.hpp"
#include "runtime/session/session_break.hpp"
#include "runtime/session_driver.hpp"
#include "support/serial_peer.hpp"

using namespace qv::runtime;
using namespace qv::runtime::testing;
using namespace std::chrono_literals;
using qv::ConnectRequest;
using qv::test::PeerProcess;
using Clock = std::chrono::steady_clock;

namespace {

class SessionBreak : public SessionDriverTest {};

// When the port was told to set and clear the break; shared with the test
// so it outlives the session that owns the port.
struct BreakLog {
    std::mutex mu;
    std::vector<Clock::time_point> on, off;
};

class BreakRecordingPort final : public qv::platform::SerialIo {
public:
    BreakRecordingPort(std::unique_ptr<qv::platform::SerialIo> inner, std::shared_ptr<BreakLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    qv::Result<std::size_t> read(std::uint8_t* buf, std::size_t n) override { return inner_->read(buf, n); }
    using qv::platform::SerialIo::write_all;
    qv::Status write_all(const std::uint8_t* data, std::size_t n) override { return inner_->write_all(data, n); }
    qv::Status flush() override { return inner_->flush(); }
    qv::Status set_read_timeout(std::chrono::milliseconds t) override { return inner_->set_read_timeout(t); }
    std::chrono::milliseconds read_timeout() const override { return inner_->read_timeout(); }
    qv::Status set_baud(std::uint32_t baud) override { return inner_->set_baud(baud); }
    std::uint32_t baud() const override { return inner_->baud(); }
    qv::Status clear_input() override { return inner_->clear_input(); }
    qv::Status set_break() override {
        std::lock_guard g(log_->mu);
        log_->on.push_back(Clock::now());
        return inner_->set_break();
    }
    qv::Status clear_break() override {
        std::lock_guard g(log_->mu);
        log_->off.push_back(Clock::now());
        return inner_->clear_break();
    }
    qv::Result<qv::platform::ModemLines> modem_lines() override { return inner_->modem_lines(); }

private:
    std::unique_ptr<qv::platform::SerialIo> inner_;
    std::shared_ptr<BreakLog> log_;
};

OpenOptions recording(const std::shared_ptr<BreakLog>& log) {
    OpenOptions o;
    o.loop.wrap_serial_port = [log](std::unique_ptr<qv::platform::SerialIo> port) {
        return std::unique_ptr<qv::platform::SerialIo>(std::make_unique<BreakRecordingPort>(std::move(port), log));
    };
    return o;
}

std::string sent_text(const qv::Result<std::string>& r) { return r ? *r : r.error().message; }

}  // namespace

TEST_F(SessionBreak, TelnetLimitsWireBytesAndLogMarkers) {
    auto dev = PeerProcess::start({"devsim", "--mode", "ios", "--journal-wire", "--max-seconds", "60"});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = telnet_profile(dev.port());
    p.logEnabled = true;
    auto opened = open(p);
    ASSERT_TRUE(std::holds_alternative<qv::SessionInfo>(opened));
    const auto info = std::get<qv::SessionInfo>(opened);
    wait_output(info.id, "R1>");

    struct Case {
        std::optional<std::uint32_t> ms;
        std::string answer;
    } cases[] = {
        {249, "Break duration must be at least 250 ms so the device can see it. 249 ms is too short."},
        {5001, "Break duration must be 5000 ms or less. 5001 ms would hold the line too long."},
        {250, "Break sent."},
        {5000, "Break sent."},
        {std::nullopt, "Break sent."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms ? std::to_string(*c.ms) : "none");
        EXPECT_EQ(sent_text(send_session_break(rt(), info.id, c.ms)), c.answer);
    }
    auto check = send_session_break_check(rt(), info.id, std::nullopt);
    ASSERT_TRUE(check) << check.error().message;
    EXPECT_EQ(*check, (qv::TransportCheck{true, "Telnet", 300, "Break sent."}));

    // Each accepted break is one IAC BRK on the wire; refused ones send nothing.
    ASSERT_TRUE(wait_until([&] { return journal(dev.str("journal"), "break").size() >= 4; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(journal(dev.str("journal"), "break").size(), 4u);
    std::string wire;
    for (const auto& e : journal(dev.str("journal"), "wire"))
        if (e.value("dir", "") == "in") wire += e.value("data", "");
    EXPECT_NE(wire.find("\u00ff\u00f3"), std::string::npos);

    ASSERT_TRUE(rt().close_session(info.id).ok());
    ASSERT_TRUE(wait_until([&] { return !is_live(info.id); }));
    const std::string log = read_file(info.logPath);
    for (const char* marker : {"[break] Telnet 250 ms\n", "[break] Telnet 5000 ms\n", "[break] Telnet 300 ms\n"})
        EXPECT_NE(log.find(marker), std::string::npos) << marker << " in " << log;
    EXPECT_EQ(log.find("249 ms"), std::string::npos);
    EXPECT_EQ(log.find("5001 ms"), std::string::npos);
}

TEST_F(SessionBreak, UnknownSessionAndTheDurationCheckedFirst) {
    EXPECT_EQ(sent_text(send_session_break(rt(), "00000000-0000-4000-8000-000000000000", 300)),
              "That session is not open.");
    // The duration is checked before the id is looked up.
    EXPECT_EQ(sent_text(send_session_break(rt(), "nope", 10)),
              "Break duration must be at least 250 ms so the device can see it. 10 ms is too short.");
}

TEST_F(SessionBreak, SerialBreakIsHeldForItsWholeDurationThenMarked) {
    qv::testing::PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    dev.start();
    auto log = std::make_shared<BreakLog>();
    ConnectRequest p = serial_profile(dev.path());
    p.logEnabled = true;
    auto opened = open(p, recording(log));
    ASSERT_TRUE(std::holds_alternative<qv::SessionInfo>(opened));
    const auto info = std::get<qv::SessionInfo>(opened);

    const auto asked = Clock::now();
    EXPECT_EQ(sent_text(send_session_break(rt(), info.id, 400)), "Break sent.");
    const auto answered = Clock::now();
    {
        std::lock_guard g(log->mu);
        ASSERT_EQ(log->on.size(), 1u);
        ASSERT_EQ(log->off.size(), 1u);
        EXPECT_GE(log->off[0] - log->on[0], 400ms);
        EXPECT_GE(answered - asked, 400ms);
    }
    // Typing during a break waits for it and then reaches the line.
    std::thread typist([&] {
        std::this_thread::sleep_for(100ms);
        type(info.id, "after\r");
    });
    EXPECT_EQ(sent_text(send_session_break(rt(), info.id, 500)), "Break sent.");
    typist.join();
    ASSERT_TRUE(wait_until([&] { return dev.received().find("after\r") != std::string::npos; }));
    {
        std::lock_guard g(log->mu);
        ASSERT_EQ(log->off.size(), 2u);
        for (const auto& e : dev.journal())
            if (e.bytes.find("after") != std::string::npos) {
                EXPECT_GE(e.at, log->off[1]);
            }
    }
    ASSERT_TRUE(rt().close_session(info.id).ok());
    ASSERT_TRUE(wait_until([&] { return !is_live(info.id); }));
    const std::string text = read_file(info.logPath);
    EXPECT_NE(text.find("[break] Serial 400 ms\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[break] Serial 500 ms\n"), std::string::npos) << text;
    dev.stop();
}

TEST_F(SessionBreak, ClosingDuringASerialBreakEndsItWithoutAMarker) {
    qv::testing::PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    dev.start();
    auto log = std::make_shared<BreakLog>();
    ConnectRequest p = serial_profile(dev.path());
    p.logEnabled = true;
    auto opened = open(p, recording(log));
    ASSERT_TRUE(std::holds_alternative<qv::SessionInfo>(opened));
    const auto info = std::get<qv::SessionInfo>(opened);

    qv::Result<std::string> answer = std::string();
    const auto asked = Clock::now();
    std::thread breaker([&] { answer = send_session_break(rt(), info.id, 5000); });
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard g(log->mu);
        return !log->on.empty();
    }));
    ASSERT_TRUE(rt().close_session(info.id).ok());
    breaker.join();
    const auto answered = Clock::now();
    EXPECT_EQ(sent_text(answer), "The session closed before the break finished.");
    EXPECT_LT(answered - asked, 3s) << "the close does not wait for the break";
    {
        std::lock_guard g(log->mu);
        EXPECT_EQ(log->off.size(), 1u) << "the line is released before it closes";
    }
    ASSERT_TRUE(wait_until([&] { return !is_live(info.id); }));
    EXPECT_EQ(read_file(info.logPath).find("[break]"), std::string::npos);
    dev.stop();
}
