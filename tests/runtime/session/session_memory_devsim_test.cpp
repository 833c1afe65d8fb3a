// What a live session's output costs in memory, against the device
// simulator over Telnet: a line that never ends in the rendered log, and
// sessions that end (closed on request, or by the device).
#include <cstdio>
#include <fstream>
#include <string>

#include "peers/peer_process.hpp"
#include "runtime/session_driver.hpp"

using namespace qv;
using namespace qv::runtime;
using namespace qv::runtime::testing;
using namespace std::chrono_literals;

namespace {

// A figure from /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

class SessionMemory : public SessionDriverTest {
protected:
    void SetUp() override {
        SessionDriverTest::SetUp();
        // Nobody keeps the events: a flood's "data" events would otherwise
        // pile up in the test and hide what the session itself holds.
        RuntimeOptions o;
        o.config_dir = config_dir();
        o.log_dir = log_dir();
        o.events = qv::make_event_channel().first;
        rt_ = SessionRuntime::runtime_new(std::move(o));
        dev_ = qv::test::PeerProcess::start({"devsim", "--mode", "ios"});
    }
    ConnectRequest profile() const {
        ConnectRequest r = telnet_profile(dev_.port());
        r.autoReconnect = false;
        return r;
    }
    // Waits until the session's total reaches `bytes` and its output ends
    // with `tail`.
    bool wait_total(const std::string& id, std::uint64_t bytes, std::string_view tail = {}) {
        return wait_until(
            [&] {
                auto end = rt().session_output_end(id);
                if (!end || *end < bytes) return false;
                if (tail.empty()) return true;
                auto r = rt().read_session_output(id, *end > tail.size() ? *end - tail.size() : 0);
                return r && text_of(r->bytes).ends_with(tail);
            },
            30s);
    }
    void close_and_wait(const std::string& id) {
        ASSERT_TRUE(rt().close_session(id).ok());
        ASSERT_TRUE(wait_until([&] { return !is_live(id); }));
    }

    qv::test::PeerProcess dev_;
};

}  // namespace

TEST_F(SessionMemory, ALineWithoutALineFeedIsLoggedInPiecesAsItArrives) {
    QV_REQUIRE_PEER(dev_);
    constexpr std::uint64_t kLine = 64u << 20;
    ConnectRequest r = profile();
    r.logEnabled = true;
    r.logPath = (root_ / "long.log").string();
    const std::string id = open_ok(r);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(wait_total(id, 1, "R1>"));
    const std::uint64_t start = rt().session_output_end(id).value();
    const long hwm_before = status_kib("VmHWM");
    type(id, "longline " + std::to_string(kLine) + "\r");
    ASSERT_TRUE(wait_total(id, start + kLine));
    // No line feed has come, yet all but the last piece reaches the file
    // (written by the log's own thread, a moment after the ring has it):
    // the renderer holds a piece, not the line.
    EXPECT_TRUE(wait_until([&] { return std::filesystem::file_size(r.logPath) + LogRender::kLinePiece >= kLine; }))
        << std::filesystem::file_size(r.logPath);
    const long hwm_growth = status_kib("VmHWM") - hwm_before;
    std::printf("64 MiB line without a line feed: peak memory grew by %ld KiB\n", hwm_growth);
    EXPECT_LT(hwm_growth, 32L << 10);

    // Enter ends the line; the file holds it whole, once.
    type(id, "\r");
    ASSERT_TRUE(wait_total(id, start + kLine + 1, "R1>"));
    close_and_wait(id);
    const std::string file = read_file(r.logPath);
    const std::string line(kLine, 'x');
    const auto at = file.find("longline " + std::to_string(kLine) + "\n");
    ASSERT_NE(at, std::string::npos) << file.substr(0, 200);
    const auto body = file.find('\n', at) + 1;
    ASSERT_EQ(file.compare(body, kLine + 1, line + "\n"), 0);
    EXPECT_EQ(file.find('x', body + kLine), std::string::npos) << "a piece was written twice";
}

TEST_F(SessionMemory, ASessionClosedOnRequestLeavesNoOutputBehind) {
    QV_REQUIRE_PEER(dev_);
    constexpr int kCycles = 40;
    constexpr std::uint64_t kFlood = 512u << 10;
    std::vector<std::string> closed;
    long rss_before = 0;
    for (int i = 0; i < kCycles; ++i) {
        const std::string id = open_ok(profile());
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(wait_total(id, 1, "R1>"));
        type(id, "flood " + std::to_string(kFlood) + "\r");
        ASSERT_TRUE(wait_total(id, kFlood, "R1>"));
        close_and_wait(id);
        closed.push_back(id);
        if (i == 3) rss_before = status_kib("VmRSS");  // past the first arenas and thread stacks
    }
    const long growth = status_kib("VmRSS") - rss_before;
    std::printf("%d open-flood-close cycles after the first 4: resident memory grew by %ld KiB\n", kCycles - 4,
                growth);
    // Each session held 512 KiB of output; kept, they would add 18 MiB here.
    EXPECT_LT(growth, 6L << 10);
    for (const auto& id : closed) {
        auto read = rt().read_session_output(id, 0);
        ASSERT_FALSE(read.ok()) << "output of a closed session is still held";
        EXPECT_EQ(read.error().message, "Disconnected.");
    }
}

TEST_F(SessionMemory, SessionsThatEndedByThemselvesKeepTheirOutputForTheNewestSixteen) {
    QV_REQUIRE_PEER(dev_);
    constexpr std::size_t kEnded = SessionRuntime::kKeptEnded + 2;
    std::vector<std::string> ended;
    for (std::size_t i = 0; i < kEnded; ++i) {
        const std::string id = open_ok(profile());
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(wait_total(id, 1, "R1>"));
        type(id, "exit\r");  // the device hangs up
        ASSERT_TRUE(wait_until([&] { return !is_live(id); }));
        ended.push_back(id);
    }
    for (std::size_t i = 0; i < kEnded; ++i) {
        SCOPED_TRACE(i);
        auto read = rt().read_session_output(ended[i], 0);
        if (i < kEnded - SessionRuntime::kKeptEnded) {
            EXPECT_FALSE(read.ok()) << "an old ended session still holds its output";
        } else {
            ASSERT_TRUE(read.ok()) << read.error().message;
            EXPECT_NE(text_of(read->bytes).find("R1>exit"), std::string::npos) << text_of(read->bytes);
        }
    }
}
