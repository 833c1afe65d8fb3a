// Page calls in a real WebKitGTK web view (run under Xvfb: `xvfb-run -a
// build/release/bench/webkit_page_calls`): a test page served from the app's
// own scheme gets the injected bridge script, then times `bootstrap` and
// 10,000 `send_input` round trips through the script-message handler with
// reply and the page bridge, and how fast 50 MiB of "data" events reach the
// page's dispatcher (each event passed as call arguments, not as script
// text). A stand-in for the window's plumbing, for measuring only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bridge/access_control.hpp"
#include "bridge/command_handler.hpp"
#include "bridge/event_forwarder.hpp"
#include "bridge/page_calls.hpp"
#include "bridge/page_script.hpp"
#include "bridge/shell_groups.hpp"
#include "harness/fake_window.hpp"
#include "base/base64.hpp"
#include "runtime/session/session_runtime.hpp"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDataTotal = std::size_t(50) << 20;
constexpr std::size_t kDataChunk = 4096;

constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
const log = (m) => window.__quivenly.invoke("frontend_log", { message: m }).catch(() => {});
const median = (a) => { a.sort((x, y) => x - y); return a[Math.floor(a.length / 2)]; };
const p99 = (a) => a[Math.floor(a.length * 0.99)];
(async () => {
  const q = window.__quivenly;
  if (!q) return;
  // performance.now() is coarse in WebKit, so each loop also reports its mean.
  const boot = [];
  let t0 = performance.now();
  for (let i = 0; i < 1000; i++) { const t = performance.now(); await q.invoke("bootstrap"); boot.push(performance.now() - t); }
  const bootMean = (performance.now() - t0) / 1000;
  const sessionId = await q.invoke("take_window_boot");
  const input = [];
  t0 = performance.now();
  for (let i = 0; i < 10000; i++) {
    const t = performance.now();
    await q.invoke("send_input", { id: sessionId, data: "show interfaces status\r" });
    input.push(performance.now() - t);
  }
  const inputMean = (performance.now() - t0) / 10000;
  let denied = "";
  try { await q.invoke("plugin:window|maximize"); } catch (e) { denied = String(e); }
  await log(`calls bootstrap: mean ${bootMean.toFixed(3)} ms, median ${median(boot).toFixed(3)} ms, p99 ${p99(boot).toFixed(3)} ms; ` +
            `send_input x10000: mean ${inputMean.toFixed(3)} ms, median ${median(input).toFixed(3)} ms, ` +
            `p99 ${p99(input).toFixed(3)} ms (goal: median <= 1 ms); maximize: ${denied}`);
  let bytes = 0;
  q.listen("quiven", (e) => {
    if (e.payload.type !== "data") return;
    bytes += atob(e.payload.b64).length;
    if (bytes >= DATA_TOTAL) log("data-done " + bytes);
  });
  log("data-start");
})();
</script></body></html>)HTML";

struct Bench {
    std::shared_ptr<runtime::SessionRuntime> rt;
    std::unique_ptr<harness::FakeWindow> window;
    std::unique_ptr<app::CommandHandler> program;
    std::unique_ptr<app::AccessAuthority> authority;
    std::unique_ptr<app::ShellGroups> groups;
    std::unique_ptr<app::PageBridge> bridge;
    WebKitWebView* view = nullptr;
    std::string committed;
    std::string session_id;
    Clock::time_point data_start;
    EventSender events;
    std::unique_ptr<EventReceiver> receiver;
    std::thread forwarder;
    std::thread drain;
    std::atomic<bool> stop{false};
    int status = 1;
};
Bench* g = nullptr;

struct ViewSink : app::PageEventSink {
    void emit_all(std::string_view event, std::string payload) override {
        struct Item {
            std::string event, payload;
        };
        auto* item = new Item{std::string(event), std::move(payload)};
        g_main_context_invoke(
            nullptr,
            [](gpointer p) -> gboolean {
                auto* it = static_cast<Item*>(p);
                GVariantDict dict;
                g_variant_dict_init(&dict, nullptr);
                g_variant_dict_insert(&dict, "n", "s", it->event.c_str());
                g_variant_dict_insert(&dict, "p", "s", it->payload.c_str());
                webkit_web_view_call_async_javascript_function(
                    g->view, app::kDispatchCall.data(), static_cast<gssize>(app::kDispatchCall.size()),
                    g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr, nullptr);
                delete it;
                return G_SOURCE_REMOVE;
            },
            item);
    }
    void emit_to(std::string_view, std::string_view e, std::string p) override { emit_all(e, std::move(p)); }
};
ViewSink g_sink;

