// Live Telnet sessions end to end: the open step and the run loop against
// the device simulator on loopback, through the registry as callers use it.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "peers/peer_process.hpp"
#include "base/base64.hpp"
#include "runtime/session_driver.hpp"
#include "runtime/session/session_texts.hpp"
#include "runtime/session/stop_request.hpp"

using namespace qv::runtime;
using namespace qv::runtime::testing;
using namespace std::chrono_literals;
using qv::test::PeerProcess;
using qv::ConnectRequest;
using qv::Protocol;

namespace {

constexpr std::size_t kRing = 524288;

// What devsim's flood sends: printable ASCII in lines of 62 and CR LF.
std::string flood_bytes(std::size_t n) {
    std::string line;
    for (int i = 0; i < 62; ++i) line.push_back(static_cast<char>(0x21 + i % (0x7F - 0x21)));
    line += "\r\n";
    std::string out;
    while (out.size() < n) out += line;
    out.resize(n);
    return out;
}

PeerProcess devsim(std::vector<std::string> args) {
    args.insert(args.begin(), "devsim");
    args.push_back("--max-seconds");
    args.push_back("120");
    return PeerProcess::start(args);
}

class TelnetSession : public SessionDriverTest {};

// The profile with a keepalive every 10 s in `mode`.
ConnectRequest with_keepalive(ConnectRequest p, const std::string& mode) {
    p.keepaliveEnabled = true;
    p.keepaliveIntervalS = 10;
    p.keepaliveMode = mode;
    return p;
}

}  // namespace

TEST_F(TelnetSession, AFloodReachesTheRingAndEventsWholeAndInOrder) {
    constexpr std::size_t kFlood = 1u << 20;
    auto dev = devsim({"--mode", "ios", "--flood", std::to_string(kFlood)});
    QV_REQUIRE_PEER(dev);
    const std::string id = open_ok(telnet_profile(dev.port()));
    ASSERT_FALSE(id.empty());
    const std::string marker = "QV-FLOOD-END " + std::to_string(kFlood);
    wait_output(id, marker);
    wait_output(id, "R1>");

    auto all = rt().read_session_output(id, 0);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->cursor, *rt().session_output_end(id));
    ASSERT_EQ(all->bytes.size(), kRing) << "reading from 0 gives what the ring holds";
    const std::string tail = text_of(all->bytes);
    EXPECT_NE(tail.find(marker), std::string::npos);

    std::string streamed;
    std::uint64_t seq = 0;
    for (const auto& d : events_->of<qv::events::Data>()) {
        ASSERT_EQ(d.id, id);
        ASSERT_EQ(d.seq, seq + 1) << "every data event's seq goes up by exactly one";
        seq = d.seq;
        auto bytes = qv::base64_decode(d.b64);
        ASSERT_TRUE(bytes);
        streamed += *bytes;
    }
    EXPECT_EQ(streamed.size(), all->cursor) << "events carry every byte the cursor counts";
    EXPECT_TRUE(streamed.ends_with(tail));
    const std::string sent = flood_bytes(kFlood);
    const auto at = streamed.find(sent.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(streamed.compare(at, sent.size(), sent) == 0) << "the flood arrives byte for byte";
}

TEST_F(TelnetSession, CloseDuringAFloodEndsTheSessionWhileTheFloodStillRuns) {
    constexpr std::size_t kFlood = 64u << 20;
    auto dev = devsim({"--mode", "ios", "--flood", std::to_string(kFlood)});
    QV_REQUIRE_PEER(dev);
    const std::string id = open_ok(telnet_profile(dev.port()));
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(wait_until([&] { return *rt().session_output_end(id) > 0; }));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(rt().close_session(id).ok());
    auto ended = events_->wait_for<qv::events::Ended>();
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, "Disconnected.");
    EXPECT_TRUE(ended->userInitiated);
    EXPECT_TRUE(ended->cleanClose);
    EXPECT_FALSE(is_live(id));
    // The commands were taken between chunks, not after the flood.
    std::uint64_t received = 0;
    for (const auto& d : events_->of<qv::events::Data>()) received += qv::base64_decoded_size(d.b64);
    EXPECT_LT(received, kFlood);
    EXPECT_LT(took, 5s);
    // Closed on request, the session leaves no output behind.
    auto rest = rt().read_session_output(id, 0);
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().message, "Disconnected.");
}

