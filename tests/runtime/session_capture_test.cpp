// A packet capture beside a live Telnet session to the device simulator on
// 127.0.0.1, with the real dumpcap; tshark reads the file back.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "net/capture.hpp"
#include "net/capture_tools.hpp"
#include "peers/peer_process.hpp"
#include "runtime/session/session_capture.hpp"
#include "runtime/session_driver.hpp"
#include "runtime/session/session_texts.hpp"

using namespace qv::runtime;
using namespace qv::runtime::testing;
using namespace std::chrono_literals;
using qv::test::PeerProcess;
namespace fs = std::filesystem;

namespace {

// "Frames" of `tshark -r FILE -q -z io,stat,0`.
std::optional<std::uint64_t> tshark_frames(const std::string& tshark, const fs::path& file) {
    const std::string cmd = "'" + tshark + "' -r '" + file.string() + "' -q -z io,stat,0 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return std::nullopt;
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    // The data row: "| 0.000 <> 1.234 |   17 |  1234 |" — frames come first.
    const auto row = out.find("<>");
    if (row == std::string::npos) return std::nullopt;
    const auto bar = out.find('|', row);
    if (bar == std::string::npos) return std::nullopt;
    return std::strtoull(out.c_str() + bar + 1, nullptr, 10);
}

class SessionCaptureTest : public SessionDriverTest {};

// Puts a dumpcap script in `bin` that lists lo for "-D" and otherwise runs
// `capture`, and fills the readiness cache with it (sessions read the cache).
qv::CaptureReadiness use_fake_dumpcap(const fs::path& bin, const std::string& capture) {
    fs::create_directories(bin);
    {
        std::ofstream f(bin / "dumpcap");
        f << "#!/bin/sh\nif [ \"$1\" = -D ]; then echo '1. lo (Loopback)'; exit 0; fi\n" << capture;
    }
    fs::permissions(bin / "dumpcap", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    const auto readiness = qv::net::check_capture_readiness(true);
    ::setenv("PATH", old_path.c_str(), 1);
    return readiness;
}

}  // namespace

TEST_F(SessionCaptureTest, ATelnetSessionIsCapturedAndItsSavedFileReported) {
    const auto readiness = qv::net::check_capture_readiness(true);
    const auto tshark = qv::net::find_tshark();
    if (!readiness.ready || !tshark) GTEST_SKIP() << "capture is not ready here: " << readiness.message;
    auto dev = PeerProcess::start({"devsim", "--mode", "ios", "--max-seconds", "120"});
    QV_REQUIRE_PEER(dev);

    auto profile = telnet_profile(dev.port());
    profile.startCapture = true;
    auto outcome = open(profile);
    ASSERT_TRUE(std::holds_alternative<qv::SessionInfo>(outcome));
    const auto info = std::get<qv::SessionInfo>(outcome);
    ASSERT_FALSE(info.capturePath.empty());
    EXPECT_EQ(fs::path(info.capturePath).parent_path(), log_dir());
    EXPECT_EQ(fs::path(info.capturePath).extension(), ".pcapng");
    wait_output(info.id, "R1>");
    // dumpcap needs its moment to start; traffic after the first progress
    // report is surely seen.
    ASSERT_TRUE(events_->wait_for<qv::events::CaptureProgress>());
    for (int i = 0; i < 3; ++i) {
        type(info.id, "show clock\r");
        const auto prompts = [&](const std::string& text) {
            std::size_t n = 0;
            for (auto at = text.find("R1>"); at != std::string::npos; at = text.find("R1>", at + 1)) ++n;
            return n;
        };
        ASSERT_TRUE(wait_until([&] { return prompts(wait_output(info.id, "R1>", 10ms)) >= 2u + i; }));
    }
    ASSERT_TRUE(rt().close_session(info.id).ok());
    const auto saved = events_->wait_for<qv::events::CaptureSaved>();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, info.id);
    EXPECT_EQ(saved->path, info.capturePath);
    EXPECT_EQ(saved->bytes, fs::file_size(saved->path));
    EXPECT_TRUE(events_->of<qv::events::CaptureProblem>().empty());

