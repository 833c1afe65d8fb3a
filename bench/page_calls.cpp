// Page calls: the round trip of a synchronous call (`bootstrap`) and of
// 10,000 `send_input` calls through the whole page-call path in process
// (message, run key, access decision, argument decoding, the command, the
// reply), the same through the headless harness's pipes, and how fast
// "data" events leave the forwarder for the page.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bridge/access_control.hpp"
#include "bridge/command_handler.hpp"
#include "bridge/event_forwarder.hpp"
#include "bridge/page_calls.hpp"
#include "bridge/shell_groups.hpp"
#include "harness/fake_window.hpp"
#include "base/base64.hpp"
#include "runtime/session/session_runtime.hpp"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

struct Stats {
    double median_us;
    double p99_us;
};

Stats stats(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

double us_since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

// The harness as a child with a pipe each way; one request, one reply line.
class HarnessChild {
public:
    explicit HarnessChild(const std::filesystem::path& dir) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            setenv("QUIVENLY_CONFIG_DIR", (dir / "cfg").c_str(), 1);
            setenv("QUIVENLY_LOG_DIR", (dir / "logs").c_str(), 1);
            execl(QUIVENLY_HARNESS_BIN, QUIVENLY_HARNESS_BIN, nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~HarnessChild() {
        close(to_);
        char buf[4096];
        while (read(from_, buf, sizeof buf) > 0) {
        }
        close(from_);
        waitpid(pid_, nullptr, 0);
    }
    std::string call(const std::string& line) {
        std::string l = line + "\n";
        if (write(to_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) std::abort();
        std::string reply;
        while (true) {
            auto nl = pending_.find('\n');
            if (nl != std::string::npos) {
                reply = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (reply.starts_with("{\"id\"")) return reply;
                continue;  // an event line
            }
            char buf[65536];
            ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0) std::abort();
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_;
};

struct CountingSink : app::PageEventSink {
    std::size_t events = 0;
    std::size_t payload_bytes = 0;
    std::string last;
    // What the window does per event: hand the name and the JSON text over
    // as call arguments (a copy), never spliced into script text.
    void emit_all(std::string_view, std::string payload) override {
        ++events;
        payload_bytes += payload.size();
        last = std::move(payload);
    }
    void emit_to(std::string_view, std::string_view, std::string) override {}
};

}  // namespace

int main() {
    char tmpl[] = "/tmp/qv-bench-pagecalls-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir = tmpl;

    auto [tx, rx] = make_event_channel();
    runtime::RuntimeOptions o;
    o.config_dir = dir / "cfg";
    o.log_dir = dir / "logs";
    o.events = tx;
    auto rt = runtime::SessionRuntime::runtime_new(std::move(o));
    harness::FakeWindow window(nullptr);
    app::AppStateView state;
    state.runtime = rt;
    state.log_dir = dir / "logs";
    state.startup_log = [](std::string_view) {};
    app::CommandHandler program(state, window);
    const auto authority = app::build_access_authority();
    app::ShellGroups groups(window, authority);
    app::RunKey key = app::RunKey::generate();
    app::PageBridge bridge(authority, program, groups, key);
    const app::PageCaller caller{"main", "main", "quivenly://localhost/index.html"};

    // 1. bootstrap, in process.
    const std::string boot_msg = fmt::format(R"({{"key":"{}","cmd":"bootstrap","args":{{}}}})", key.text());
    std::vector<double> t;
    for (int i = 0; i < 2000; ++i) {
        auto t0 = Clock::now();
        bool ok = false;
        bridge.handle_message(caller, boot_msg, [&](app::PageReply r) { ok = r.ok; });
        t.push_back(us_since(t0));
        if (!ok) return 2;
    }
    auto s = stats(t);
    std::printf("bootstrap in process: median %.1f us, p99 %.1f us (goal: median <= 1000 us)\n", s.median_us, s.p99_us);

    // 2. send_input x 10,000 to a live session whose commands are drained.
    auto ends = rt->enter_live_session(ConnectRequest{});
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        while (!stop) {
            if (!ends.commands.recv_until(Clock::now() + std::chrono::milliseconds(50))) continue;
        }
    });
    const std::string input_msg =
        fmt::format(R"({{"key":"{}","cmd":"send_input","args":{{"id":"{}","data":"show interfaces status\r"}}}})",
                    key.text(), ends.id);
    t.clear();
    const auto all0 = Clock::now();
    for (int i = 0; i < 10000; ++i) {
        auto t0 = Clock::now();
        bool ok = false;
        bridge.handle_message(caller, input_msg, [&](app::PageReply r) { ok = r.ok; });
        t.push_back(us_since(t0));
        if (!ok) return 3;
    }
    const double all_ms = us_since(all0) / 1000;
    s = stats(t);
    std::printf("send_input x10000 in process: median %.1f us, p99 %.1f us, all %.1f ms (goal: median <= 1000 us)\n",
                s.median_us, s.p99_us, all_ms);
    stop = true;
    drain.join();

    // 3. The same through the harness (pipes and a JSON line each way).
    {
        HarnessChild child(dir);
        t.clear();
        for (int i = 0; i < 500; ++i) {
            auto t0 = Clock::now();
            child.call(fmt::format(R"({{"id":{},"cmd":"bootstrap"}})", i));
            t.push_back(us_since(t0));
        }
        s = stats(t);
        std::printf("bootstrap through the harness: median %.1f us, p99 %.1f us\n", s.median_us, s.p99_us);
        t.clear();
        for (int i = 0; i < 10000; ++i) {
            auto t0 = Clock::now();
            child.call(fmt::format(R"({{"id":{},"cmd":"send_input","args":{{"id":"none","data":"x\r"}}}})", i));
            t.push_back(us_since(t0));
        }
        s = stats(t);
        std::printf("send_input x10000 through the harness (no session): median %.1f us, p99 %.1f us\n", s.median_us,
                    s.p99_us);
    }

    // 4. 50 MiB of "data" events, 4 KiB reads, through the forwarder.
    {
        auto [etx, erx] = make_event_channel();
        constexpr std::size_t kChunk = 4096;
        constexpr std::size_t kTotal = std::size_t(50) << 20;
        std::vector<RuntimeEvent> queued;
        std::string chunk(kChunk, 'x');
        for (std::size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<char>(0x20 + i % 90);
        const std::string b64 = base64_encode(chunk);
        for (std::size_t done = 0, seq = 1; done < kTotal; done += kChunk, ++seq)
            queued.push_back(events::Data{"s1", b64, seq});
        CountingSink sink;
        app::ForwarderHooks hooks;
        hooks.trace = [](std::string_view, std::size_t, std::uint64_t) {};
        auto t0 = Clock::now();
        std::thread fwd([&, r = std::move(erx)]() mutable { app::forward_core_events(r, sink, hooks); });
        for (auto& e : queued) etx.send(std::move(e));
        { auto gone = std::move(etx); }
        fwd.join();
        const double secs = us_since(t0) / 1e6;
        std::printf("forwarder: 50 MiB in %zu-byte events -> %zu page events, %.1f MiB/s (goal >= 20 MiB/s)\n", kChunk,
                    sink.events, 50.0 / secs);
    }

    rt.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
