// The window application: start-up in the fixed order, the GTK windows and
// their web views, the program's own scheme, the page bridge, the tray and
// the global shortcut. The decisions live in shell/; this file only carries
// them out on the GTK thread.
#include "window/window_app.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
// Xlib's type macros would rename ours below.
#undef Bool
#undef Status

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/worker_pool.hpp"
#include "bridge/access_control.hpp"
#include "bridge/command_handler.hpp"
#include "bridge/event_forwarder.hpp"
#include "bridge/page_calls.hpp"
#include "bridge/page_script.hpp"
#include "bridge/shell_groups.hpp"
#include "bridge/shell_ops.hpp"
#include "cli/args.hpp"
#include "cli/command_runtime.hpp"
#include "cli/process.hpp"
#include "config/generated_context.hpp"
#include "store/store.hpp"
#include "runtime/session/session_runtime.hpp"
#include "shell/navigation.hpp"
#include "shell/launcher.hpp"
#include "shell/page_assets.hpp"
#include "shell/shell.hpp"
#include "shell/shell_desktop.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_commands.hpp"

namespace qv::window {

namespace {

#if defined(QUIVENLY_DEV_SERVER) && QUIVENLY_DEV_SERVER
constexpr bool kDevServer = true;
#else
constexpr bool kDevServer = false;
#endif
#ifdef NDEBUG
constexpr bool kDevTools = false;
#else
constexpr bool kDevTools = true;
#endif

constexpr std::string_view kAppPage = "quivenly://localhost/";

// Page calls that run at once (a scan, a transfer, an open each hold one)
// and those that wait for a thread behind them; past both a call is
// answered that the window is busy.
constexpr std::size_t kPageCallThreads = 64;
constexpr std::size_t kPageCallsQueued = 1024;
// How long the end of the window waits for the API's and the page's calls
// still running (under the 2 s exit watchdog).
constexpr std::chrono::milliseconds kExitGrace{500};

std::thread::id g_gtk_thread;

bool on_gtk_thread() { return std::this_thread::get_id() == g_gtk_thread; }

// Runs `fn` on the GTK thread soon; from any thread.
void post(std::function<void()> fn) {
    auto* job = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs `fn` on the GTK thread and waits for its result.
template <class F>
auto on_gtk(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_gtk_thread()) return fn();
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    post([done, fn]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
            done->set_value();
        } else {
            done->set_value(fn());
        }
    });
    return result.get();
}

struct WindowPlan {
    std::string label;
    std::string title;
    double width = 0, height = 0, min_width = 0, min_height = 0;
    std::optional<double> x, y;
    bool visible = false;
    std::string data_dir;
};

class GtkShellApp;

class GtkWin final : public shell::ShellWindowOps, public std::enable_shared_from_this<GtkWin> {
public:
    GtkWin(GtkShellApp& app, std::string label) : app_(app), label_(std::move(label)) {}

