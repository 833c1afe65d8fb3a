#include "net/scan.hpp"

#include "net/routes.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::net;

namespace {

// A listener on `addr`:`port` (0 = any free port) that sends `greeting` to
// each connection it accepts; closed with the object.
class Listener {
public:
    explicit Listener(const char* addr = "127.0.0.1", std::uint16_t port = 0, std::string greeting = {})
        : greeting_(std::move(greeting)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, addr, &a.sin_addr);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 64) == 0;
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (true) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                if (!greeting_.empty()) (void)!::write(c, greeting_.data(), greeting_.size());
                ::close(c);
            }
        });
    }
    ~Listener() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
    std::string greeting_;
    std::thread thread_;
};

// A port on loopback that nothing listens on (a bound, closed socket's).
std::uint16_t closed_port() {
    Listener l;
    return l.port();
}

std::vector<std::uint16_t> ports_of(std::string_view text) {
    auto r = parse_port_list(text);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : std::vector<std::uint16_t>{};
}

}  // namespace

TEST(PortScan, PortListsAndTheirRefusals) {
    EXPECT_EQ(ports_of("22, 80 ; 443"), (std::vector<std::uint16_t>{22, 80, 443}));
    EXPECT_EQ(ports_of("80,80,1-3"), (std::vector<std::uint16_t>{80, 1, 2, 3}));
    EXPECT_EQ(ports_of("+22"), (std::vector<std::uint16_t>{22}));
    EXPECT_EQ(ports_of("3-5,4,1-2"), (std::vector<std::uint16_t>{3, 4, 5, 1, 2}));
    EXPECT_EQ(ports_of("1-10000").size(), 10000u);
    struct Case {
        std::string text, error;
    } cases[] = {
        {"1-10001", "A custom range can cover at most 10000 ports."},
        {"100-50", "\u201c100-50\u201d is outside 1\u201365535."},
        {"0-5", "\u201c0-5\u201d is outside 1\u201365535."},
        {"0", "0 is outside 1\u201365535."},
        {"70000", "70000 is outside 1\u201365535."},
        {"-22", "\u201c-22\u201d is not a port range."},
        {"a-b", "\u201ca-b\u201d is not a port range."},
        {"ssh", "\u201cssh\u201d is not a port number."},
        {"22\t23", "\u201c22\t23\u201d is not a port number."},  // a tab does not separate
        {"", "Enter at least one port, such as 22,80,443 or 1-1024."},
        {" ,; ", "Enter at least one port, such as 22,80,443 or 1-1024."},
        {"22,x,0", "\u201cx\u201d is not a port number."},  // the first error ends the reading
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_port_list(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_EQ(kTop100Ports.size(), 100u);
    const auto at = std::find(kTop100Ports.begin(), kTop100Ports.end(), 830);
    ASSERT_NE(at, kTop100Ports.begin());
    EXPECT_EQ(*(at - 1), 8081) << "830 stands after 8081";
}

TEST(PortScan, BannersNamesAndTheReport) {
    EXPECT_EQ(clean_banner("SSH-2.0-X\r\n"), "SSH-2.0-X");
    EXPECT_EQ(clean_banner("\xFF\xFB\x01\xFF\xFD\x18\xFF\xFA\x18\x01\xFF\xF0\r\nUser Access Verification\r\n"),
              "User Access Verification");
    // IAC IAC is one data byte 255 (not UTF-8: replaced); a last lone IAC ends the data.
    EXPECT_EQ(clean_banner("a\xFF\xFF" "b\xFF" "c"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(clean_banner("x\x01y\x7fz\tw"), "x y z\tw");
    EXPECT_EQ(clean_banner(std::string(300, 'a')), std::string(160, 'a'));
    EXPECT_EQ(service_name_for_port(9443), "https-alt");
    EXPECT_EQ(service_name_for_port(8291), "");
    const std::vector<PortResult> rs = {{22, PortState::Open, "ssh", "SSH-2.0-X"}, {81, PortState::Filtered, "", ""}};
    EXPECT_EQ(format_scan_report("r1", "", rs),
              "Port scan of r1\nport\tstate\tservice\tbanner\n22\topen\tssh\tSSH-2.0-X\n81\tfiltered\t\t\n");
    EXPECT_EQ(format_scan_report("r1", "10.0.0.5", {}), "Port scan of r1 from 10.0.0.5\nport\tstate\tservice\tbanner\n");
    const std::vector<std::string> pass = {"--host", "x", "trace"}, other = {"Trace"};
    EXPECT_TRUE(is_passthrough_subcommand(pass));
    EXPECT_FALSE(is_passthrough_subcommand(other));
    EXPECT_FALSE(is_passthrough_subcommand(std::vector<std::string>{}));
}

TEST(PortScan, OpenClosedAndUnresolvableAgainstRealSockets) {
    Listener a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    const std::uint16_t shut = closed_port();
    const std::vector<std::uint16_t> ports = {b.port(), shut, a.port()};
    std::vector<std::uint16_t> seen;
    auto r = run_port_scan("127.0.0.1", ports, {}, [&](const PortResult& p) { seen.push_back(p.port); });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(seen, ports) << "results are handed on in list order";
    ASSERT_EQ(r->size(), 3u);
    for (std::size_t i = 1; i < r->size(); ++i) EXPECT_LT((*r)[i - 1].port, (*r)[i].port) << "sorted by port";
    for (const auto& p : *r) EXPECT_EQ(p.state, p.port == shut ? PortState::Closed : PortState::Open) << p.port;

    // A name (or a source address) goes through the probe of each port on
    // worker threads; an address literal through connects kept in flight on
    // the calling thread.
    ScanOptions by_name;
    by_name.source = std::string("127.0.0.1");
    for (const char* host : {"localhost"}) {
        auto named = run_port_scan(host, ports, by_name);
        ASSERT_TRUE(named.ok());
        for (const auto& p : *named) EXPECT_EQ(p.state, p.port == shut ? PortState::Closed : PortState::Open) << p.port;
    }

    auto gone = run_port_scan("no-such-host.invalid", std::vector<std::uint16_t>{80, 443}, {});
    ASSERT_TRUE(gone.ok());
    for (const auto& p : *gone) EXPECT_EQ(p.state, PortState::Filtered);

    EXPECT_EQ(run_port_scan("a b", ports, {}).error().message,
              "Enter a hostname or IP address to scan. The name cannot contain spaces.");
    EXPECT_EQ(run_port_scan("h", std::vector<std::uint16_t>{}, {}).error().message, "Choose at least one port.");
}

TEST(PortScan, GreetingsAreReadOnlyFromSshAndTelnetPorts) {
    if (::geteuid() != 0) GTEST_SKIP() << "ports 22 and 23 need root";
    Listener ssh("127.0.0.3", 22, "SSH-2.0-OpenSSH_9.2\r\n"), web("127.0.0.3", 80, "HTTP/1.0 200 OK\r\n");
    ASSERT_TRUE(ssh.ok() && web.ok());
    auto r = run_port_scan("127.0.0.3", std::vector<std::uint16_t>{22, 80}, {});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].banner, "SSH-2.0-OpenSSH_9.2");
    EXPECT_EQ((*r)[0].service, "ssh");
    EXPECT_EQ((*r)[1].state, PortState::Open);
    EXPECT_EQ((*r)[1].banner, "") << "port 80 is not read";
}

TEST(PortScan, ACancelStopsStartingProbesAndKeepsThoseUnderWay) {
    std::vector<std::uint16_t> ports;
    for (std::uint16_t p = 40001; p <= 40100; ++p) ports.push_back(p);
    std::atomic<bool> cancel{false};
    ScanOptions o;
    o.concurrency = 10;
    o.cancel = &cancel;
    std::size_t handed = 0;
    auto r = run_port_scan("127.0.0.1", ports, o, [&](const PortResult&) {
        if (++handed == 25) cancel = true;
    });
    ASSERT_TRUE(r.ok());
    EXPECT_GE(r->size(), 25u);
    EXPECT_LT(r->size(), 35u) << "at most the nine probes still in flight end after the cancel";
    EXPECT_EQ(handed, r->size()) << "every probe that started is reported";
    for (std::size_t i = 0; i < r->size(); ++i) EXPECT_EQ((*r)[i].port, ports[i]) << "the start of the list";
    // By name the probes run on worker threads, which read the flag too.
    EXPECT_EQ(run_port_scan("localhost", ports, o)->size(), 0u);
    o.concurrency = 0;  // taken as 1
    cancel = false;
    EXPECT_EQ(run_port_scan("127.0.0.1", std::vector<std::uint16_t>{40001, 40002}, o)->size(), 2u);
}
