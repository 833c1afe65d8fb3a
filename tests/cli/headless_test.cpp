// Headless mode: the program started as a child on a free port, its report,
// its token in the settings, its stop on SIGINT/SIGTERM; and the port and
// token resolution on their own.
#include "cli/headless.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "api/api_client.hpp"
#include "support/hanging_listener.hpp"
#include "support/proc_threads.hpp"
#include "cli/run_quivenly.hpp"
#include "peers/peer_process.hpp"
#include "base/json.hpp"

using namespace qv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A quivenly child that keeps running until the test signals it.
class Child {
public:
    Child(const std::vector<std::string>& args, const test::RunOptions& o) {
        pipe2(out_, O_CLOEXEC);
        pipe2(err_, O_CLOEXEC);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out_[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err_[1], 2);
        std::vector<std::string> argv_s{test::quivenly_bin()};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        auto env_s = test::child_env(o);
        std::vector<char*> envp;
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out_[1]);
        ::close(err_[1]);
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        ::close(out_[0]);
        ::close(err_[0]);
    }

    // Standard output up to its first line feed (the start report).
    std::string first_line(std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = read(out_[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out.substr(0, out.find('\n'));
    }

    // Sends `sig` and collects the rest of both streams and the status.
    int stop(int sig) {
        kill(pid_, sig);
#if defined(__SANITIZE_THREAD__)
        // The thread sanitizer holds a signal back until one of its own safe
        // points and now and then never delivers it (a second one is taken);
        // without it the first signal must do.
        const auto resend_at = std::chrono::steady_clock::now() + 5s;
        bool resent = false;
#endif
        bool open[2] = {true, true};
        while (open[0] || open[1]) {
            pollfd p[2] = {{open[0] ? out_[0] : -1, POLLIN, 0}, {open[1] ? err_[0] : -1, POLLIN, 0}};
            if (poll(p, 2, 200) < 0 && errno != EINTR) break;
            for (int i = 0; i < 2; ++i) {
                if (!open[i] || p[i].revents == 0) continue;
                char buf[4096];
                const ssize_t n = read(i == 0 ? out_[0] : err_[0], buf, sizeof buf);
                if (n <= 0) open[i] = false;
                else (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
            }
#if defined(__SANITIZE_THREAD__)
            if (!resent && std::chrono::steady_clock::now() > resend_at) {
                kill(pid_, sig);
                resent = true;
            }
#endif
        }
        int ws = 0;
        waitpid(pid_, &ws, 0);
        pid_ = -1;
        return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }

    pid_t pid() const { return pid_; }

    std::string out, err;

private:
    pid_t pid_ = -1;
    int out_[2] = {-1, -1};
    int err_[2] = {-1, -1};
};

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

std::string read_to_end(int fd, std::chrono::milliseconds limit = 5s) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::string http(std::uint16_t port, const std::string& request) {
    int fd = connect_to(port);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string r = read_to_end(fd);
    ::close(fd);
    return r;
}

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qv-headless-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        opts_.env = {{"QUIVENLY_CONFIG_DIR", (dir_ / "config").string()},
                     {"QUIVENLY_LOG_DIR", (dir_ / "logs").string()},
                     {"QUIVENLY_API_TOKEN", std::nullopt},
                     {"QUIVENLY_API_PORT", std::nullopt},
                     {"QUIVENLY_JSON", std::nullopt}};
    }
    void TearDown() override { fs::remove_all(dir_); }

    json::Value settings() {
        std::ifstream in(dir_ / "config" / "settings.json");
        std::stringstream ss;
        ss << in.rdbuf();
        auto v = json::parse(ss.str());
        return v.ok() ? *v : json::Value();
    }

    fs::path dir_;
    test::RunOptions opts_;
};

}  // namespace