    std::string label() const override { return label_; }
    bool is_visible() override {
        return on_gtk([this] { return window_ != nullptr && gtk_widget_is_visible(window_); });
    }
    bool is_minimized() override { return on_gtk([this] { return has_state(GDK_WINDOW_STATE_ICONIFIED); }); }
    bool is_maximized() override { return on_gtk([this] { return has_state(GDK_WINDOW_STATE_MAXIMIZED); }); }
    bool is_fullscreen() override { return on_gtk([this] { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }); }
    std::optional<shell::Geometry> geometry() override {
        return on_gtk([this]() -> std::optional<shell::Geometry> {
            if (window_ == nullptr) return std::nullopt;
            int x = 0, y = 0, w = 0, h = 0;
            gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
            gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
            const int s = gtk_widget_get_scale_factor(window_);
            return shell::Geometry{x * s, y * s, static_cast<std::int64_t>(w) * s, static_cast<std::int64_t>(h) * s};
        });
    }
    void show() override {
        on_gtk([this] {
            if (!window_) return;
            // Back where it was hidden, not where the window manager would
            // place a new window.
            if (hidden_at_ && !gtk_widget_get_visible(window_))
                gtk_window_move(GTK_WINDOW(window_), hidden_at_->first, hidden_at_->second);
            hidden_at_.reset();
            gtk_widget_show(window_);
        });
    }
    void hide() override {
        on_gtk([this] {
            if (!window_) return;
            if (gtk_widget_get_visible(window_)) {
                int x = 0, y = 0;
                gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
                hidden_at_.emplace(x, y);
            }
            gtk_widget_hide(window_);
        });
    }
    void minimize() override {
        on_gtk([this] {
            if (window_) gtk_window_iconify(GTK_WINDOW(window_));
        });
    }
    void unminimize() override {
        on_gtk([this] {
            if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
        });
    }
    void maximize() override {
        on_gtk([this] {
            if (window_) gtk_window_maximize(GTK_WINDOW(window_));
        });
    }
    void focus() override {
        on_gtk([this] {
            if (window_) gtk_window_present(GTK_WINDOW(window_));
        });
    }
    void focus_content() override {
        on_gtk([this] {
            if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
        });
    }
    void set_title(std::string_view title) override {
        std::string t(title);
        on_gtk([this, t] {
            if (window_) gtk_window_set_title(GTK_WINDOW(window_), t.c_str());
        });
    }
    void set_fullscreen(bool on) override {
        on_gtk([this, on] {
            if (!window_) return;
            if (on) {
                gtk_window_fullscreen(GTK_WINDOW(window_));
            } else {
                gtk_window_unfullscreen(GTK_WINDOW(window_));
            }
        });
    }
    void set_decorations(bool on) override {
        on_gtk([this, on] {
            if (window_) gtk_window_set_decorated(GTK_WINDOW(window_), on);
        });
    }
    void set_size(std::int64_t width, std::int64_t height) override {
        on_gtk([this, width, height] {
            if (!window_) return;
            const int s = gtk_widget_get_scale_factor(window_);
            gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(width / s), static_cast<int>(height / s));
        });
    }
    void set_position(std::int32_t x, std::int32_t y) override {
        on_gtk([this, x, y] {
            if (!window_) return;
            const int s = gtk_widget_get_scale_factor(window_);
            gtk_window_move(GTK_WINDOW(window_), x / s, y / s);
        });
    }
    std::optional<std::uint64_t> native_id() override {
        return on_gtk([this]() -> std::optional<std::uint64_t> {
            GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
            if (gw == nullptr || !GDK_IS_X11_WINDOW(gw)) return std::nullopt;
            return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gw));
        });
    }
    void native_minimize() override {
        on_gtk([this] {
            GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
            if (gw == nullptr || !GDK_IS_X11_WINDOW(gw)) return;
            Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gw));
            XIconifyWindow(dpy, gdk_x11_window_get_xid(gw), DefaultScreen(dpy));
            XFlush(dpy);
        });
    }
    void eval_script(std::string script) override {
        post([self = shared_from_this(), script = std::move(script)] {
            if (self->view_)
                webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr);
        });
    }
    void emit(std::string_view event, std::string payload_json) override {
        post([self = shared_from_this(), name = std::string(event), payload = std::move(payload_json)] {
            // Events go only to a page of our own.
            if (!self->view_ || !shell::is_local_origin(self->committed_, kDevServer)) return;
            GVariantDict args;
            g_variant_dict_init(&args, nullptr);
            g_variant_dict_insert(&args, "n", "s", name.c_str());
            g_variant_dict_insert(&args, "p", "s", payload.c_str());
            // Held by a reference of our own: the call reads the arguments
            // and does not take their floating reference, which would keep
            // every event's payload for good.
            GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
            webkit_web_view_call_async_javascript_function(
                self->view_, "if (window.__quivenly_dispatch) window.__quivenly_dispatch(n, p);", -1, arguments,
                nullptr, nullptr, nullptr, nullptr, nullptr);
            g_variant_unref(arguments);
        });
    }

    std::uint64_t page_load() override { return loads_.load(); }

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::string committed_;
    std::atomic<std::uint64_t> loads_{0};  // counted on the window thread, read anywhere
    std::set<guint> pressed_;
    std::optional<std::pair<int, int>> hidden_at_;

private:
    bool has_state(GdkWindowState bit) {
        GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
        return gw != nullptr && (gdk_window_get_state(gw) & bit) != 0;
    }

    GtkShellApp& app_;
    std::string label_;
};

class GtkShellApp final : public shell::ShellApp, public app::PageEventSink {
public:
    GtkShellApp(const appcfg::GeneratedContext& ctx, app::RunKey key) : ctx_(ctx), key_(std::move(key)) {}

    shell::Shell* shell = nullptr;
    // Set once before the loop runs; every page call goes through it.
    app::PageBridge* bridge = nullptr;
    const app::RunKey& run_key() const { return key_; }
    int exit_code = 0;
    // Runs on the GTK thread as a window goes, with its label.
    std::function<void(const std::string&)> window_gone;

    shell::WindowPtr window(std::string_view label) override {
        std::lock_guard lock(lock_);
        const auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second;
    }
    std::shared_ptr<GtkWin> find(std::string_view label) {
        std::lock_guard lock(lock_);
        const auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second;
    }
    std::vector<std::string> labels() {
        std::lock_guard lock(lock_);
        std::vector<std::string> out;
        for (const auto& [label, _] : windows_) out.push_back(label);
        return out;
    }
    std::size_t window_count() override {
        std::lock_guard lock(lock_);
        return windows_.size();
    }
    void emit_all(std::string_view event, std::string payload_json) override {
        std::vector<std::shared_ptr<GtkWin>> all;
        {
            std::lock_guard lock(lock_);
            for (auto& [_, w] : windows_) all.push_back(w);
        }
        for (auto& w : all) w->emit(event, payload_json);
    }
    void emit_to(std::string_view label, std::string_view event, std::string payload_json) override {
        if (auto w = window(label)) w->emit(event, std::move(payload_json));
    }
    void exit(int code) override {
        post([this, code] {
            exit_code = code;
            if (gtk_main_level() > 0) gtk_main_quit();
        });
    }
    void after(int ms, std::function<void()> fn) override {
        auto* job = new std::function<void()>(std::move(fn));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(ms),
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }
    std::optional<std::string> create_window(const shell::NewWindow& plan) override {
        WindowPlan w;
        w.label = plan.label;
        w.title = plan.title;
        w.width = plan.width;
        w.height = plan.height;
        w.min_width = plan.min_width;
        w.min_height = plan.min_height;
        w.x = plan.x;
        w.y = plan.y;
        w.visible = true;
        w.data_dir = plan.data_dir;
        return on_gtk([this, w] { return build_window(w); });
    }
    std::optional<std::string> set_tray(bool visible) override {
        return on_gtk([this, visible] { return set_tray_now(visible); });
    }
    bool has_tray() override {
        return on_gtk([this] { return indicator_ != nullptr; });
    }
    void unbind_hotkey() override {
        on_gtk([this] {
            if (hotkey_bound_) keybinder_unbind("<Ctrl><Alt>J", &GtkShellApp::on_hotkey);
            hotkey_bound_ = false;
        });
    }
    std::optional<std::string> bind_hotkey() override {
        return on_gtk([this]() -> std::optional<std::string> {
            if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()))
                return std::string("this display server does not offer global shortcuts");
            if (!keybinder_bind("<Ctrl><Alt>J", &GtkShellApp::on_hotkey, this))
                return std::string("the key is taken by another program");
            hotkey_bound_ = true;
            return std::nullopt;
        });
    }

    // Creates a window and its web view; the error text when it cannot.
    std::optional<std::string> build_window(const WindowPlan& plan);