void start_data() {
    g->data_start = Clock::now();
    std::string chunk(kDataChunk, 'x');
    for (std::size_t i = 0; i < kDataChunk; ++i) chunk[i] = static_cast<char>(0x20 + i % 90);
    const std::string b64 = base64_encode(chunk);
    app::ForwarderHooks hooks;
    hooks.trace = [](std::string_view, std::size_t, std::uint64_t) {};
    g->forwarder = std::thread([hooks] { app::forward_core_events(*g->receiver, g_sink, hooks); });
    std::thread([b64] {
        std::uint64_t seq = 0;
        for (std::size_t done = 0; done < kDataTotal; done += kDataChunk) g->events.send(events::Data{"s1", b64, ++seq});
    }).detach();
}

void on_frontend_log(std::string_view message) {
    if (message.starts_with("calls ")) {
        std::printf("webkit %s\n", std::string(message.substr(6)).c_str());
    } else if (message == "data-start") {
        start_data();
    } else if (message.starts_with("data-done")) {
        const double secs = std::chrono::duration<double>(Clock::now() - g->data_start).count();
        std::printf("webkit data: 50 MiB in %zu-byte events reached the page dispatcher at %.1f MiB/s (goal >= 20 MiB/s)\n",
                    kDataChunk, 50.0 / secs);
        g->status = 0;
        gtk_main_quit();
    }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    gchar* text = jsc_value_to_json(value, 0);
    const std::string message = text ? text : "null";
    g_free(text);
    JSCContext* js = jsc_value_get_context(value);
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    const bool taken = g->bridge->handle_message(
        app::PageCaller{"w1", "w1", g->committed}, message, [reply, js](app::PageReply r) {
            // Every reply here comes on this thread; the window marshals.
            if (r.ok) {
                JSCValue* v = jsc_value_new_string(js, r.body.c_str());
                webkit_script_message_reply_return_value(reply, v);
                g_object_unref(v);
            } else {
                webkit_script_message_reply_return_error_message(reply, r.body.c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    if (!taken) {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
        return FALSE;
    }
    return TRUE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) g->committed = webkit_web_view_get_uri(view);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    std::string html = kPage;
    const std::string total = std::to_string(kDataTotal);
    html.replace(html.find("DATA_TOTAL"), 10, total);
    GBytes* bytes = g_bytes_new(html.data(), html.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()), "text/html");
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "webkit_page_calls needs a display: run it under xvfb-run -a\n");
        return 77;
    }
    char tmpl[] = "/tmp/qv-bench-webkit-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir = tmpl;

    Bench b;
    g = &b;
    auto [tx, rx] = make_event_channel();
    b.events = tx;
    b.receiver = std::make_unique<EventReceiver>(std::move(rx));
    runtime::RuntimeOptions o;
    o.config_dir = dir / "cfg";
    o.log_dir = dir / "logs";
    o.events = std::move(tx);
    b.rt = runtime::SessionRuntime::runtime_new(std::move(o));
    auto ends = b.rt->enter_live_session(ConnectRequest{});
    b.session_id = ends.id;
    b.drain = std::thread([&b, commands = std::move(ends.commands)]() mutable {
        while (!b.stop) (void)commands.recv_until(Clock::now() + std::chrono::milliseconds(50));
    });

    b.window = std::make_unique<harness::FakeWindow>([](std::string_view op, std::string payload) {
        if (op != "frontend_log") return;
        auto v = json::parse(payload);
        if (v) on_frontend_log((*v)["message"].get<std::string>());
    });
    // The page learns the session id as its window boot value.
    json::Value boot = b.session_id;
    auto label = b.window->open_window(boot);
    (void)label;
    app::AppStateView state;
    state.runtime = b.rt;
    state.log_dir = dir / "logs";
    state.startup_log = [](std::string_view) {};
    b.program = std::make_unique<app::CommandHandler>(state, *b.window);
    b.authority = std::make_unique<app::AccessAuthority>(app::build_access_authority());
    b.groups = std::make_unique<app::ShellGroups>(*b.window, *b.authority);
    const app::RunKey key = app::RunKey::generate();
    b.bridge = std::make_unique<app::PageBridge>(*b.authority, *b.program, *b.groups, key);

    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(ctx, "quivenly", serve_page, nullptr, nullptr);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, app::kScriptMessageHandler.data(),
                                                                           nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::quivenly", G_CALLBACK(on_message), nullptr);
    const std::string script = app::page_bridge_script(key);
    const std::string allow(app::kScriptAllowList);
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);

    b.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
    g_signal_connect(b.view, "load-changed", G_CALLBACK(on_load), nullptr);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 800, 600);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(b.view));
    gtk_widget_show_all(win);
    // The page calls as the window "w1", which holds the session id as its
    // boot value.
    webkit_web_view_load_uri(b.view, "quivenly://localhost/index.html");
    g_timeout_add_seconds(
        180,
        [](gpointer) -> gboolean {
            std::fprintf(stderr, "webkit_page_calls: timed out\n");
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();

    b.stop = true;
    b.drain.join();
    std::filesystem::remove_all(dir);
    // The forwarder and the producer may still run; the process ends here.
    std::fflush(stdout);
    std::_Exit(b.status);
}
