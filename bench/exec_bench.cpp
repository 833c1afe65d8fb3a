// 200 show commands with 40-line replies on one Telnet session to the device
// simulator: through the exec engine, beside netmiko's send_command on the
// same device in the same run, and beside the bare device reply time (the
// line typed into the same session and its prompt awaited, no engine).
// Goals: ours at 0.5x netmiko's time or better, and at most 2 ms per command
// beyond the bare reply time.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "exec/exec_request.hpp"
#include "base/json.hpp"
#include "runtime/session/session_exec.hpp"
#include "runtime/session/session_open.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr int kCommands = 200;
constexpr const char* kCommand = "lines 40";

// build/<preset>/bench/exec_bench → tests/peers; QUIVENLY_PEERS_DIR overrides.
fs::path peers_dir() {
    if (const char* d = std::getenv("QUIVENLY_PEERS_DIR")) return d;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().parent_path() / "tests" /
           "peers";
}
const fs::path kPeers = peers_dir();

std::string run_capture(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
    return out;
}

struct Devsim {
    FILE* pipe = nullptr;
    std::uint16_t port = 0;
    pid_t pid = 0;
    Devsim() {
        const std::string cmd = "/usr/bin/python3 " + (kPeers / "devsim.py").string() +
                                " --telnet 0 --mode ios --privileged --login admin:pw --max-seconds 600";
        pipe = ::popen(cmd.c_str(), "r");
        char line[4096];
        if (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
            auto v = qv::json::parse(line);
            if (v && v->contains("port")) port = (*v)["port"].get<std::uint16_t>();
            if (v && v->contains("pid")) pid = (*v)["pid"].get<pid_t>();
        }
    }
    ~Devsim() {
        if (pid > 0) ::kill(pid, SIGTERM);  // by its own pid: pclose waits for it to end
        if (pipe != nullptr) ::pclose(pipe);
    }
};

double netmiko_seconds(std::uint16_t port) {
    const std::string script =
        "import time, netmiko\n"
        "c = netmiko.ConnectHandler(device_type='cisco_ios_telnet', host='127.0.0.1', port=" + std::to_string(port) +
        ", username='admin', password='pw')\n"
        "t = time.monotonic()\n"
        "for i in range(" + std::to_string(kCommands) + "):\n"
        "    out = c.send_command('" + kCommand + "')\n"
        "    assert out.count('line ') == 40, out\n"
        "print(time.monotonic() - t)\n"
        "c.disconnect()\n";
    const fs::path file = fs::temp_directory_path() / "qv-exec-bench-netmiko.py";
    if (FILE* f = std::fopen(file.c_str(), "w")) {
        std::fputs(script.c_str(), f);
        std::fclose(f);
    }
    const std::string out = run_capture("/usr/bin/python3 " + file.string() + " 2>&1");
    fs::remove(file);
    try {
        return std::stod(out);
    } catch (...) {
        std::fprintf(stderr, "netmiko failed: %s\n", out.c_str());
        return 0;
    }
}

}  // namespace

int main() {
    Devsim dev;
    if (dev.port == 0) {
        std::fprintf(stderr, "the device simulator did not start\n");
        return 1;
    }
    const fs::path root = fs::temp_directory_path() / ("qv-exec-bench-" + std::to_string(::getpid()));
    qv::runtime::RuntimeOptions o;
    o.config_dir = root / "config";
    o.log_dir = root / "logs";
    auto rt = qv::runtime::SessionRuntime::runtime_new(std::move(o));
    qv::ConnectRequest r;
    r.protocol = qv::Protocol::Telnet;
    r.host = "127.0.0.1";
    r.port = dev.port;
    r.logEnabled = false;
    auto opened = qv::runtime::open_session(rt, r);
    if (!std::holds_alternative<qv::SessionInfo>(opened)) {
        std::fprintf(stderr, "open failed: %s\n", std::get<qv::ConnectFailure>(opened).message.c_str());
        return 1;
    }
    const std::string id = std::get<qv::SessionInfo>(opened).id;
    // Sign in by hand, so the bench does not depend on the autologin.
    std::uint64_t at = 0;
    std::string screen;
    auto wait_for = [&](std::string_view text) {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (screen.find(text) == std::string::npos) {
            if (Clock::now() > until) return false;
            auto got = rt->read_session_output(id, at);
            if (!got) return false;
            at = got->cursor;
            screen.append(got->bytes.begin(), got->bytes.end());
            rt->wait_session_output(id, at, std::chrono::milliseconds(15));
        }
        screen.clear();
        return true;
    };
    auto type = [&](std::string_view text) {
        (void)rt->send_session_input(id, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };
    if (!wait_for("Username:")) return std::fprintf(stderr, "no Username:\n"), 1;
    type("admin\r");
    if (!wait_for("Password:")) return std::fprintf(stderr, "no Password:\n"), 1;
    type("pw\r");
    if (!wait_for("R1#")) return std::fprintf(stderr, "no prompt\n"), 1;

    // Bare reply time: type the line, wait for the prompt at the very end.
    double bare = 0;
    {
        const auto t0 = Clock::now();
        for (int i = 0; i < kCommands; ++i) {
            auto cursor = *rt->session_output_end(id);
            const std::string line = std::string(kCommand) + "\r";
            (void)rt->send_session_input(id, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
            std::string seen;
            for (;;) {
                auto got = rt->read_session_output(id, cursor);
                if (!got) return 1;
                cursor = got->cursor;
                seen.append(got->bytes.begin(), got->bytes.end());
                if (seen.size() > 3 && seen.compare(seen.size() - 3, 3, "R1#") == 0 &&
                    seen.find("line 40") != std::string::npos)
                    break;
                rt->wait_session_output(id, cursor, std::chrono::milliseconds(15));
            }
        }
        bare = std::chrono::duration<double>(Clock::now() - t0).count();
    }

    double ours = 0;
    {
        qv::exec::ExecRequest req;
        for (int i = 0; i < kCommands; ++i) req.steps.push_back(qv::ScriptStep{qv::ScriptStep::Text{kCommand}});
        const auto t0 = Clock::now();
        auto report = qv::runtime::run_commands_in_session(*rt, id, std::move(req));
        ours = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!report || !report->ok || report->commands.size() != static_cast<std::size_t>(kCommands)) {
            std::fprintf(stderr, "our run failed: %s\n", report ? "a command failed" : report.error().message.c_str());
            return 1;
        }
        for (const auto& c : report->commands)
            if (c.output.find("line 40") == std::string::npos || c.output.find("line 1\n") != 0) {
                std::fprintf(stderr, "wrong output: %s\n", c.output.c_str());
                return 1;
            }
    }
    (void)rt->close_session(id);

    std::printf("exec_bench: %d x \"%s\" (40 lines) on one Telnet session\n", kCommands, kCommand);
    std::printf("  bare reply:           %.3f ms per command\n", bare * 1000 / kCommands);
    std::printf("  quivenly engine:      %.3f ms per command (overhead %.3f ms)\n", ours * 1000 / kCommands,
                (ours - bare) * 1000 / kCommands);
    std::fflush(stdout);
    const double theirs = netmiko_seconds(dev.port);
    std::printf("  netmiko send_command: %.3f ms per command\n", theirs * 1000 / kCommands);
    if (theirs > 0) std::printf("  ratio ours/netmiko:   %.5f (goal <= 0.5)\n", ours / theirs);
    fs::remove_all(root);
    return 0;
}