private:
    static void on_hotkey(const char*, void* self) { static_cast<GtkShellApp*>(self)->shell->focus_quick(); }
    std::optional<std::string> set_tray_now(bool visible);
    WebKitWebContext* context_for(const std::string& data_dir);
    static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
    void serve(WebKitURISchemeRequest* request);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer win);
    static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer win);
    static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer win);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* ev, gpointer win);
    static gboolean on_key_release(GtkWidget*, GdkEventKey* ev, gpointer win);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer win);
    static void on_destroy(GtkWidget*, gpointer win);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer win);

    const appcfg::GeneratedContext& ctx_;
    app::RunKey key_;
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<GtkWin>> windows_;
    std::map<std::string, WebKitWebContext*> contexts_;
    AppIndicator* indicator_ = nullptr;
    bool hotkey_bound_ = false;
};

GtkShellApp* g_app = nullptr;

// Signals carry the window's label, which outlives the window object, and
// find the window through the registry: a late signal of a closed window
// finds nothing.
std::shared_ptr<GtkWin> win_of(gpointer label) {
    if (g_app == nullptr) return nullptr;
    return std::static_pointer_cast<GtkWin>(g_app->window(*static_cast<const std::string*>(label)));
}

WebKitWebContext* GtkShellApp::context_for(const std::string& data_dir) {
    if (const auto it = contexts_.find(data_dir); it != contexts_.end()) return it->second;
    WebKitWebsiteDataManager* data = nullptr;
    if (!data_dir.empty()) {
        const std::string cache = data_dir + "/cache";
        data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    }
    WebKitWebContext* ctx = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
    if (data) g_object_unref(data);
    webkit_web_context_register_uri_scheme(ctx, "quivenly", &GtkShellApp::on_scheme, this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sm, "quivenly");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "quivenly");
    contexts_[data_dir] = ctx;
    return ctx;
}

void GtkShellApp::on_scheme(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShellApp*>(self)->serve(request);
}