    qv::net::PcapngCounter counter;
    qv::net::PcapngCount count;
    do count = qv::net::count_pcapng_packets(saved->path, counter);
    while (counter.position < count.bytes);
    const auto frames = tshark_frames(*tshark, saved->path);
    ASSERT_TRUE(frames);
    EXPECT_GT(count.packets, 6u);  // the typed lines and their echoes at least
    EXPECT_EQ(count.packets, *frames);
}

TEST_F(SessionCaptureTest, AStoppedCaptureIsReportedOnceWhileTheSessionGoesOn) {
    const auto readiness = qv::net::check_capture_readiness(true);
    if (!readiness.ready) GTEST_SKIP() << "capture is not ready here: " << readiness.message;
    auto dev = PeerProcess::start({"devsim", "--mode", "ios", "--max-seconds", "120"});
    QV_REQUIRE_PEER(dev);
    auto profile = telnet_profile(dev.port());
    profile.startCapture = true;
    profile.captureDevice = "lo";
    const std::string id = open_ok(profile);
    wait_output(id, "R1>");
    ASSERT_TRUE(events_->wait_for<qv::events::CaptureProgress>());
    type(id, "show clock\r");
    wait_output(id, "UTC");
    ASSERT_TRUE(rt().stop_session_capture(id).ok());
    const auto saved = events_->wait_for<qv::events::CaptureSaved>();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, id);
    EXPECT_EQ(saved->bytes, fs::file_size(saved->path));
    qv::net::PcapngCounter counter;
    qv::net::PcapngCount count;
    do count = qv::net::count_pcapng_packets(saved->path, counter);
    while (counter.position < count.bytes);
    EXPECT_GT(count.packets, 2u);
    EXPECT_TRUE(is_live(id));
    // The end of the session reports nothing more about the capture.
    ASSERT_TRUE(rt().close_session(id).ok());
    ASSERT_TRUE(wait_until([&] { return !is_live(id); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events_->of<qv::events::CaptureSaved>().size(), 1u);
}

TEST_F(SessionCaptureTest, ADumpcapThatCannotStartIsACaptureProblem) {
    // A dumpcap on PATH that lists lo and then refuses to capture.
    const auto readiness = use_fake_dumpcap(
        log_dir().parent_path() / "bin", "echo 'dumpcap: The capture session could not be initiated' >&2\nexit 2\n");
    if (!readiness.ready) GTEST_SKIP() << readiness.message;

    auto dev = PeerProcess::start({"devsim", "--mode", "ios", "--max-seconds", "120"});
    QV_REQUIRE_PEER(dev);
    auto profile = telnet_profile(dev.port());
    profile.startCapture = true;
    const std::string id = open_ok(profile);
    const auto problem = events_->wait_for<qv::events::CaptureProblem>();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->text,
              "The session is open, but the capture did not start.\n\ndumpcap failed to start.\n\n"
              "dumpcap: The capture session could not be initiated");
    EXPECT_EQ(fs::path(problem->logPath), log_dir() / "capture-errors.log");
    EXPECT_TRUE(is_live(id));  // the session goes on without it
    (void)qv::net::check_capture_readiness(true);  // leave the real answer behind
}

TEST_F(SessionCaptureTest, ADumpcapSlowToCaptureHoldsTheConnectionOnlySoLong) {
    // A dumpcap on PATH that lists lo and then runs without ever capturing.
    const auto readiness = use_fake_dumpcap(log_dir().parent_path() / "bin", "exec sleep 30\n");
    if (!readiness.ready) GTEST_SKIP() << readiness.message;

    auto dev = PeerProcess::start({"devsim", "--mode", "ios", "--max-seconds", "120"});
    QV_REQUIRE_PEER(dev);
    auto profile = telnet_profile(dev.port());
    profile.startCapture = true;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string id = open_ok(profile);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, kCaptureReadyLimit) << "the connection waited for the capture";
    wait_output(id, "R1>");
    bool late = false;
    for (const auto& n : events_->of<qv::events::Notice>()) late = late || n.text == texts::kCaptureLate;
    EXPECT_TRUE(late) << "the session says its capture started late";
    EXPECT_TRUE(is_live(id));
    ASSERT_TRUE(rt().close_session(id).ok());
    (void)qv::net::check_capture_readiness(true);  // leave the real answer behind
}
