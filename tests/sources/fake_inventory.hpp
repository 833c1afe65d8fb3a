// A stand-in inventory REST API for tests: tests/fixtures/inventory/server.py
// over HTTPS on a free loopback port, with certificates from a test CA that
// is made here with the openssl tool.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"

extern char** environ;

namespace qv::testing {

namespace fs = std::filesystem;

inline bool peers_required() {
    const char* v = std::getenv("QUIVENLY_TEST_REQUIRE_PEERS");
    return v && std::string(v) == "1";
}

inline int run_quiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A test CA and a server certificate for 127.0.0.1 and localhost.
struct TestPki {
    fs::path dir;
    fs::path ca_cert, server_cert, server_key;
    bool ok = false;

    TestPki() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("qv-pki-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir);
        ca_cert = dir / "ca.pem";
        server_cert = dir / "server.pem";
        server_key = dir / "server.key";
        const std::string d = dir.string();
        std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                          "basicConstraints=CA:FALSE\n";
        ok = run_quiet("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                       "-subj /CN=Quivenly-Test-CA -keyout " + d + "/ca.key -out " + d + "/ca.pem") == 0 &&
             run_quiet("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 "
                       "-keyout " + d + "/server.key -out " + d + "/server.csr") == 0 &&
             run_quiet("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                       "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/server.pem") == 0;
    }
    ~TestPki() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

class FakeInventory {
public:
    // `tls` false serves plain http (loopback only).
    explicit FakeInventory(const TestPki& pki, bool tls = true) {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("qv-inv-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
        set_routes(json::Value::object());
        std::vector<std::string> args = {"python3",
                                         (fs::path(QUIVENLY_SOURCE_DIR) / "tests/fixtures/inventory/server.py").string(),
                                         "--routes", (dir_ / "routes.json").string(),
                                         "--log", (dir_ / "requests.log").string(),
                                         "--port-file", (dir_ / "port").string()};
        if (tls) {
            args.insert(args.end(), {"--cert", pki.server_cert.string(), "--key", pki.server_key.string()});
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string p = read_file(dir_ / "port");
            if (!p.empty()) {
                port_ = std::stoi(p);
                break;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        base_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    ~FakeInventory() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    FakeInventory(const FakeInventory&) = delete;
    FakeInventory& operator=(const FakeInventory&) = delete;

    bool running() const { return pid_ > 0 && port_ > 0; }
    const std::string& base() const { return base_; }
    int port() const { return port_; }

    void set_routes(const json::Value& routes) {
        std::ofstream(dir_ / "routes.json.tmp") << json::dump(routes);
        fs::rename(dir_ / "routes.json.tmp", dir_ / "routes.json");
    }
    // One object per request: {"path", "authorization", "user_agent"}.
    std::vector<json::Value> requests() const {
        std::vector<json::Value> out;
        std::istringstream in(read_file(dir_ / "requests.log"));
        for (std::string line; std::getline(in, line);)
            if (auto v = json::parse(line)) out.push_back(*v);
        return out;
    }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string base_;
};

}  // namespace qv::testing

// Skips (or fails, when peers are required) a test without Python or openssl.
#define QV_REQUIRE_FAKE_INVENTORY(server)                                                      \
    do {                                                                                       \
        if (!(server).running()) {                                                             \
            if (qv::testing::peers_required()) FAIL() << "the fake inventory server did not start"; \
            GTEST_SKIP() << "python3 or openssl is missing: the fake inventory server did not start"; \
        }                                                                                      \
    } while (0)