void GtkShellApp::serve(WebKitURISchemeRequest* request) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    constexpr std::string_view kOrigin = "quivenly://localhost";
    std::optional<std::string> body;
    std::string_view type = "text/plain";
    if (uri.starts_with(kOrigin) && (uri.size() == kOrigin.size() || uri[kOrigin.size()] == '/')) {
        std::string_view path = uri.substr(kOrigin.size());
        if (path.empty()) path = "/";
        if (const auto key = shell::asset_key(path)) {
            body = ctx_.assets->get(*key);
            if (body) type = shell::mime_for(*key);
        }
    }
    const bool found = body.has_value();
    std::string bytes = found ? std::move(*body) : std::string("Not found");
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    const std::string content_type(type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, found ? 200 : 404, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string csp = ctx_.config.app.csp.value_or("");
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

gboolean GtkShellApp::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer p) {
    auto w = win_of(p);
    if (!w || g_app == nullptr || g_app->bridge == nullptr) return FALSE;
    gchar* text = jsc_value_to_json(value, 0);
    const std::string message = text ? text : "null";
    g_free(text);
    // The committed address decides the origin, never what the page says.
    const app::PageCaller caller{w->label(), w->label(), w->committed_, w->loads_.load()};

    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto finish = [reply, js](const app::PageReply& r) {
        if (r.ok) {
            // The value travels as its JSON text in a string, which the
            // page's script parses: nothing of it is ever evaluated.
            JSCValue* v = jsc_value_new_string(js, r.body.empty() ? "null" : r.body.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
        } else {
            webkit_script_message_reply_return_error_message(reply, r.body.c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    };
    auto respond = [finish, answered](app::PageReply r) {
        if (answered->exchange(true)) return;
        if (on_gtk_thread()) return finish(r);
        post([finish, r = std::move(r)] { finish(r); });
    };
    if (!g_app->bridge->handle_message(caller, message, respond)) {
        g_app->shell->log(fmt::format("page call without this run's key dropped (window {})", w->label()));
        answered->store(true);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
        return FALSE;
    }
    return TRUE;
}

gboolean GtkShellApp::on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
    const auto verdict = shell::guard_navigation(uri, kDevServer);
    if (verdict == shell::Navigation::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Detached: it owns its copy of the address and only starts the browser.
    if (verdict == shell::Navigation::OpenInBrowser) std::thread([uri] { shell::open_in_browser(uri); }).detach();
    return TRUE;
}

void GtkShellApp::on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
    auto w = win_of(p);
    if (!w || g_app == nullptr) return;
    if (event == WEBKIT_LOAD_STARTED) {
        g_app->shell->on_page_load(w->label(), shell::PageLoad::Started);
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        w->committed_ = uri ? uri : "";
        w->loads_.fetch_add(1);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        g_app->shell->on_page_load(w->label(), shell::PageLoad::Finished);
    }
}

gboolean GtkShellApp::on_key_press(GtkWidget*, GdkEventKey* ev, gpointer p) {
    auto w = win_of(p);
    if (!w || g_app == nullptr) return FALSE;
    const bool first = w->pressed_.insert(ev->keyval).second;
    shell::Key key = shell::Key::Other;
    if (ev->keyval == GDK_KEY_F11) key = shell::Key::F11;
    if (ev->keyval == GDK_KEY_Escape) key = shell::Key::Escape;
    if (key == shell::Key::Other) return FALSE;
    return g_app->shell->on_key(*w, key, first) ? TRUE : FALSE;
}

gboolean GtkShellApp::on_key_release(GtkWidget*, GdkEventKey* ev, gpointer p) {
    if (auto w = win_of(p)) w->pressed_.erase(ev->keyval);
    return FALSE;
}

gboolean GtkShellApp::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto w = win_of(p);
    if (!w || g_app == nullptr) return FALSE;
    return g_app->shell->on_close_requested(*w) ? FALSE : TRUE;
}

void GtkShellApp::on_destroy(GtkWidget*, gpointer p) {
    if (g_app == nullptr) return;
    const std::string label = *static_cast<const std::string*>(p);
    std::size_t left = 0;
    std::shared_ptr<GtkWin> gone;
    {
        std::lock_guard lock(g_app->lock_);
        if (const auto it = g_app->windows_.find(label); it != g_app->windows_.end()) {
            gone = it->second;
            g_app->windows_.erase(it);
        }
        left = g_app->windows_.size();
    }
    if (gone) {
        gone->window_ = nullptr;
        gone->view_ = nullptr;
    }
    if (g_app->window_gone) g_app->window_gone(label);
    g_app->shell->on_destroyed(label, left);
    // The window object stays alive until the GTK signal returns.
    if (gone) post([gone] {});
}

gboolean GtkShellApp::on_configure(GtkWidget*, GdkEventConfigure*, gpointer p) {
    if (auto w = win_of(p); w && g_app != nullptr) g_app->shell->on_moved_or_resized(*w);
    return FALSE;
}

std::optional<std::string> GtkShellApp::build_window(const WindowPlan& plan) {
    if (window(plan.label)) return fmt::format("a window with the label `{}` already exists", plan.label);
    auto win = std::make_shared<GtkWin>(*this, plan.label);
    // Kept for the life of the process: the signals' handle on the window.
    const auto* tag = new std::string(plan.label);
    gpointer data = const_cast<std::string*>(tag);
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (top == nullptr) return std::string("the window could not be created");
    gtk_window_set_title(GTK_WINDOW(top), plan.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(top), static_cast<int>(plan.width), static_cast<int>(plan.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(plan.min_width);
    hints.min_height = static_cast<int>(plan.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(top), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (plan.x && plan.y) gtk_window_move(GTK_WINDOW(top), static_cast<int>(*plan.x), static_cast<int>(*plan.y));
    gtk_widget_set_name(top, "quivenly-window");

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string handler(app::kScriptMessageHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(), nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::quivenly", G_CALLBACK(&GtkShellApp::on_message),
                     data);
    std::vector<std::string> patterns = {std::string(app::kScriptAllowList)};
    if (kDevServer) patterns.push_back("http://127.0.0.1:1420/*");
    std::vector<const gchar*> allow;
    for (const auto& s : patterns) allow.push_back(s.c_str());
    allow.push_back(nullptr);
    WebKitUserScript* script =
        webkit_user_script_new(app::page_bridge_script(key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    WebKitWebContext* wctx = context_for(plan.data_dir);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", wctx, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, kDevTools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    const auto bg = appcfg::kBackground;
    GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
    webkit_web_view_set_background_color(view, &rgba);

    win->window_ = top;
    win->view_ = view;
    {
        std::lock_guard lock(lock_);
        windows_[plan.label] = win;
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShellApp::on_decide), data);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShellApp::on_load), data);
    // A page whose process died loads again and takes its sessions back.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer p) {
                         auto w = win_of(p);
                         if (!w || g_app == nullptr) return;
                         g_app->shell->log(fmt::format("page process of window {} ended ({}); loading the page again",
                                                       w->label(),
                                                       reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                           ? "out of memory"
                                                           : "crashed"));
                         webkit_web_view_reload(v);
                     }),
                     data);
    // The page has a menu of its own: WebKit's (Back, Reload, Inspect) never
    // shows, so no reload or navigation can leave the sessions behind.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(top, "key-press-event", G_CALLBACK(&GtkShellApp::on_key_press), data);
    g_signal_connect(top, "key-release-event", G_CALLBACK(&GtkShellApp::on_key_release), data);
    // A key let go while another window had the focus never reports its
    // release here: forget what was down when the focus leaves.
    g_signal_connect(top, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                         if (auto w = win_of(p)) w->pressed_.clear();
                         return FALSE;
                     }),
                     data);
    g_signal_connect(top, "delete-event", G_CALLBACK(&GtkShellApp::on_delete), data);
    g_signal_connect(top, "destroy", G_CALLBACK(&GtkShellApp::on_destroy), data);
    g_signal_connect(top, "configure-event", G_CALLBACK(&GtkShellApp::on_configure), data);

    gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    std::string page(kAppPage);
    if (kDevServer && ctx_.config.build.dev_url) page = ctx_.config.build.dev_url->text();
    webkit_web_view_load_uri(view, page.c_str());
    // The X window exists from here on, so showing it later only maps it.
    gtk_widget_realize(top);
    if (plan.visible) gtk_widget_show(top);
    return std::nullopt;
}

