// Autologin and the line pacer over a real Telnet connection to the device
// simulator, driven the way a session run loop drives them: wait on the
// socket until the next deadline, feed what arrived, write what they hand
// back. The simulator's journal gives what reached the device, and when.
#include <poll.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peers/peer_process.hpp"
#include "platform/serial.hpp"
#include "base/json.hpp"
#include "runtime/typing/autologin.hpp"
#include "runtime/typing/pacer.hpp"
#include "runtime/session/session_texts.hpp"
#include "runtime/transport/telnet_transport.hpp"

using namespace qv::runtime;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Event {
    std::string event;
    double t = 0;
    std::string line, state, data, dir;
};

std::vector<Event> journal(const qv::test::PeerProcess& peer) {
    std::vector<Event> out;
    std::ifstream f(peer.str("journal"));
    std::string text;
    while (std::getline(f, text)) {
        auto v = qv::json::parse(text);
        if (!v.ok() || !v->is_object()) continue;
        out.push_back({v->value("event", ""), v->value("t", 0.0), v->value("line", ""), v->value("state", ""),
                       v->value("data", ""), v->value("dir", "")});
    }
    return out;
}

std::vector<Event> of_kind(const std::vector<Event>& all, const std::string& kind) {
    std::vector<Event> out;
    for (const auto& e : all)
        if (e.event == kind) out.push_back(e);
    return out;
}

// When the device first sent `text` at or after `from`.
double first_out(const std::vector<Event>& all, const std::string& text, double from = 0) {
    for (const auto& e : all)
        if (e.event == "data" && e.dir == "out" && e.t >= from && e.data.find(text) != std::string::npos) return e.t;
    return -1;
}

std::unique_ptr<TelnetTransport> open(const qv::test::PeerProcess& peer) {
    TelnetConnectOptions o;
    o.host = peer.host();
    o.port = static_cast<std::uint16_t>(peer.port());
    auto r = TelnetTransport::connect(o);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? std::move(*r) : nullptr;
}

// One turn of a run loop: waits for data or the deadline, at most `cap`.
Received wait_on(SessionTransport& t, std::optional<Clock::time_point> next, std::chrono::milliseconds cap) {
    auto limit = Clock::now() + cap;
    if (next && *next < limit) limit = *next;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
    pollfd p{t.wait_fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(ms, 0))) != 1) return {};
    return t.receive();
}

// The two lines a console is reached over, as the driver sees them.
class Link {
public:
    virtual ~Link() = default;
    // Waits for data until the deadline (at most `cap`); empty when none.
    virtual Received wait(std::optional<Clock::time_point> next, std::chrono::milliseconds cap) = 0;
    virtual void write(const std::string& bytes) = 0;
};

class TelnetLink final : public Link {
public:
    explicit TelnetLink(SessionTransport& t) : t_(t) {}
    Received wait(std::optional<Clock::time_point> next, std::chrono::milliseconds cap) override {
        return wait_on(t_, next, cap);
    }
    void write(const std::string& bytes) override { EXPECT_TRUE(send_data(t_, bytes).ok()); }

private:
    SessionTransport& t_;
};

class SerialLink final : public Link {
public:
    explicit SerialLink(qv::platform::SerialPort& p) : p_(p) {}
    Received wait(std::optional<Clock::time_point>, std::chrono::milliseconds) override {
        // The port's own read time-out (20 ms) is the turn of this loop.
        std::uint8_t buf[4096];
        auto r = p_.read(buf, sizeof buf);
        if (!r.ok()) return {};
        return {std::string(reinterpret_cast<char*>(buf), *r), false, {}};
    }
    void write(const std::string& bytes) override { EXPECT_TRUE(p_.write_all(bytes).ok()); }

private:
    qv::platform::SerialPort& p_;
};

struct AutologinRun {
    std::vector<std::string> trace;  // what a session trace would show
    std::vector<std::string> notices;
    std::optional<std::string> rejected;
    std::string output;
};