TEST_F(HeadlessTest, JsonReportGeneratedTokenSavedThenReused) {
    Child first({"--json", "--headless", "--port", "+0"}, opts_);
    const std::string line = first.first_line();
    auto report = json::parse(line);
    ASSERT_TRUE(report.ok()) << line << first.err;
    std::vector<std::string> keys;
    for (const auto& [k, v] : json::members(*report)) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"host", "mode", "ok", "port", "token"}));
    EXPECT_EQ((*report)["host"], "127.0.0.1");
    EXPECT_EQ((*report)["mode"], "headless");
    EXPECT_EQ((*report)["ok"], true);
    const auto port = (*report)["port"].get<std::uint16_t>();
    const auto token = (*report)["token"].get<std::string>();
    EXPECT_NE(port, 0);
    EXPECT_EQ(token.size(), 36u);

    EXPECT_EQ(http(port, "GET /v1/health HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 29\r\nConnection: close\r\n\r\n"
              "{\"name\":\"Quivenly\",\"ok\":true}");
    EXPECT_EQ(first.stop(SIGINT), 130);
    EXPECT_EQ(first.out, line + "\n");  // exactly one line
    EXPECT_EQ(first.err, "Quivenly stopped.\n");

    struct stat st{};
    ASSERT_EQ(stat((dir_ / "config" / "settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(settings()["apiToken"], token);

    // The second start takes the saved token and prints no token line.
    Child second({"headless", "--port", "0", "--verbose"}, opts_);
    const std::string listening = second.first_line();
    ASSERT_EQ(listening.rfind("Quivenly API listening on 127.0.0.1:", 0), 0u) << listening << second.err;
    const std::string bound = listening.substr(listening.rfind(':') + 1);
    EXPECT_EQ(second.stop(SIGTERM), 130);
    EXPECT_EQ(second.out, listening + "\n");
    EXPECT_EQ(second.err, "Quivenly 1.4.3 headless\nConfig " + (dir_ / "config").string() +
                              "\nAPI token source: settings\n"
                              "Settings API checkbox: off. This process listens either way.\n"
                              "MCP: run `quivenly mcp`. It speaks stdio and calls 127.0.0.1:" + bound + ".\n"
                              "SIGINT and SIGTERM close open sessions and exit.\n"
                              "Quivenly stopped. Closed 0 session(s).\n");
}

TEST_F(HeadlessTest, TokenFromTheEnvironmentIsNeverWritten) {
    opts_.env["QUIVENLY_API_TOKEN"] = "  from-env  ";
    Child child({"--headless", "--port=0"}, opts_);
    const std::string line = child.first_line();
    EXPECT_EQ(line.rfind("Quivenly API listening on 127.0.0.1:", 0), 0u) << line;
    const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
    auto ok = http(port, "GET /v1/sessions HTTP/1.1\r\nAuthorization: Bearer from-env\r\n\r\n");
    EXPECT_NE(ok.find("\r\n\r\n[]"), std::string::npos) << ok;
    EXPECT_EQ(child.stop(SIGINT), 130);
    EXPECT_EQ(child.out, line + "\n");
    const auto s = settings();
    EXPECT_TRUE(s.is_null() || s.value("apiToken", "") == "") << s.dump();
}

TEST_F(HeadlessTest, TokenThatCannotBeSavedStillServes) {
    // The configuration folder cannot be made: a plain file sits in its way.
    std::ofstream(dir_ / "file") << "x";
    opts_.env["QUIVENLY_CONFIG_DIR"] = (dir_ / "file" / "config").string();
    Child child({"headless", "--port", "0"}, opts_);
    const std::string line = child.first_line();
    ASSERT_EQ(line.rfind("Quivenly API listening on 127.0.0.1:", 0), 0u) << line << child.err;
    EXPECT_EQ(child.stop(SIGINT), 130);
    const auto token_at = child.out.find("API token: ");
    ASSERT_NE(token_at, std::string::npos) << child.out;
    EXPECT_EQ(child.out.size() - token_at, std::string("API token: ").size() + 36 + 1);
    EXPECT_EQ(child.err.rfind("Could not save the API token (", 0), 0u) << child.err;
    EXPECT_TRUE(child.err.ends_with("). It is printed below and applies to this process.\nQuivenly stopped.\n"))
        << child.err;
}

TEST_F(HeadlessTest, StartRefusals) {
    // A port a first instance holds.
    auto first_opts = opts_;
    first_opts.env["QUIVENLY_API_TOKEN"] = "t";
    Child first({"--headless", "--port", "0", "--json"}, first_opts);
    auto report = json::parse(first.first_line());
    ASSERT_TRUE(report.ok()) << first.err;
    const std::string taken = std::to_string((*report)["port"].get<std::uint16_t>());

    struct Case { std::vector<std::string> args; std::optional<std::string> env_port; std::string err; int status; };
    const Case cases[] = {
        {{"headless"}, "abc", "\"abc\" is not a port. Example: quivenly --headless --port 47321\n", 2},
        {{"headless"}, " 70000 ", "\"70000\" is not a port. Example: quivenly --headless --port 47321\n", 2},
        {{"--headless", "--port", taken}, "abc",
         "Could not listen on 127.0.0.1:" + taken + " (Address already in use).\n", 1},
        {{"headless"}, taken, "Could not listen on 127.0.0.1:" + taken + " (Address already in use).\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + " env " + c.env_port.value_or("-"));
        auto o = opts_;
        o.env["QUIVENLY_API_PORT"] = c.env_port;
        o.env["QUIVENLY_API_TOKEN"] = "t";
        auto r = test::run_quivenly(c.args, o);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // With --json the bind failure is a JSON error line on standard output.
    auto o = opts_;
    o.env["QUIVENLY_API_TOKEN"] = "t";
    auto r = test::run_quivenly({"--headless", "--port", taken, "--json"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    auto line = json::parse(r.out.substr(0, r.out.find('\n')));
    ASSERT_TRUE(line.ok()) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    EXPECT_EQ((*line)["ok"], false);
    EXPECT_EQ((*line)["error"].get<std::string>().rfind(
                  "Could not listen on 127.0.0.1:" + taken + " (Address already in use).", 0),
              0u)
        << r.out;
    EXPECT_EQ(first.stop(SIGTERM), 130);
}

TEST_F(HeadlessTest, StoppingEndsTheEventStream) {
    opts_.env["QUIVENLY_API_TOKEN"] = "tok";
    Child child({"--headless", "--port", "0", "--json"}, opts_);
    auto report = json::parse(child.first_line());
    ASSERT_TRUE(report.ok()) << child.err;
    const auto port = (*report)["port"].get<std::uint16_t>();
    int fd = connect_to(port);
    const std::string req = "GET /v1/events HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    while (got.find("event: sessions") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 5000), 0);
        char buf[1024];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_NE(got.find("event: hello\ndata: {\"ok\":true}\n\n"), std::string::npos);
    EXPECT_EQ(child.stop(SIGINT), 130);
    // The stream ended with the server, not by the client hanging up.
    read_to_end(fd, 2s);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 0), 1);
    char c;
    EXPECT_LE(recv(fd, &c, 1, 0), 0);
    ::close(fd);
}

// The first answers come before any library a session needs is loaded (the
// token check included), and the I/O threads that start after the first
// answer serve the connections that follow. LD_DEBUG=libs names every object
// the loader opens.
TEST_F(HeadlessTest, FirstAnswersLoadNoCryptoLibraryAndLaterOnesAreServed) {
    opts_.env["QUIVENLY_API_TOKEN"] = "tok";
    opts_.env["LD_DEBUG"] = "libs";
    Child child({"--headless", "--port", "0", "--json"}, opts_);
    auto report = json::parse(child.first_line());
    ASSERT_TRUE(report.ok()) << child.err;
    const auto port = (*report)["port"].get<std::uint16_t>();
    const std::string health = "GET /v1/health HTTP/1.1\r\nAuthorization: Bearer ";
    EXPECT_EQ(http(port, health + "tok\r\n\r\n").rfind("HTTP/1.1 200 ", 0), 0u);
    EXPECT_EQ(http(port, health + "tok-guess\r\n\r\n").rfind("HTTP/1.1 401 ", 0), 0u);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(http(port, health + "tok\r\n\r\n").rfind("HTTP/1.1 200 ", 0), 0u);
    }
    EXPECT_EQ(child.stop(SIGTERM), 130);
    EXPECT_NE(child.err.find("libc.so"), std::string::npos) << "the trace is not there";
    for (const char* lib : {"libcrypto.so", "libssl.so", "libssh.so"})
        EXPECT_EQ(child.err.find(lib), std::string::npos) << lib;
}

TEST_F(HeadlessTest, InterruptClosesEveryOpenSession) {
    auto dev = qv::test::PeerProcess::start({"devsim", "--mode", "ios"});
    QV_REQUIRE_PEER(dev);
    opts_.env["QUIVENLY_API_TOKEN"] = "tok";
    Child child({"headless", "--port", "0", "--json", "--verbose"}, opts_);
    auto report = json::parse(child.first_line());
    ASSERT_TRUE(report.ok()) << child.err;
    const auto port = (*report)["port"].get<std::uint16_t>();
    const std::string body = R"({"protocol":"telnet","host":"127.0.0.1","port":)" + std::to_string(dev.port()) + "}";
    for (int i = 0; i < 2; ++i) {
        auto opened = qv::test::request(port, "POST", "/v1/sessions", "tok", body);
        ASSERT_EQ(opened.status, 200) << opened.body;
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(child.stop(SIGINT), 130);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);  // the grace for the session tasks
    EXPECT_TRUE(child.err.ends_with("Quivenly stopped. Closed 2 session(s).\n")) << child.err;
}

TEST(HeadlessResolution, PortAndToken) {
    struct Case { std::optional<std::string> flag, env; std::uint16_t settings; std::optional<std::uint16_t> want; };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 47321, 47321},
        {"  ", "   ", 5000, 5000},  // blanks are ignored
        {std::nullopt, " +8080 ", 1, 8080},
        {"9000", "abc", 1, 9000},  // the flag wins over a bad variable
        {std::nullopt, "abc", 1, std::nullopt},
        {"65536", std::nullopt, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag.value_or("-") + "|" + c.env.value_or("-"));
        auto r = cli::resolve_api_port(c.flag, c.env, c.settings);
        ASSERT_EQ(r.ok(), c.want.has_value()) << (r.ok() ? "" : r.error().message);
        if (c.want) {
            EXPECT_EQ(*r, *c.want);
        }
    }

    auto env = cli::resolve_api_token(" e ", "s");
    EXPECT_EQ(env.token, "e");
    EXPECT_EQ(cli::token_source_text(env.source), "QUIVENLY_API_TOKEN");
    auto saved = cli::resolve_api_token("  ", " s ");
    EXPECT_EQ(saved.token, "s");
    EXPECT_EQ(cli::token_source_text(saved.source), "settings");
    auto a = cli::resolve_api_token(std::nullopt, "");
    auto b = cli::resolve_api_token(std::nullopt, " ");
    EXPECT_EQ(cli::token_source_text(a.source), "generated and saved in this config directory");
    EXPECT_EQ(a.token.size(), 36u);
    EXPECT_EQ(a.token[14], '4');
    EXPECT_NE(a.token, b.token);
}

TEST_F(HeadlessTest, SshSessionOpensOverTheApiWithWhatItNegotiated) {
    auto srv = qv::test::PeerProcess::start({"sshd"});
    QV_REQUIRE_PEER(srv);
    opts_.env["QUIVENLY_API_TOKEN"] = "tok";
    Child child({"headless", "--port", "0", "--json", "--verbose"}, opts_);
    auto report = json::parse(child.first_line());
    ASSERT_TRUE(report.ok()) << child.err;
    const auto port = (*report)["port"].get<std::uint16_t>();
    json::Value body = json::Value::object();
    body["protocol"] = "ssh";
    body["host"] = srv.host();
    body["port"] = srv.port();
    body["username"] = srv.str("user");
    body["password"] = srv.str("password");
    body["hostKeys"] = json::Value::array();
    for (const auto& [k, fp] : srv.info()["fingerprints"].items()) body["hostKeys"].push_back(fp);
    body["logEnabled"] = false;
    auto opened = qv::test::request(port, "POST", "/v1/sessions", "tok", json::dump(body));
    ASSERT_EQ(opened.status, 200) << opened.body;
    auto info = json::parse(opened.body);
    ASSERT_TRUE(info.ok()) << opened.body;
    EXPECT_FALSE((*info)["crypto"]["kex"].get<std::string>().empty()) << opened.body;
    EXPECT_FALSE((*info)["crypto"]["cipher"].get<std::string>().empty()) << opened.body;
    EXPECT_EQ(opened.body.find(srv.str("password")), std::string::npos);
    auto listed = qv::test::request(port, "GET", "/v1/sessions", "tok", "");
    EXPECT_NE(listed.body.find((*info)["id"].get<std::string>()), std::string::npos) << listed.body;
    EXPECT_EQ(child.stop(SIGINT), 130);
    EXPECT_TRUE(child.err.ends_with("Quivenly stopped. Closed 1 session(s).\n")) << child.err;
}

// Stopped while opens wait for a device that never answers: the stop does
// not wait out their connect timeout (the server's grace bounds it), and
// every waiting request ends with the process, none left hanging.
TEST_F(HeadlessTest, StopUnderWaitingOpensEndsSoonAndLeavesNoRequestHanging) {
    qv::test::HangingListener device;
    opts_.env["QUIVENLY_API_TOKEN"] = "tok";
    Child child({"headless", "--port", "0", "--json"}, opts_);
    auto report = json::parse(child.first_line());
    ASSERT_TRUE(report.ok()) << child.err;
    const auto port = (*report)["port"].get<std::uint16_t>();
    const std::string body = R"({"host":"127.0.0.1","protocol":"telnet","connectTimeoutS":30,"port":)" +
                             std::to_string(device.port()) + "}";
    constexpr int kOpens = 24;
    std::vector<std::unique_ptr<qv::test::Client>> opens;
    for (int i = 0; i < kOpens; ++i) {
        opens.push_back(std::make_unique<qv::test::Client>(port));
        opens.back()->send("POST /v1/sessions HTTP/1.1\r\nAuthorization: Bearer tok\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // Each open holds a waiting thread, an opener thread and the session's
    // own thread, which takes its opener's name. A new thread has its
    // starter's name until it names itself, so an opener counts as a waiter
    // for a moment: the counts are read once every session thread is there.
    auto settled = [&] {
        return qv::test::threads_named("qv-api-wait", child.pid()) == kOpens &&
               qv::test::threads_named("qv-api-open", child.pid()) == 2 * kOpens;
    };
    for (int i = 0; i < 400 && !settled(); ++i) std::this_thread::sleep_for(25ms);
    EXPECT_EQ(qv::test::threads_named("qv-api-wait", child.pid()), kOpens) << qv::test::thread_names(child.pid());
    EXPECT_EQ(qv::test::threads_named("qv-api-open", child.pid()), 2 * kOpens) << qv::test::thread_names(child.pid());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(child.stop(SIGTERM), 130);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "the opens' connect timeout is 30 s";
    for (int i = 0; i < kOpens; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(opens[i]->wait_closed(2s));
        const std::string& got = opens[i]->buffer();
        EXPECT_TRUE(got.empty() || got.rfind("HTTP/1.1 502 ", 0) == 0) << got;
    }
}