std::optional<std::string> GtkShellApp::set_tray_now(bool visible) {
    if (indicator_ == nullptr) {
        if (!visible) return std::nullopt;
        // The indicator takes an icon by name from a folder: write ours there.
        const auto dir = shell::instance_dir();
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        const auto png = appcfg::built_in_icons().get("32x32.png");
        if (png) {
            std::ofstream out(dir / "quivenly-tray.png", std::ios::binary | std::ios::trunc);
            out << *png;
        }
        indicator_ = app_indicator_new("quivenly", "quivenly-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (indicator_ == nullptr) return std::string("the tray icon could not be created");
        app_indicator_set_icon_theme_path(indicator_, dir.c_str());
        app_indicator_set_title(indicator_, "Quivenly");
        GtkWidget* menu = gtk_menu_new();
        GtkWidget* show = gtk_menu_item_new_with_label("Show Quivenly");
        GtkWidget* quit = gtk_menu_item_new_with_label("Quit Quivenly");
        g_signal_connect(show, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) {
                             if (g_app) g_app->shell->on_tray_menu("show-quivenly");
                         }),
                         nullptr);
        g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) {
                             if (g_app) g_app->shell->on_tray_menu("quit-quivenly");
                         }),
                         nullptr);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
        gtk_widget_show_all(menu);
        app_indicator_set_menu(indicator_, GTK_MENU(menu));
        // Tray hosts open the menu on a left click and do not report it; a
        // middle click brings the window forward instead.
        app_indicator_set_secondary_activate_target(indicator_, show);
    }
    app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return std::nullopt;
}

// The toolkit side of the page's shell command groups, over the GTK windows.
// Every step runs on the GTK thread; a call from another thread waits for it.
class GtkPageOps final : public app::ShellOps {
public:
    explicit GtkPageOps(GtkShellApp& app) : app_(app) {}

