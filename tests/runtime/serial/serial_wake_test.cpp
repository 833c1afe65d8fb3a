// The wake probe and baud autosense against in-test pty devices that answer
// (or not) by what they see: the speed the port set, the CRs that arrive.
// Times come from the device's journal.
#include "runtime/serial/serial_wake.hpp"

#include <gtest/gtest.h>

#include "runtime/serial/serial_console.hpp"
#include "support/serial_peer.hpp"

using qv::runtime::SharedSerialPort;
using qv::testing::Clock;
using qv::testing::PtyDevice;
using qv::testing::RecordingPort;
using namespace std::chrono_literals;

namespace {

struct Rig {
    PtyDevice dev;
    std::shared_ptr<SharedSerialPort> shared = std::make_shared<SharedSerialPort>();
    RecordingPort* rec = nullptr;

    explicit Rig(std::uint32_t baud = 9600) {
        qv::platform::SerialSettings s;
        s.baud = baud;
        auto port = qv::platform::SerialPort::open(dev.path(), s);
        EXPECT_TRUE(port.ok()) << (port.ok() ? "" : port.error().message);
        if (!port.ok()) return;
        auto r = std::make_unique<RecordingPort>(std::move(port).value());
        rec = r.get();
        shared->port = std::move(r);
    }
    // Offsets from `t0` of each CR the device received.
    std::vector<std::chrono::milliseconds> cr_times(Clock::time_point t0) {
        std::vector<std::chrono::milliseconds> out;
        for (const auto& e : dev.journal()) {
            for (char c : e.bytes) {
                if (c == '\r') out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(e.at - t0));
            }
        }
        return out;
    }
};

bool is_speed(int master, speed_t want) {
    termios t{};
    return ::tcgetattr(master, &t) == 0 && ::cfgetospeed(&t) == want;
}

}  // namespace

TEST(SerialAutosense, FindsTheOnlySpeedThatAnswers) {
    Rig rig;
    ASSERT_TRUE(rig.rec);
    rig.dev.start([](const std::string& got, int master) -> std::string {
        if (got.find('\r') == std::string::npos || !is_speed(master, B115200)) return {};
        return "\r\nPress RETURN to get started.\r\n";
    });
    auto t0 = Clock::now();
    auto r = qv::runtime::serial_wake_probe(*rig.shared, 9600, true, false, t0 + 12s, false);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r->answered);
    EXPECT_EQ(r->baud, std::optional<std::uint32_t>(115200));
    EXPECT_NE(r->text.find("Press RETURN to get started."), std::string::npos);
    EXPECT_EQ(rig.rec->bauds_, (std::vector<std::uint32_t>{9600, 19200, 38400, 57600, 115200}));
    EXPECT_TRUE(is_speed(rig.dev.master(), B115200)) << "the answering speed is kept";
    // One CR per speed, 150 ms into its step; a silent step lasts its 1.5 s
    // (plus at most the 80 ms a last read may overrun).
    auto crs = rig.cr_times(t0);
    ASSERT_EQ(crs.size(), 5u);
    EXPECT_GE(crs[0], 140ms);
    EXPECT_LT(crs[0], 400ms);
    for (std::size_t i = 1; i < crs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(crs[i] - crs[i - 1], 1490ms);
        EXPECT_LT(crs[i] - crs[i - 1], 1700ms);
    }
    EXPECT_FALSE(rig.shared->probe_busy) << "the probe lock is released";
}