// Drives autologin until it is finished and `linger` has passed after that.
AutologinRun drive(Link& t, Autologin& a, std::chrono::milliseconds linger = 300ms) {
    AutologinRun run;
    std::optional<Clock::time_point> next;
    std::optional<Clock::time_point> stop_at;
    const auto give_up = Clock::now() + 15s;
    auto apply = [&](AutologinStep s) {
        for (const auto& send : s.sends) {
            run.trace.push_back(describe_send(send));
            t.write(send.bytes);
        }
        for (auto& n : s.notices) run.notices.push_back(n);
        if (s.rejected) run.rejected = s.rejected;
        next = s.next;
    };
    while (Clock::now() < give_up) {
        if (!stop_at && a.finished()) stop_at = Clock::now() + linger;
        if (stop_at && Clock::now() >= *stop_at) break;
        auto r = t.wait(next, 50ms);
        if (!r.data.empty()) {
            run.output += r.data;
            apply(a.on_output(r.data, Clock::now()));
        }
        if (r.closed) break;
        if (next && Clock::now() >= *next) apply(a.tick(Clock::now()));
    }
    return run;
}

class AwarenessDevsim : public ::testing::Test {
protected:
    qv::test::PeerProcess start(std::vector<std::string> args) {
        args.insert(args.begin(), "devsim");
        return qv::test::PeerProcess::start(args);
    }
};

constexpr const char* kSecret = "s3cret-Pw9";

}  // namespace

TEST_F(AwarenessDevsim, UsernameAnsweredAfterTheDelayThenPassword) {
    auto dev = start({"--login", std::string("admin:") + kSecret});
    QV_REQUIRE_PEER(dev);
    auto t = open(dev);
    ASSERT_TRUE(t);
    Autologin a({"admin", kSecret, "", "", "\r\n"});
    TelnetLink link(*t);
    auto run = drive(link, a);
    EXPECT_FALSE(run.rejected);
    EXPECT_NE(run.output.find("R1>"), std::string::npos);

    const auto all = journal(dev);
    const auto lines = of_kind(all, "line");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].state, "username");
    EXPECT_EQ(lines[0].line, "admin");
    EXPECT_EQ(lines[1].state, "password");
    const double asked_user = first_out(all, "Username: ");
    const double asked_pass = first_out(all, "Password: ", lines[0].t);
    ASSERT_GE(asked_user, 0);
    ASSERT_GE(asked_pass, 0);
    EXPECT_GE(lines[0].t - asked_user, 0.4);
    EXPECT_GE(lines[1].t - asked_pass, 0.4);
    const auto logins = of_kind(all, "login");
    ASSERT_EQ(logins.size(), 1u);
    for (const auto& line : run.trace) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    EXPECT_EQ(run.trace.back(), "autologin: sent the password [secret input, 12 bytes]");
}

TEST_F(AwarenessDevsim, SecondPasswordPromptIsRejectedAndNothingIsSentAgain) {
    auto dev = start({"--login", ":right-one"});
    QV_REQUIRE_PEER(dev);
    auto t = open(dev);
    ASSERT_TRUE(t);
    Autologin a({"", kSecret, "", "", "\r\n"});
    TelnetLink link(*t);
    auto run = drive(link, a, 1500ms);  // long enough for a second answer to show
    ASSERT_TRUE(run.rejected);
    EXPECT_EQ(*run.rejected, "Login rejected by the device. The password was not sent again.");
    const auto lines = of_kind(journal(dev), "line");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].state, "password");
}

TEST_F(AwarenessDevsim, BusyLineGetsClearLineOnceWithTheNotice) {
    auto dev = start({"--line-busy", "--login", "admin:pw"});
    QV_REQUIRE_PEER(dev);
    auto t = open(dev);
    ASSERT_TRUE(t);
    Autologin a({"", "", "admin", "pw", "\r\n"});
    TelnetLink link(*t);
    auto run = drive(link, a);
    EXPECT_EQ(run.notices, std::vector<std::string>{std::string(texts::kConsoleLineBusy)});
    const auto lines = of_kind(journal(dev), "line");
    int clear = 0;
    for (const auto& l : lines) clear += l.line == "clear line";
    EXPECT_EQ(clear, 1);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].line, "clear line");
    EXPECT_EQ(lines[0].state, "busy");
    EXPECT_EQ(lines[1].state, "username");
    EXPECT_EQ(lines[2].state, "password");
}