    Status window_action(std::string_view label, app::WindowAction action) override {
        return with_window(label, [action](GtkWin& w) {
            GtkWindow* top = GTK_WINDOW(w.window_);
            switch (action) {
                case app::WindowAction::Show: gtk_widget_show(w.window_); break;
                case app::WindowAction::Close: gtk_window_close(top); break;
                case app::WindowAction::Destroy: gtk_widget_destroy(w.window_); break;
                case app::WindowAction::Minimize: gtk_window_iconify(top); break;
                case app::WindowAction::Unminimize: gtk_window_deiconify(top); break;
                case app::WindowAction::SetFocus: gtk_window_present(top); break;
                case app::WindowAction::ToggleMaximize:
                    if (gtk_window_is_maximized(top)) {
                        gtk_window_unmaximize(top);
                    } else {
                        gtk_window_maximize(top);
                    }
                    break;
            }
        });
    }
    Result<bool> window_flag(std::string_view label, app::WindowFlag flag) override {
        bool on = false;
        auto st = with_window(label, [flag, &on](GtkWin& w) {
            GtkWindow* top = GTK_WINDOW(w.window_);
            GdkWindow* gw = gtk_widget_get_window(w.window_);
            const auto state = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
            switch (flag) {
                case app::WindowFlag::Fullscreen: on = state & GDK_WINDOW_STATE_FULLSCREEN; break;
                case app::WindowFlag::Minimized: on = state & GDK_WINDOW_STATE_ICONIFIED; break;
                case app::WindowFlag::Maximized: on = state & GDK_WINDOW_STATE_MAXIMIZED; break;
                case app::WindowFlag::Visible: on = gtk_widget_is_visible(w.window_); break;
                case app::WindowFlag::Focused: on = gtk_window_is_active(top); break;
                case app::WindowFlag::Decorated: on = gtk_window_get_decorated(top); break;
                case app::WindowFlag::Resizable: on = gtk_window_get_resizable(top); break;
                case app::WindowFlag::Maximizable: on = gtk_window_get_resizable(top); break;
                case app::WindowFlag::Minimizable: on = true; break;
                case app::WindowFlag::Closable: on = gtk_window_get_deletable(top); break;
                case app::WindowFlag::Enabled: on = gtk_widget_is_sensitive(w.window_); break;
                case app::WindowFlag::AlwaysOnTop: on = state & GDK_WINDOW_STATE_ABOVE; break;
            }
        });
        if (!st) return st.error();
        return on;
    }
    Status set_window_flag(std::string_view label, app::WindowFlag flag, bool on) override {
        return with_window(label, [flag, on](GtkWin& w) {
            GtkWindow* top = GTK_WINDOW(w.window_);
            if (flag == app::WindowFlag::Fullscreen) {
                if (on) {
                    gtk_window_fullscreen(top);
                } else {
                    gtk_window_unfullscreen(top);
                }
            } else if (flag == app::WindowFlag::Decorated) {
                gtk_window_set_decorated(top, on);
            }
        });
    }
    Result<std::string> window_title(std::string_view label) override {
        std::string title;
        auto st = with_window(label, [&title](GtkWin& w) {
            const char* t = gtk_window_get_title(GTK_WINDOW(w.window_));
            title = t ? t : "";
        });
        if (!st) return st.error();
        return title;
    }
    Status set_window_title(std::string_view label, const std::string& title) override {
        return with_window(label, [&title](GtkWin& w) { gtk_window_set_title(GTK_WINDOW(w.window_), title.c_str()); });
    }
    Result<app::WindowRect> window_rect(std::string_view label, bool inner) override {
        app::WindowRect r;
        auto st = with_window(label, [inner, &r](GtkWin& w) {
            const int s = gtk_widget_get_scale_factor(w.window_);
            GdkWindow* gw = gtk_widget_get_window(w.window_);
            if (inner || gw == nullptr) {
                int x = 0, y = 0, width = 0, height = 0;
                if (gw) gdk_window_get_origin(gw, &x, &y);
                gtk_window_get_size(GTK_WINDOW(w.window_), &width, &height);
                r = {x * s, y * s, static_cast<std::uint32_t>(width * s), static_cast<std::uint32_t>(height * s)};
                return;
            }
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gw, &frame);
            r = {frame.x * s, frame.y * s, static_cast<std::uint32_t>(frame.width * s),
                 static_cast<std::uint32_t>(frame.height * s)};
        });
        if (!st) return st.error();
        return r;
    }
    Result<double> scale_factor(std::string_view label) override {
        double f = 1;
        auto st = with_window(label, [&f](GtkWin& w) { f = gtk_widget_get_scale_factor(w.window_); });
        if (!st) return st.error();
        return f;
    }
    std::optional<std::string> window_theme(std::string_view) override {
        return on_gtk([]() -> std::optional<std::string> {
            GtkSettings* settings = gtk_settings_get_default();
            if (settings == nullptr) return std::nullopt;
            gboolean dark = FALSE;
            g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
            return std::string(dark ? "dark" : "light");
        });
    }
    std::vector<std::string> window_labels() override { return app_.labels(); }
    Status set_webview_zoom(std::string_view webview, double factor) override {
        // Each window holds one web view under the window's own label.
        return with_window(webview, [factor](GtkWin& w) {
            if (w.view_) webkit_web_view_set_zoom_level(w.view_, factor);
        });
    }
    Result<std::string> clipboard_read_text() override {
        return on_gtk([]() -> Result<std::string> {
            GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            gchar* text = cb ? gtk_clipboard_wait_for_text(cb) : nullptr;
            if (text == nullptr) return make_error("The clipboard holds no text.");
            std::string out = text;
            g_free(text);
            return out;
        });
    }
    Result<std::string> primary_read_text() override {
        return on_gtk([]() -> Result<std::string> {
            GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
            gchar* text = cb ? gtk_clipboard_wait_for_text(cb) : nullptr;
            if (text == nullptr) return std::string();  // nothing selected: nothing to paste
            std::string out = text;
            g_free(text);
            return out;
        });
    }
    Status primary_write_text(const std::string& text) override {
        return on_gtk([&text]() -> Status {
            GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
            if (cb == nullptr) return make_error("The primary selection is not available.");
            gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
            return {};
        });
    }
    Status clipboard_write_text(const std::string& text) override {
        return on_gtk([&text]() -> Status {
            GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            if (cb == nullptr) return make_error("The clipboard is not available.");
            gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
            gtk_clipboard_store(cb);
            return {};
        });
    }
    void show_dialog(app::DialogRequest request, std::function<void(Result<app::DialogAnswer>)> done) override {
        post([this, request = std::move(request), done = std::move(done)]() mutable {
            open_dialog(std::move(request), std::move(done));
        });
    }
    Status launch_uri(const std::string& url) override {
        if (auto err = shell::spawn_detached({"xdg-open", url})) return make_error(fmt::format("Could not open {} ({}).", url, *err));
        return {};
    }
    Status reveal_item(const std::string& path) override {
        if (auto err = shell::open_in_explorer(path)) return make_error(*err);
        return {};
    }
    std::string toolkit_version() override {
        return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                           webkit_get_micro_version());
    }

private:
    template <class F>
    Status with_window(std::string_view label, F step) {
        auto w = app_.find(label);
        if (!w) return make_error(fmt::format("There is no window {}.", label));
        return on_gtk([&]() -> Status {
            if (w->window_ == nullptr) return make_error(fmt::format("There is no window {}.", label));
            step(*w);
            return {};
        });
    }

    // On the GTK thread; the dialog answers through `done` when it closes.
    void open_dialog(app::DialogRequest req, std::function<void(Result<app::DialogAnswer>)> done) {
        auto owner = app_.find(req.window);
        GtkWindow* parent = owner && owner->window_ ? GTK_WINDOW(owner->window_) : nullptr;
        GtkWidget* dialog = nullptr;
        using Kind = app::DialogRequest::Kind;
        if (req.kind == Kind::Message) {
            GtkMessageType type = GTK_MESSAGE_INFO;
            if (req.message_kind == "warning") type = GTK_MESSAGE_WARNING;
            if (req.message_kind == "error") type = GTK_MESSAGE_ERROR;
            dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                            GTK_BUTTONS_NONE, "%s", req.message.c_str());
            if (!req.cancel_label.empty())
                gtk_dialog_add_button(GTK_DIALOG(dialog), req.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
            gtk_dialog_add_button(GTK_DIALOG(dialog), req.ok_label.empty() ? "_OK" : req.ok_label.c_str(),
                                  GTK_RESPONSE_OK);
        } else {
            const bool save = req.kind == Kind::Save;
            const GtkFileChooserAction action = save            ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                : req.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
            dialog = gtk_file_chooser_dialog_new(req.title.empty() ? nullptr : req.title.c_str(), parent, action,
                                                 "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                                 GTK_RESPONSE_OK, nullptr);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_file_chooser_set_select_multiple(chooser, req.multiple && !save);
            if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!req.default_path.empty()) {
                const std::filesystem::path p(req.default_path);
                if (std::filesystem::is_directory(p)) {
                    gtk_file_chooser_set_current_folder(chooser, p.c_str());
                } else if (save) {
                    if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
                    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
                } else {
                    gtk_file_chooser_set_filename(chooser, p.c_str());
                }
            }
            for (const auto& f : req.filters) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, f.name.c_str());
                for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
                gtk_file_chooser_add_filter(chooser, filter);
            }
        }
        if (!req.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), req.title.c_str());
        auto* answer = new std::function<void(Result<app::DialogAnswer>)>(std::move(done));
        g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                                  auto& fn = *static_cast<std::function<void(Result<app::DialogAnswer>)>*>(p);
                                  app::DialogAnswer a;
                                  a.confirmed = response == GTK_RESPONSE_OK;
                                  if (a.confirmed && GTK_IS_FILE_CHOOSER(d)) {
                                      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                                      for (GSList* n = names; n; n = n->next) {
                                          a.paths.emplace_back(static_cast<char*>(n->data));
                                          g_free(n->data);
                                      }
                                      g_slist_free(names);
                                  }
                                  if (fn) {
                                      auto once = std::move(fn);
                                      fn = nullptr;
                                      once(std::move(a));
                                  }
                                  gtk_widget_destroy(GTK_WIDGET(d));
                              }),
                              answer,
                              +[](gpointer p, GClosure*) {
                                  auto* fn = static_cast<std::function<void(Result<app::DialogAnswer>)>*>(p);
                                  // Closed without an answer: as cancelled.
                                  if (*fn) (*fn)(app::DialogAnswer{});
                                  delete fn;
                              },
                              GConnectFlags(0));
        gtk_widget_show(dialog);
    }

    GtkShellApp& app_;
};

