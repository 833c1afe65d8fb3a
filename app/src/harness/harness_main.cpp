// quivenly_harness: the page's side of the window without a display, for
// tests. One request a line on standard input,
//   {"id":N,"cmd":NAME,"args":{...}}  (optional "window", "webview", "origin")
// one reply a line on standard output,
//   {"id":N,"result":...} or {"id":N,"error":TEXT}
// and every event the commands emit as {"event":NAME,"payload":...}. The
// runtime, store and folders are the program's own (QUIVENLY_CONFIG_DIR and
// friends); the window is a fake that reports what it was asked to do.
#include <condition_variable>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "bridge/access_control.hpp"
#include "bridge/command_handler.hpp"
#include "bridge/event_forwarder.hpp"
#include "bridge/page_calls.hpp"
#include "bridge/shell_groups.hpp"
#include "harness/fake_window.hpp"
#include "harness/harness_desktop.hpp"
#include "store/store.hpp"
#include "runtime/logs/program_log.hpp"
#include "runtime/session/session_runtime.hpp"

namespace {

using namespace qv;

class LineOut {
public:
    void line(const std::string& text) {
        std::lock_guard lock(mu_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mu_;
};

class PrintingSink : public app::PageEventSink {
public:
    explicit PrintingSink(LineOut& out) : out_(out) {}
    void emit_all(std::string_view event, std::string payload_json) override { print(event, payload_json); }
    void emit_to(std::string_view, std::string_view event, std::string payload_json) override {
        print(event, payload_json);
    }
    void print(std::string_view event, std::string_view payload) {
        json::Writer w;
        w.string(event);
        out_.line(fmt::format("{{\"event\":{},\"payload\":{}}}", w.str(), payload.empty() ? "null" : payload));
    }

private:
    LineOut& out_;
};

std::string field_text(const json::Value& req, const char* key, std::string fallback) {
    auto it = req.find(key);
    return it != req.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Reads requests until end of input; answers every one before it returns.
void serve(LineOut& out, PrintingSink& sink, harness::FakeWindow& window, std::shared_ptr<runtime::SessionRuntime> rt,
           const std::filesystem::path& log_dir) {
    asio::thread_pool pool(4);
    std::mutex pending_mu;
    std::condition_variable pending_cv;
    int pending = 0;

    app::AppStateView state;
    state.runtime = rt;
    state.log_dir = log_dir;
    // Standard error stays quiet: the program log has every line.
    state.startup_log = [log_dir](std::string_view l) { runtime::write_log_line(log_dir, l); };
    state.spawn = [&](std::function<void()> work) {
        asio::post(pool, std::move(work));
        return true;
    };
    state.emit_quiven = [&sink](std::string payload) { sink.print("quiven", payload); };
    harness::HarnessDesktop desktop(rt, [&sink](std::string_view op, std::string payload) {
        sink.print("harness-window", fmt::format("{{\"op\":\"{}\",\"args\":{}}}", op, payload));
    });
    state.desktop = &desktop;
    app::CommandHandler program(state, window);
    const app::AccessAuthority authority = app::build_access_authority();
    app::ShellGroups groups(window, authority);
    app::PageBridge bridge(authority, program, groups, app::RunKey::generate());

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        auto req = json::parse(line);
        if (!req || !req->is_object()) {
            out.line("{\"id\":null,\"error\":\"the request is not a JSON object\"}");
            continue;
        }
        auto idv = req->find("id");
        const std::string id = idv != req->end() ? json::dump(*idv) : std::string("null");
        app::PageCaller caller{field_text(*req, "window", "main"), field_text(*req, "webview", "main"),
                               field_text(*req, "origin", std::string(app::kAppOrigin) + "/index.html")};
        auto argsv = req->find("args");
        std::string args = argsv != req->end() ? json::dump(*argsv) : std::string("{}");
        {
            std::lock_guard lock(pending_mu);
            ++pending;
        }
        bridge.handle(caller, field_text(*req, "cmd", ""), std::move(args), [&, id](app::PageReply r) {
            if (r.ok) {
                out.line(fmt::format("{{\"id\":{},\"result\":{}}}", id, r.body.empty() ? "null" : r.body));
            } else {
                json::Writer w;
                w.string(r.body);
                out.line(fmt::format("{{\"id\":{},\"error\":{}}}", id, w.str()));
            }
            std::lock_guard lock(pending_mu);
            --pending;
            pending_cv.notify_all();
        });
    }
    std::unique_lock lock(pending_mu);
    pending_cv.wait(lock, [&] { return pending == 0; });
    lock.unlock();
    pool.join();
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    LineOut out;
    PrintingSink sink(out);

    auto [events, receiver] = make_event_channel();
    const auto config = store::config_dir();
    const auto log_dir = store::resolve_log_dir().path;
    store::ensure_settings_file(config, log_dir);
    runtime::RuntimeOptions options;
    options.config_dir = config;
    options.log_dir = log_dir;
    options.events = std::move(events);
    auto rt = runtime::SessionRuntime::runtime_new(std::move(options));
    rt->set_window_present(true);
    // Tests shorten the wait for a person's approval.
    if (const char* ms = std::getenv("QUIVENLY_HARNESS_APPROVAL_WAIT_MS"); ms && *ms)
        rt->set_approval_timeout(std::chrono::milliseconds(std::strtoll(ms, nullptr, 10)));

    harness::FakeWindow window([&](std::string_view op, std::string payload) {
        sink.print("harness-window", fmt::format("{{\"op\":\"{}\",\"args\":{}}}", op, payload));
    });
    app::ForwarderHooks hooks;
    hooks.log_dir = log_dir;
    hooks.present_main_window = [&] { window.present_main_window(); };
    std::thread forwarder([&, r = std::move(receiver)]() mutable { app::forward_core_events(r, sink, hooks); });

    serve(out, sink, window, std::move(rt), log_dir);

    // The runtime is gone with the serving loop, and with it the last event
    // sender: the forwarder sends what is still queued and ends.
    forwarder.join();
    return 0;
}