TEST_F(TelnetSession, CommandsReachTheDeviceAndTheLog) {
    auto dev = devsim({"--mode", "ios"});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = telnet_profile(dev.port());
    p.logEnabled = true;
    p.vendor = "off";
    const std::string id = open_ok(p);
    ASSERT_FALSE(id.empty());
    wait_output(id, "R1>");

    // Sizes below 1 are sent as 1 by 1.
    ASSERT_TRUE(rt().resize_session(id, 0, 0).ok());
    ASSERT_TRUE(wait_until([&] {
        auto n = journal(dev.str("journal"), "naws");
        return !n.empty() && n.back()["cols"] == 1 && n.back()["rows"] == 1;
    }));

    struct Ask {
        const char* name;
        SessionCommand (*make)(CommandReply);
        std::string answer;
    } asks[] = {
        {"break", [](CommandReply r) -> SessionCommand { return cmd::Break{300, std::move(r)}; }, "Break sent."},
        {"break too short", [](CommandReply r) -> SessionCommand { return cmd::Break{100, std::move(r)}; },
         "Break duration must be at least 250 ms so the device can see it. 100 ms is too short."},
        {"check without a command", [](CommandReply r) -> SessionCommand { return cmd::TimedProbe{{}, 1s, std::move(r)}; },
         "No session-check command is set for this profile."},
        {"sftp", [](CommandReply r) -> SessionCommand { return cmd::Sftp{{}, std::move(r)}; },
         "SFTP runs only on SSH sessions."},
    };
    for (const auto& a : asks) {
        SCOPED_TRACE(a.name);
        auto [tx, rx] = qv::one_shot<qv::Result<std::string>>();
        ASSERT_TRUE(rt().send_session_command(id, a.make(std::move(tx))).ok());
        qv::Result<std::string> got = std::string();
        ASSERT_EQ(rx.recv_until(got, qv::steady_wait_clock(), qv::steady_wait_clock().now() + 10s), qv::RecvStatus::Ready);
        EXPECT_EQ(got ? *got : got.error().message, a.answer);
    }
    EXPECT_TRUE(wait_until([&] { return journal(dev.str("journal"), "break").size() == 1; }))
        << "the device saw exactly one IAC BRK";

    const auto path = rt().list_live_sessions().at(0).logPath;
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(rt().send_session_command(id, cmd::Note{"[break] sent 300 ms"}).ok());
    ASSERT_TRUE(rt().send_session_command(id, cmd::SetLogging{"", false}).ok());
    auto off = events_->wait_for<qv::events::LogState>();
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->enabled);
    EXPECT_EQ(off->path, "");
    const std::string log = read_file(path);
    EXPECT_NE(log.find("R1>"), std::string::npos) << log;
    EXPECT_NE(log.find("[break] sent 300 ms\n"), std::string::npos) << log;

    // Closed on request, its output goes with it: the reason answers.
    ASSERT_TRUE(rt().close_session(id).ok());
    ASSERT_TRUE(events_->wait_for<qv::events::Ended>());
    auto after = rt().read_session_output(id, 0);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "Disconnected.");
    EXPECT_EQ(rt().send_session_input(id, bytes_of("x")).error().message, "That session is not open.");
    EXPECT_TRUE(wait_until([&] { return !journal(dev.str("journal"), "close").empty(); }))
        << "the device sees its connection closed";
}

TEST_F(TelnetSession, TheSessionCheckOnTelnetSaysWhyItCannotRun) {
    auto dev = devsim({"--mode", "ios"});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = telnet_profile(dev.port());
    p.vendor = "ios";
    const std::string id = open_ok(p);
    ASSERT_FALSE(id.empty());
    auto [tx, rx] = qv::one_shot<qv::Result<std::string>>();
    ASSERT_TRUE(rt().send_session_command(id, cmd::TimedProbe{{}, 1s, std::move(tx)}).ok());
    qv::Result<std::string> got = std::string();
    ASSERT_EQ(rx.recv_until(got, qv::steady_wait_clock(), qv::steady_wait_clock().now() + 10s), qv::RecvStatus::Ready);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "Could not open a check channel: Remote commands run only on SSH.");
    EXPECT_EQ(session_check_command(p), "show version");
}