TEST(SerialAutosense, GivesUpAtTheDeadlineAndRestoresTheSpeed) {
    Rig rig(38400);
    ASSERT_TRUE(rig.rec);
    rig.dev.start();
    auto r = qv::runtime::serial_wake_probe(*rig.shared, 38400, true, false, Clock::now() + 2s, false);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_FALSE(r->answered);
    EXPECT_EQ(r->baud, std::nullopt);
    EXPECT_EQ(rig.rec->bauds_, (std::vector<std::uint32_t>{9600, 19200, 38400}));
    EXPECT_TRUE(is_speed(rig.dev.master(), B38400));

    // Another prober holds the lock: the probe stops at once.
    rig.shared->probe_busy = true;
    auto t0 = Clock::now();
    auto busy = qv::runtime::serial_wake_probe(*rig.shared, 38400, true, false, Clock::now() + 5s, false);
    ASSERT_TRUE(busy.ok());
    EXPECT_FALSE(busy->answered);
    EXPECT_LT(Clock::now() - t0, 100ms);
}

struct WakeCase {
    const char* name;
    // What the device does: "silent", "prompts" (prints a prompt every
    // 100 ms, never real text) or "answers" (real text after the first CR).
    std::string device;
    std::chrono::seconds deadline;
    std::vector<int> cr_ms;  // expected CR times from the probe start
    std::size_t breaks;
    bool answered;
};

void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }

class SerialWake : public ::testing::TestWithParam<WakeCase> {};

TEST_P(SerialWake, CrsAndBreakByWhatTheDeviceSays) {
    const WakeCase& c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.rec);
    std::atomic<bool> stop{false};
    std::thread chatter;
    if (c.device == "prompts") {
        chatter = std::thread([&] {
            while (!stop) {
                rig.dev.write("Router#\r\n");
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    rig.dev.start([&](const std::string& got, int) -> std::string {
        if (c.device == "answers" && got.find('\r') != std::string::npos) return "\r\nUser Access OK\r\n";
        return {};
    });
    auto t0 = Clock::now();
    auto r = qv::runtime::serial_wake_probe(*rig.shared, 9600, false, true, t0 + c.deadline, false);
    auto took = Clock::now() - t0;
    stop = true;
    if (chatter.joinable()) chatter.join();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->answered, c.answered);
    EXPECT_LE(took, c.deadline + 300ms);

    auto crs = rig.cr_times(t0);
    ASSERT_EQ(crs.size(), c.cr_ms.size());
    for (std::size_t i = 0; i < crs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(crs[i].count(), c.cr_ms[i] - 10);
        EXPECT_LT(crs[i].count(), c.cr_ms[i] + 300);
    }
    ASSERT_EQ(rig.rec->break_on_.size(), c.breaks);
    for (std::size_t i = 0; i < c.breaks; ++i) {
        auto held = rig.rec->break_off_[i] - rig.rec->break_on_[i];
        EXPECT_GE(held, 400ms);
        EXPECT_LT(held, 550ms);
    }
}

// Steps of 400, 800, 1500 (1600 capped) and 1500 ms; each drains 150 ms
// before its CR. The third step breaks only when output was seen.
INSTANTIATE_TEST_SUITE_P(
    Devices, SerialWake,
    ::testing::Values(WakeCase{"silent", "silent", std::chrono::seconds(6), {150, 550, 2850}, 0, false},
                      WakeCase{"prompts", "prompts", std::chrono::seconds(3), {150, 550, 2850}, 1, false},
                      WakeCase{"answers", "answers", std::chrono::seconds(6), {150}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialWake, BoundedBreakStopsAtTheDeadline) {
    Rig rig;
    ASSERT_TRUE(rig.rec);
    ASSERT_TRUE(qv::runtime::serial_break_bounded(*rig.rec, Clock::now() + 150ms, false).ok());
    ASSERT_EQ(rig.rec->break_on_.size(), 1u);
    auto held = rig.rec->break_off_[0] - rig.rec->break_on_[0];
    EXPECT_GE(held, 130ms);
    EXPECT_LT(held, 300ms);

    // A deadline already past: no wait, and the probe gives nothing back.
    EXPECT_EQ(qv::runtime::earlier_deadline(1s, Clock::now() - 1ms), std::nullopt);
    auto soon = Clock::now() + 100ms;
    EXPECT_EQ(qv::runtime::earlier_deadline(1s, soon), std::optional(soon));
}