void set_default_icons() {
    GList* list = nullptr;
    for (const char* name : {"16x16.png", "32x32.png", "48x48.png", "64x64.png", "128x128.png", "256x256.png"}) {
        const auto png = appcfg::built_in_icons().get(name);
        if (!png) continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) list = g_list_append(list, g_object_ref(pb));
        }
        g_object_unref(loader);
    }
    if (list) {
        gtk_window_set_default_icon_list(list);
        g_list_free_full(list, g_object_unref);
    }
}

}  // namespace

int run_window(const cli::Args& args, WindowHooks hooks) {
    using shell::startup_log;
    g_gtk_thread = std::this_thread::get_id();
    cli::apply_min_stack_env();

    auto runtime = cli::CommandRuntime::build();
    if (!runtime) {
        std::fprintf(stderr, "window runtime: %s\n", runtime.error().message.c_str());
        return 101;
    }
    cli::run_process_once_init();

    appcfg::ContextInputs inputs;
    inputs.access = hooks.access ? hooks.access : [] {
        return std::static_pointer_cast<const void>(
            std::make_shared<const app::AccessAuthority>(app::build_access_authority()));
    };
    auto made = appcfg::create_generated_context_on_thread(
        hooks.assets ? std::move(*hooks.assets) : appcfg::built_in_assets(), inputs);
    if (!made) {
        if (made.error().message == appcfg::kThreadRefused) {
            std::fprintf(stderr, "%s\n", made.error().message.c_str());
        } else {
            std::fprintf(stderr, "quivenly: the generated application context failed during creation: %s\n",
                         made.error().message.c_str());
        }
        return 101;
    }
    const appcfg::GeneratedContext ctx = std::move(made).value();

    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr,
                     "Quivenly failed to start: there is no display to open the window on (DISPLAY or "
                     "WAYLAND_DISPLAY). Run quivenly --help for the command line.\n");
        return 101;
    }
    // A later launch hands over to the running window and ends.
    shell::Shell* live_shell = nullptr;
    std::atomic<bool> shell_ready{false};
    std::string alone;
    const auto role = shell::claim_single_instance(
        shell::instance_dir(),
        [&] {
            post([&] {
                if (shell_ready && live_shell) live_shell->focus_quick();
            });
        },
        &alone);
    if (role == shell::InstanceRole::Activated) return 0;

    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) keybinder_init();
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "#quivenly-window { background-color: #1c1e22; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    GtkShellApp app(ctx, app::RunKey::generate());
    g_app = &app;
    shell::Shell shell(shell::default_deps(app));
    app.shell = &shell;
    live_shell = &shell;
    if (!alone.empty()) startup_log(fmt::format("single instance off ({})", alone));

    // Every window takes the icons it is realised with: set them first.
    set_default_icons();

    // The configured windows (here "main", hidden), before set-up.
    for (const auto& settings : ctx.config.app.windows) {
        if (!settings.create) continue;
        WindowPlan plan;
        plan.label = settings.label;
        plan.title = settings.title;
        plan.width = settings.width;
        plan.height = settings.height;
        plan.min_width = settings.minWidth.value_or(0);
        plan.min_height = settings.minHeight.value_or(0);
        plan.x = settings.x;
        plan.y = settings.y;
        plan.visible = settings.visible;
        if (const auto dir = shell::local_data_dir()) plan.data_dir = dir->string();
        if (auto err = app.build_window(plan)) {
            std::fprintf(stderr, "Quivenly failed to start: %s\n", err->c_str());
            return 101;
        }
    }


    // Set-up.
    startup_log("startup setup");
    shell.attach_key_handler(shell::kMainLabel);
    auto [events, receiver] = make_event_channel();
    runtime::RuntimeOptions options;
    options.config_dir = store::config_dir();
    options.log_dir = store::resolve_log_dir().path;
    const std::filesystem::path options_log_dir = options.log_dir;
    options.events = std::move(events);
    auto rt = runtime::SessionRuntime::runtime_new(std::move(options));
    rt->set_window_present(true);
    if (cli::has_flag(args, "--allow-write") && (args.empty() || args.front() != "mcp"))
        rt->set_allow_all_agent_writes(true);
    const Settings settings = store::load_settings(rt->config_dir());
    shell.register_hotkeys(settings.hotkeyEnabled);
    shell.set_start_at_login(settings.startAtLogin);
    if (settings.minimizeToTray) {
        if (auto err = shell.build_tray(true)) shell.append_note(fmt::format("Tray: {}", *err));
    }
    shell::AppState state;
    state.runtime = rt;
    state.shell = &shell;
    state.executor = (*runtime)->context().get_executor();
    state.context = &ctx;
    if (hooks.prepare) hooks.prepare(state);

    // The page's side: the run key the injected script carries, the access
    // data from the start-up record, the program's commands (the window and
    // application ones answered by the shell) and the shell command groups.
    auto authority = std::static_pointer_cast<const app::AccessAuthority>(ctx.access_authority);
    if (!authority) authority = std::make_shared<const app::AccessAuthority>(app::build_access_authority());
    app::AppStateView view;
    view.runtime = rt;
    view.log_dir = options_log_dir;
    view.startup_log = [](std::string_view line) { startup_log(line); };
    // Commands that may wait get a thread each, so a long network tool never
    // holds up another call; the pool bounds them and is drained before the
    // process ends, while the handler its calls use is still there.
    WorkerPool page_calls({"qv-page", kPageCallThreads, kPageCallsQueued, std::chrono::seconds(30)});
    view.spawn = [&page_calls](std::function<void()> work) { return page_calls.post(std::move(work)); };
    view.window_router = [&state](const app::PageCaller& caller, std::string_view cmd, std::string_view args_json) {
        return shell::answer_window_command(state, caller, cmd, args_json);
    };
    // Saving the settings re-applies them through the shell; tool lines go
    // to the pages at once, beside the runtime's event channel.
    shell::ShellDesktop desktop(shell, state);
    view.desktop = &desktop;
    view.emit_quiven = [&app](std::string payload) { app.emit_all("quiven", std::move(payload)); };
    view.session_opened = [&state, &app](const app::PageCaller& caller, const std::string& id, std::string info) {
        shell::note_session_window(state, caller.window, id, info);
        // The page that asked loaded again while the session opened, so the
        // answer went nowhere: the page there now gets the tab. One that
        // took its boot after the note above finds the session there too.
        if (auto w = app.window(caller.window); w && w->page_load() != caller.page_load)
            w->emit("quivenly-attach", std::move(info));
    };
    // A window that closes ends the sessions it showed: none is left running
    // with no tab in any window.
    app.window_gone = [&state](const std::string& label) {
        for (const auto& id : shell::release_window_sessions(state, label)) (void)state.runtime->close_session(id);
    };
    app::CommandHandler program(view);
    GtkPageOps page_ops(app);
    app::ShellGroups groups(page_ops, *authority);
    std::vector<std::string> local_origins = {std::string(app::kAppOrigin)};
    if (kDevServer) local_origins.emplace_back(shell::kDevOrigin);
    app::PageBridge bridge(*authority, program, groups, app.run_key(), std::move(local_origins));
    // Page calls arrive on this thread, and only once the loop runs.
    app.bridge = &bridge;
    // The local API as the settings ask, off the window thread.
    asio::post((*runtime)->context(), [&state, settings] { (void)shell::start_local_api(state, settings); });
    if (hooks.forward_events) {
        hooks.forward_events(state, app, std::move(receiver));
    } else {
        app::ForwarderHooks forward;
        forward.log_dir = options_log_dir;
        forward.questions = &state.questions;
        forward.present_main_window = [&app] {
            if (auto main = app.window(shell::kMainLabel)) {
                main->show();
                main->unminimize();
                main->focus();
            }
        };
        forward.prompt_window = [&app, &state](const std::string& id) {
            std::string label = shell::session_window(state, id);
            return label.empty() || !app.window(label) ? std::string(shell::kMainLabel) : label;
        };
        forward.present_window = [&app](const std::string& label) {
            if (auto w = app.window(label)) {
                w->show();
                w->unminimize();
                w->focus();
            }
        };
        // Detached: it reads the runtime's events until the process ends.
        // This function never returns (it ends with _exit), so `app` stays.
        std::thread([&app, forward, events = std::move(receiver)]() mutable {
            app::forward_core_events(events, app, forward);
        }).detach();
    }
    shell_ready = true;

    // The loop; the ready hook runs as its first step.
    app.after(0, [&] { shell.on_app_ready(); });
    gtk_main();
    const int status = app.exit_code;
    std::optional<shell::LocalApiHandle> api;
    {
        std::lock_guard lock(state.api_lock);
        api.swap(state.api);
    }
    // The API's and the page's calls end before the runtime behind them;
    // one that outlasts the grace is ended with the process.
    const auto grace_ends = std::chrono::steady_clock::now() + kExitGrace;
    if (api) (void)api->server.stop_and_wait(kExitGrace);
    (void)page_calls.drain(grace_ends);
    (*runtime)->shutdown_background();
    std::fflush(stdout);
    std::fflush(stderr);
    // Web views and the GTK objects go with the process.
    ::_exit(status);
}

}  // namespace qv::window