TEST_F(AwarenessDevsim, ConsoleServerThenDeviceInOrder) {
    auto dev = start({"--console-login", "cu:cons-pw", "--login", std::string("admin:") + kSecret});
    QV_REQUIRE_PEER(dev);
    auto t = open(dev);
    ASSERT_TRUE(t);
    Autologin a({"admin", kSecret, "cu", "cons-pw", "\r\n"});
    TelnetLink link(*t);
    auto run = drive(link, a);
    EXPECT_FALSE(run.rejected);
    EXPECT_NE(run.output.find("R1>"), std::string::npos);
    std::vector<std::string> order;
    for (const auto& l : of_kind(journal(dev), "line")) order.push_back(l.state + " " + l.line);
    EXPECT_EQ(order, (std::vector<std::string>{"console-username cu", "console-password cons-pw", "silent ",
                                               "username admin", std::string("password ") + kSecret}));
    for (const auto& line : run.trace) {
        EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
        EXPECT_EQ(line.find("cons-pw"), std::string::npos) << line;
    }
}

// The same console-server order on a serial line (a pty), where the line
// ending is a lone CR.
TEST_F(AwarenessDevsim, ConsoleServerOrderOverASerialLine) {
    auto dev = start({"--pty", "--console-login", "cu:cons-pw", "--login", std::string("admin:") + kSecret});
    QV_REQUIRE_PEER(dev);
    qv::platform::SerialSettings settings;
    settings.baud = 115200;
    settings.read_timeout = 20ms;
    auto port = qv::platform::SerialPort::open(dev.str("pty"), settings);
    ASSERT_TRUE(port.ok()) << port.error().message;
    Autologin a({"admin", kSecret, "cu", "cons-pw", "\r"});
    SerialLink link(**port);
    auto run = drive(link, a);
    EXPECT_FALSE(run.rejected);
    EXPECT_NE(run.output.find("R1>"), std::string::npos);
    std::vector<std::string> order;
    for (const auto& l : of_kind(journal(dev), "line")) order.push_back(l.state + " " + l.line);
    EXPECT_EQ(order, (std::vector<std::string>{"console-username cu", "console-password cons-pw", "silent ",
                                               "username admin", std::string("password ") + kSecret}));
}

TEST_F(AwarenessDevsim, PacerTurnsPagingOffAndTypesEachLineAfterThePrompt) {
    struct Case { const char* mode; std::size_t paging; std::vector<std::string> sent; };
    const Case cases[] = {
        {"ios", 1, {"terminal length 0", "lines 12", "show clock"}},
        {"junos", 2, {"set cli screen-length 0", "set cli screen-width 0", "lines 12", "show system uptime"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto dev = start({"--mode", c.mode, "--pager", "5"});
        QV_REQUIRE_PEER(dev);
        auto t = open(dev);
        ASSERT_TRUE(t);
        // Driven as the connect command drives it: a line 50 ms after the
        // prompt that released it.
        LinePacer pacer = new_line_pacer(true, true);
        for (std::size_t i = c.paging; i < c.sent.size(); ++i) line_pacer_push_input(pacer, c.sent[i] + "\n");
        line_pacer_end_input(pacer);
        std::optional<Clock::time_point> next;
        Clock::time_point send_at{};
        const auto give_up = Clock::now() + 15s;
        while (!line_pacer_is_idle(pacer) && Clock::now() < give_up) {
            auto r = wait_on(*t, next, 50ms);
            if (!r.data.empty() && line_pacer_push_output(pacer, r.data)) send_at = Clock::now() + 50ms;
            line_pacer_queue_paging_off(pacer);
            disable_paging_lines(pacer);
            next.reset();
            if (Clock::now() < send_at) {
                if (!pacer.waiting && !pacer.send_queue.empty()) next = send_at;
            } else if (auto line = line_pacer_next_line(pacer)) {
                ASSERT_TRUE(send_data(*t, *line + "\r\n").ok());
            }
            if (r.closed) break;
        }
        EXPECT_TRUE(line_pacer_is_idle(pacer));

        const auto all = journal(dev);
        std::vector<std::string> sent;
        for (const auto& l : of_kind(all, "line")) sent.push_back(l.line);
        EXPECT_EQ(sent, c.sent);
        EXPECT_TRUE(of_kind(all, "more").empty());  // the pager was off before the long listing
        // Each line reached the device only after the prompt that answered
        // the line before it.
        std::vector<double> prompts;
        for (const auto& p : of_kind(all, "prompt")) prompts.push_back(p.t);
        const auto lines = of_kind(all, "line");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const double before = i == 0 ? 0 : lines[i - 1].t;
            bool prompt_between = false;
            for (double p : prompts) prompt_between |= p > before && p <= lines[i].t;
            EXPECT_TRUE(prompt_between) << lines[i].line;
        }
    }
}
