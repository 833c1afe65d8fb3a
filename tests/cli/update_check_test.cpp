// Update check: version ordering, and the command against a real HTTPS
// server on loopback that trusts a CA made for the test.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "cli/update_check.hpp"
#include "run_quivenly.hpp"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

TEST(ReleaseVersion, ParsesTheFiveFields) {
    struct Case {
        const char* text;
        ReleaseVersion want;
    };
    const Case cases[] = {
        {"1.4.3", {1, 4, 3, 1, 0}},
        {" vv1.5.0 ", {1, 5, 0, 1, 0}},
        {"1.5.0-rc1", {1, 5, 0, 0, 1}},
        {"1.5.0-beta", {1, 5, 0, 0, 0}},
        {"1.5.0-rc1.5", {1, 5, 0, 0, 0}},
        {"1.5.0-rc-2", {1, 5, 0, 0, 2}},
        {"1.4.3+build7", {1, 4, 0, 1, 0}},
        {"+1.+2.+3", {1, 2, 3, 1, 0}},
        {"2", {2, 0, 0, 1, 0}},
        {"1.2.3.4", {1, 2, 3, 1, 0}},
        {"1..3", {1, 0, 3, 1, 0}},
        {"18446744073709551616.1", {0, 1, 0, 1, 0}},
        {"x.y.z", {0, 0, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_release_version(c.text), c.want);
    }
    EXPECT_TRUE(compare_release_tags("1.4.10", "1.4.9") > 0);
    EXPECT_TRUE(compare_release_tags("1.5.0", "1.5.0-rc2") > 0);
    EXPECT_TRUE(compare_release_tags("1.5.0-rc2", "1.5.0-rc1") > 0);
    EXPECT_TRUE(compare_release_tags("v1.4.3", "1.4.3") == 0);
    EXPECT_TRUE(compare_release_tags("1.4.3+build7", "1.4.3") < 0);
}

TEST(ReleaseVersion, EqualVersionsLetTheLastListedWin) {
    auto tags = release_tags(R"([{"tag_name":"1.5.0"},{"tag_name":"v+1.5.0"},{"tag_name":"1.4.0"}])");
    ASSERT_TRUE(tags.ok());
    EXPECT_EQ(*tags, (std::vector<std::string>{"1.5.0", "+1.5.0", "1.4.0"}));
    EXPECT_EQ(update_sentence(*tags), "Quivenly +1.5.0 is available. This copy is 1.4.3. Nothing was installed.");
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An HTTPS server (tests/peers/https_server.py) with a certificate for
// 127.0.0.1 issued by a CA made for this run.
class ReleaseServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::path(::testing::TempDir()) / ("qv-releases-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "www");
        test::RunOptions o;
        o.env["D"] = dir_.string();
        const auto made = test::run_program(
            "/bin/bash",
            {"-ec",
             "cd \"$D\"\n"
             "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
             "-out ca.pem -days 2 -subj '/CN=Quivenly Test CA' -addext basicConstraints=critical,CA:TRUE "
             "-addext keyUsage=critical,keyCertSign,cRLSign\n"
             "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
             "-out server.csr -subj /CN=127.0.0.1\n"
             "printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > ext.cnf\n"
             "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
             "-days 2 -extfile ext.cnf\n"},
            o);
        ASSERT_EQ(made.status, 0) << made.err;

        serve("pre.json", R"([{"tag_name":"v1.4.3"},{"tag_name":"1.5.0-rc1"},{"tag_name":"1.4.2"}])");
        serve("equal.json", R"([{"tag_name":"1.4.3"},{"tag_name":"v1.4.3"}])");
        serve("ten.json", R"([{"tag_name":"v1.4.9"},{"tag_name":"v1.4.10"}])");
        serve("build.json", R"([{"tag_name":"1.4.3+build7"}])");
        serve("mixed.json", R"([1,{"name":"x"},{"tag_name":5},{"tag_name":"v"},{"tag_name":"vv1.5.0"}])");
        serve("empty.json", "[]");
        serve("object.json", R"({"tag_name":"v9.0.0"})");
        serve("html", "<html><body>Rate limited</body></html>");
        serve("gone.json", R"({"message":"Not Found"})", 404);
        serve("cut.json", R"([{"tag_name":"v9.0.0"}])");
        std::ofstream(dir_ / "www" / "cut.json.truncate") << "";

        const std::string script = std::string(QUIVENLY_PEERS_DIR) + "/https_server.py";
        std::vector<std::string> argv_s = {"python3",   script,
                                           "--cert",    (dir_ / "server.pem").string(),
                                           "--key",     (dir_ / "server.key").string(),
                                           "--root",    (dir_ / "www").string(),
                                           "--port-file", (dir_ / "port").string(),
                                           "--log",     (dir_ / "server.log").string()};
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "python.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        const int rc = posix_spawnp(&server_pid_, "python3", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            server_pid_ = -1;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!fs::exists(dir_ / "port") && std::chrono::steady_clock::now() < deadline) {
            if (waitpid(server_pid_, nullptr, WNOHANG) == server_pid_) {
                server_pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fs::exists(dir_ / "port")) port_ = read_all(dir_ / "port");
    }

    static void TearDownTestSuite() {
        if (server_pid_ > 0) {
            kill(server_pid_, SIGTERM);
            waitpid(server_pid_, nullptr, 0);
            server_pid_ = -1;
        }
        fs::remove_all(dir_);
    }

    void SetUp() override {
        if (port_.empty()) {
            const char* require = std::getenv("QUIVENLY_TEST_REQUIRE_PEERS");
            const std::string why = "the HTTPS test server did not start: " + read_all(dir_ / "python.out");
            if (require != nullptr && std::string(require) == "1") FAIL() << why;
            GTEST_SKIP() << why;
        }
    }

    static void serve(const std::string& name, const std::string& body, int status = 200) {
        std::ofstream(dir_ / "www" / name, std::ios::binary) << body;
        if (status != 200) std::ofstream(dir_ / "www" / (name + ".status")) << status;
    }

    static std::string url(const std::string& name) { return "https://127.0.0.1:" + port_ + "/" + name; }

    static test::Run check(const std::string& address, const char* enabled, bool trust_ca = true) {
        test::RunOptions o;
        o.env["QUIVENLY_RELEASES_URL"] = address;
        o.env["QUIVENLY_UPDATE_CHECK"] = enabled ? std::optional<std::string>(enabled) : std::nullopt;
        o.env["SSL_CERT_FILE"] = trust_ca ? std::optional<std::string>((dir_ / "ca.pem").string()) : std::nullopt;
        o.env["https_proxy"] = std::nullopt;
        o.env["HTTPS_PROXY"] = std::nullopt;
        return test::run_quivenly({"update-check"}, o);
    }

    static std::string server_log() { return read_all(dir_ / "server.log"); }

    static inline fs::path dir_;
    static inline pid_t server_pid_ = -1;
    static inline std::string port_;
};

TEST_F(ReleaseServer, OffUnlessExactlyOneAndThenNoConnection) {
    const std::string off = "Update check is off. Set QUIVENLY_UPDATE_CHECK=1 to ask GitHub. Nothing is installed.\n";
    for (const char* value : {static_cast<const char*>(nullptr), "0", "yes", "true", " 1", "1 ", ""}) {
        SCOPED_TRACE(value ? std::string("[") + value + "]" : "unset");
        const auto r = check(url("pre.json"), value);
        EXPECT_EQ(r.out, off);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(server_log(), "") << "the server saw a connection while the check was off";
}

TEST_F(ReleaseServer, ListsGiveTheirSentences) {
    struct Case {
        const char* path;
        std::string out;
        std::string err;
        int status;
    };
    const std::string newest = "Quivenly 1.4.3 is the newest listed release. Nothing was installed.\n";
    const Case cases[] = {
        {"pre.json", "Quivenly 1.5.0-rc1 is available. This copy is 1.4.3. Nothing was installed.\n", "", 0},
        {"equal.json", newest, "", 0},
        {"ten.json", "Quivenly 1.4.10 is available. This copy is 1.4.3. Nothing was installed.\n", "", 0},
        {"build.json", newest, "", 0},
        {"mixed.json", "Quivenly 1.5.0 is available. This copy is 1.4.3. Nothing was installed.\n", "", 0},
        {"empty.json", "", "The release list had no tag.\n", 1},
        {"object.json", "", "The release list had no tag.\n", 1},
        {"html", "", "The release list was not JSON.\n", 1},
        {"gone.json", "", "Could not read the release list: the server answered HTTP status 404\n", 1},
        // The head arrived but the body was cut short: an unreadable body is empty text.
        {"cut.json", "", "The release list was not JSON.\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = check(url(c.path), "1");
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
    EXPECT_NE(server_log().find("request /pre.json ua=Quivenly\n"), std::string::npos) << server_log();
}

TEST_F(ReleaseServer, TransportFailuresSayWhy) {
    struct Case {
        const char* name;
        std::string address;
        bool trust_ca;
    };
    const Case cases[] = {
        {"certificate from an unknown CA", url("pre.json"), false},
        {"plain HTTP is refused", "http://127.0.0.1:" + port_ + "/pre.json", true},
        {"nothing listening", "https://127.0.0.1:1/pre.json", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = check(c.address, "1", c.trust_ca);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Could not read the release list: ", 0), 0u) << r.err;
        EXPECT_GT(r.err.size(), std::string("Could not read the release list: \n").size());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
        EXPECT_EQ(r.status, 1);
    }
}

}  // namespace
}  // namespace qv::cli