// Protocol mode sends IAC NOP; cli mode types its payload like a person.
class TelnetKeepalive : public SessionDriverTest, public ::testing::WithParamInterface<const char*> {};

// Room for a byte already written to reach the device's journal.
constexpr auto kJournalSettle = 100ms;

TEST_P(TelnetKeepalive, SentAtTheIntervalAfterTheLastInput) {
    const std::string mode = GetParam();
    auto dev = devsim({"--mode", "ios"});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = with_keepalive(telnet_profile(dev.port()), mode);
    if (mode == "cli") p.keepalivePayload = "\\r";
    const std::string id = open_ok(p, on_manual_clock());
    ASSERT_FALSE(id.empty());
    wait_output(id, "R1>");
    type(id, "\r\n");
    loop_caught_up(id);
    const auto typed = manual_clock_.now();
    std::this_thread::sleep_for(kJournalSettle);  // the typed line is in the journal before this
    const double typed_wall = wall_seconds();
    auto sent = [&] {
        std::size_t n = 0;
        if (mode == "protocol") return journal(dev.str("journal"), "nop").size();
        for (const auto& d : journal(dev.str("journal"), "data"))
            if (d.value("dir", "") == "in" && d.value("data", "") == "\r" && d["time"].get<double>() > typed_wall) ++n;
        return n;
    };
    // To `since_typed` after the typed line; what that sent has reached the
    // device once the call returns.
    auto clock_at = [&](std::chrono::milliseconds since_typed) {
        manual_clock_.advance(typed + since_typed - manual_clock_.now());
        loop_caught_up(id);
        std::this_thread::sleep_for(kJournalSettle);
    };
    clock_at(9s);
    EXPECT_EQ(sent(), 0u) << "before the interval";
    clock_at(10s);
    ASSERT_TRUE(wait_until([&] { return sent() >= 1; }));
    clock_at(19s);
    EXPECT_EQ(sent(), 1u) << "one per interval";
    clock_at(20s);
    ASSERT_TRUE(wait_until([&] { return sent() >= 2; }));
    EXPECT_EQ(sent(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, TelnetKeepalive, ::testing::Values("protocol", "cli"),
                         [](const auto& info) { return std::string(info.param); });

// The keepalive timer on the machine's own clock, end to end.
TEST_F(TelnetSession, AKeepaliveGoesOutAtTheIntervalOnTheMachinesClock) {
    auto dev = devsim({"--mode", "ios"});
    QV_REQUIRE_PEER(dev);
    const std::string id = open_ok(with_keepalive(telnet_profile(dev.port()), "protocol"));
    ASSERT_FALSE(id.empty());
    wait_output(id, "R1>");
    type(id, "\r\n");
    const double typed = wall_seconds();
    ASSERT_TRUE(wait_until([&] { return !journal(dev.str("journal"), "nop").empty(); }, 15s));
    EXPECT_NEAR(journal(dev.str("journal"), "nop").at(0)["time"].get<double>() - typed, 10.0, 1.0);
}

TEST_F(TelnetSession, NoKeepaliveWhileInputFlowsOrAPagerPromptWaits) {
    auto dev = devsim({"--mode", "ios", "--pager", "5"});
    QV_REQUIRE_PEER(dev);
    const std::string id = open_ok(with_keepalive(telnet_profile(dev.port()), "protocol"), on_manual_clock());
    ASSERT_FALSE(id.empty());
    wait_output(id, "R1>");
    // Input every 3 s for 12 s: the interval never passes.
    for (int i = 0; i < 4; ++i) {
        type(id, "\r\n");
        loop_caught_up(id);
        manual_clock_.advance(3s);
        loop_caught_up(id);
    }
    std::this_thread::sleep_for(kJournalSettle);
    EXPECT_TRUE(journal(dev.str("journal"), "nop").empty());
    // Then a pager prompt on screen for 12 s, looked at every second: a
    // keepalive would answer it.
    type(id, "lines 40\r\n");
    wait_output(id, "More");
    loop_caught_up(id);
    for (int i = 0; i < 12; ++i) {
        manual_clock_.advance(1s);
        loop_caught_up(id);
    }
    std::this_thread::sleep_for(kJournalSettle);
    EXPECT_TRUE(journal(dev.str("journal"), "nop").empty());
}

TEST_F(TelnetSession, FailedAndTimedOutOpensLeaveNoSession) {
    // Refused: a port nobody listens on.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(probe);
    auto refused = open(telnet_profile(ntohs(a.sin_port)));
    ASSERT_TRUE(std::holds_alternative<qv::ConnectFailure>(refused));
    EXPECT_EQ(std::get<qv::ConnectFailure>(refused).kind, qv::ConnectErrorKind::Refused);
    EXPECT_TRUE(wait_until([&] { return rt().list_live_sessions().empty(); }));

    // Timed out: a listener whose accept queue is full drops the SYN, so
    // the connect waits while the wall time runs out.
    const int full = ::socket(AF_INET, SOCK_STREAM, 0);
    a.sin_port = 0;
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    ASSERT_EQ(::getsockname(full, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    std::this_thread::sleep_for(100ms);
    ConnectRequest slow = telnet_profile(ntohs(a.sin_port));
    slow.connectTimeoutS = 30;
    slow.wallTimeoutS = 1;
    const auto t0 = std::chrono::steady_clock::now();
    auto timed_out = open(slow);
    ASSERT_TRUE(std::holds_alternative<qv::ConnectFailure>(timed_out));
    const auto& f = std::get<qv::ConnectFailure>(timed_out);
    EXPECT_EQ(f.message, "Connection to 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                             " timed out. A firewall may be dropping the packets.");
    EXPECT_EQ(f.kind, qv::ConnectErrorKind::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_TRUE(wait_until([&] { return rt().list_live_sessions().empty(); }, 3s))
        << "the connect gives up once its opener stopped waiting";
    for (int c : fillers) ::close(c);
    ::close(full);
}

TEST_F(TelnetSession, SecretsNeverReachTheTraceOrTheLog) {
    const std::string secret = "Tr0ub4dor&3";
    auto dev = devsim({"--mode", "ios", "--enable-password", secret, "--echo", "full"});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = telnet_profile(dev.port());
    p.traceIo = true;
    p.enablePassword = secret;
    p.logEnabled = true;
    const std::string id = open_ok(p);
    ASSERT_FALSE(id.empty());
    wait_output(id, "R1>");
    type(id, "enable\r\n");
    wait_output(id, "Password:");
    type(id, secret + "\r\n");
    wait_output(id, "R1#");
    // The same text typed again where no prompt asks for it: masked too.
    type(id, "show " + secret + "\r\n");
    wait_output(id, "Invalid input");
    const std::string path = rt().list_live_sessions().at(0).logPath;
    ASSERT_TRUE(rt().close_session(id).ok());
    ASSERT_TRUE(events_->wait_for<qv::events::Ended>());

    std::string trace;
    for (const auto& l : trace_lines()) trace += l + "\n";
    EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
    EXPECT_NE(trace.find("tx [secret input, " + std::to_string(secret.size() + 2) + " bytes]"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("<redacted>"), std::string::npos) << trace;
    const std::string log = read_file(path);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_EQ(program_log().find(secret), std::string::npos);
}

TEST_F(TelnetSession, TwoSessionsToOneHostGetTwoLogs) {
    auto dev = devsim({"--mode", "ios"});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = telnet_profile(dev.port());
    p.logEnabled = true;
    std::vector<std::string> ids(2);
    rt();  // one runtime for both threads
    std::thread other([&] { ids[1] = open_ok(p); });
    ids[0] = open_ok(p);
    other.join();
    ASSERT_FALSE(ids[0].empty());
    ASSERT_FALSE(ids[1].empty());
    EXPECT_NE(ids[0], ids[1]);
    std::set<std::string> logs;
    const auto live = rt().list_live_sessions();
    EXPECT_EQ(live.size(), 2u);
    for (const auto& s : live) {
        EXPECT_TRUE(std::filesystem::exists(s.logPath)) << s.logPath;
        EXPECT_EQ(std::filesystem::path(s.logPath).parent_path(), log_dir());
        logs.insert(s.logPath);
    }
    EXPECT_EQ(logs.size(), 2u);
}

TEST_F(TelnetSession, TheStopRequestEndsEverySessionAsAClose) {
    auto dev = devsim({"--mode", "ios"});
    QV_REQUIRE_PEER(dev);
    const std::string a = open_ok(telnet_profile(dev.port()));
    const std::string b = open_ok(telnet_profile(dev.port()));
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    request_session_stop();
    const bool gone = wait_until([&] { return rt().list_live_sessions().empty(); }, 2s);
    reset_session_stop();
    EXPECT_TRUE(gone);
    for (const auto& id : {a, b}) {
        auto end = rt().session_output_end(id);
        auto r = rt().read_session_output(id, std::uint64_t(-1));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Disconnected.");
    }
}

TEST_F(TelnetSession, PathsFromOutsideStayInTheirFolders) {
    std::filesystem::create_directories(log_dir());
    std::filesystem::create_directory_symlink("/tmp", log_dir() / "out");
    struct Case {
        const char* name;
        std::string log_path;
        std::string known_hosts;
        std::string message;  // empty: both paths pass
    } cases[] = {
        {"dot-dot out of the logs", "../escape.log", "", texts::log_path_outside(log_dir().string())},
        {"symlink out of the logs", (log_dir() / "out" / "x.log").string(), "",
         texts::log_path_outside(log_dir().string())},
        {"absolute elsewhere", "/etc/qv.log", "", texts::log_path_outside(log_dir().string())},
        {"known hosts outside", "", "/etc/ssh/ssh_known_hosts", texts::known_hosts_outside(config_dir().string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectRequest p = telnet_profile(1);
        p.logPath = c.log_path;
        p.knownHosts = c.known_hosts;
        OpenOptions o;
        o.from_outside = true;
        auto out = open(p, o);
        ASSERT_TRUE(std::holds_alternative<qv::ConnectFailure>(out));
        EXPECT_EQ(std::get<qv::ConnectFailure>(out).message, c.message);
    }
    auto inside = confine_to_folder("sub/../s.log", log_dir());
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, std::filesystem::weakly_canonical(log_dir()) / "s.log");
    EXPECT_TRUE(rt().list_live_sessions().empty());
}

TEST_F(TelnetSession, IdleSessionsDoNotSpin) {
    auto dev = devsim({"--mode", "ios"});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = telnet_profile(dev.port());
    p.keepaliveEnabled = true;
    p.keepaliveIntervalS = 600;
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(open_ok(p));
    for (const auto& id : ids) wait_output(id, "R1>");
    auto cpu = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    const auto before = cpu();
    std::this_thread::sleep_for(1500ms);
    // A loop that woke on a tick, or on a deadline left ready, would burn
    // far more than this in 1.5 s across eight sessions.
    EXPECT_LT(cpu() - before, 150ms);
}

TEST_F(TelnetSession, ADeviceThatStopsReadingNeitherHoldsTheLoopNorHidesAFailedWrite) {
    auto dev = devsim({"--mode", "ios", "--login", "admin:pw", "--stop-reading"});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = telnet_profile(dev.port());
    p.username = "admin";
    p.password = "pw";
    const std::string id = open_ok(p);
    ASSERT_FALSE(id.empty());
    wait_output(id, "R1>");
    ASSERT_TRUE(wait_until([&] { return !journal(dev.str("journal"), "stop-reading").empty(); }));

    // 10 MiB typed at a device that reads nothing: the bytes wait in the
    // session, and the loop goes on taking commands.
    const std::vector<std::uint8_t> typed(10u << 20, 'a');
    ASSERT_TRUE(rt().send_session_input(id, typed).ok());
    std::this_thread::sleep_for(200ms);  // the loop reaches the full socket
    EXPECT_TRUE(events_->of<qv::events::Notice>().empty());

    // Beyond what may wait, a write is refused, and the person and the
    // program log hear why.
    const std::vector<std::uint8_t> more(60u << 20, 'b');
    ASSERT_TRUE(rt().send_session_input(id, more).ok());
    auto notice = events_->wait_for<qv::events::Notice>();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, std::string("Telnet write failed: ") + std::string(texts::kTelnetDeviceNotReading));
    ASSERT_TRUE(wait_until([&] { return program_log().find("session write failed Telnet") != std::string::npos; }));

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(rt().close_session(id).ok());
    auto ended = events_->wait_for<qv::events::Ended>();
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, "Disconnected.");
    EXPECT_LT(took, 1s);
}
