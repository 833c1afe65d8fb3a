// The window and application commands.
#include "shell/window_commands.hpp"

#include <array>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "bridge/event_forwarder.hpp"
#include "store/store.hpp"
#include "runtime/logs/program_log.hpp"
#include "shell/launcher.hpp"

namespace qv::shell {

namespace {

app::PageReply ok(const json::Value& v) { return {true, json::dump(v)}; }
app::PageReply fail(std::string text) { return {false, std::move(text)}; }
app::PageReply null_or(const std::optional<std::string>& err) { return err ? fail(*err) : ok(nullptr); }

// A string argument; none when absent or not a string.
std::optional<std::string> text_arg(const json::Value& args, const char* name) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string missing(std::string_view cmd, std::string_view key) {
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, cmd, cmd, key);
}

}  // namespace

Result<std::string> open_window(AppState& state, json::Value boot) {
    const std::uint32_t n = state.shell->flags().window_counter.fetch_add(1);
    const std::string label = "w" + std::to_string(n);
    // A tab moved out of its window: the new window shows its session.
    std::optional<std::pair<std::string, AppState::OwnedSession>> moved;
    if (boot.is_object() && boot.contains("attach") && boot["attach"].is_object()) {
        const auto& attach = boot["attach"];
        if (attach.contains("id") && attach["id"].is_string()) {
            const std::string id = attach["id"].get<std::string>();
            std::lock_guard lock(state.owners_lock);
            const auto it = state.owners.find(id);
            if (it == state.owners.end()) {
                state.owners.emplace(id, AppState::OwnedSession{label, json::dump(attach)});
            } else {
                moved.emplace(id, it->second);
                it->second.window = label;
            }
        }
    }
    {
        std::lock_guard lock(state.boot_lock);
        state.boot[label] = std::move(boot);
    }
    if (auto err = state.shell->create_app_window(label, n)) {
        {
            std::lock_guard lock(state.boot_lock);
            state.boot.erase(label);
        }
        if (moved) {
            std::lock_guard lock(state.owners_lock);
            state.owners[moved->first] = moved->second;
        }
        return make_error(*err);
    }
    return label;
}

void note_session_window(AppState& state, std::string window, std::string id, std::string info_json) {
    std::lock_guard lock(state.owners_lock);
    state.owners[std::move(id)] = AppState::OwnedSession{std::move(window), std::move(info_json)};
}

std::string session_window(AppState& state, std::string_view id) {
    std::lock_guard lock(state.owners_lock);
    const auto it = state.owners.find(std::string(id));
    return it == state.owners.end() ? std::string() : it->second.window;
}

std::vector<std::string> release_window_sessions(AppState& state, std::string_view window) {
    std::vector<std::string> ids;
    std::lock_guard lock(state.owners_lock);
    for (auto it = state.owners.begin(); it != state.owners.end();) {
        if (it->second.window == window) {
            ids.push_back(it->first);
            it = state.owners.erase(it);
        } else {
            ++it;
        }
    }
    return ids;
}

json::Value window_start(AppState& state, std::string_view window) {
    json::Value boot = take_window_boot(state, window);
    std::vector<std::string> infos;
    {
        std::set<std::string> live;
        if (state.runtime)
            for (const auto& s : state.runtime->list_live_sessions()) live.insert(s.id);
        std::lock_guard lock(state.owners_lock);
        for (auto it = state.owners.begin(); it != state.owners.end();) {
            if (!live.contains(it->first)) {
                it = state.owners.erase(it);  // ended meanwhile
                continue;
            }
            if (it->second.window == window) infos.push_back(it->second.info);
            ++it;
        }
    }
    if (window == kMainLabel && infos.empty()) return boot;
    json::Value out = boot.is_object() ? std::move(boot) : json::Value::object();
    if (window != kMainLabel) out["window"] = std::string(window);
    json::Value sessions = json::Value::array();
    for (const auto& text : infos)
        if (auto v = json::parse(text)) sessions.push_back(std::move(*v));
    out["sessions"] = std::move(sessions);
    return out;
}

json::Value take_window_boot(AppState& state, std::string_view window) {
    std::lock_guard lock(state.boot_lock);
    const auto it = state.boot.find(std::string(window));
    if (it == state.boot.end()) return nullptr;
    json::Value v = std::move(it->second);
    state.boot.erase(it);
    return v;
}

void frontend_log(std::string_view message) {
    const std::string line = fmt::format("quivenly frontend: {}\n", message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    runtime::write_log_line(store::resolve_log_dir().path, message);
}

std::optional<std::string> open_config_dir(AppState& state) {
    const auto dir = state.runtime ? state.runtime->config_dir() : store::config_dir();
    return open_in_explorer(dir.string());
}

std::optional<std::string> reveal_path(const std::string& path) { return open_in_explorer(path); }

namespace {

void present_open_questions(AppState& state, const std::string& window) {
    if (!state.runtime) return;
    const auto& rt = state.runtime;
    auto open = state.questions.for_window(window, [&rt](app::OpenQuestions::Kind kind, std::string_view id) {
        return kind == app::OpenQuestions::Kind::SignIn ? rt->sign_in_prompts()->is_open(id)
                                                        : rt->write_approval_open(id);
    });
    auto w = state.shell->app().window(window);
    if (open.empty() || !w) return;
    state.shell->log(fmt::format("page of window {} shown {} open question(s) again", window, open.size()));
    for (auto& payload : open) w->emit(app::kRuntimeEventName, std::move(payload));
}

}  // namespace

bool is_window_command(std::string_view cmd) {
    static constexpr std::array<std::string_view, 13> kNames = {
        "open_window", "take_window_boot", "force_minimize",  "focus_sign_in",   "frontend_log",
        "quit_app",    "permit_window_close", "splash_painted", "splash_released", "hotkey_note",
        "open_config_dir", "reveal_path",  "open_link"};
    for (auto n : kNames)
        if (n == cmd) return true;
    return false;
}

std::optional<app::PageReply> answer_window_command(AppState& state, const app::PageCaller& caller,
                                                    std::string_view cmd, std::string_view args_json) {
    if (!is_window_command(cmd)) return std::nullopt;
    auto parsed = json::parse(args_json.empty() ? std::string_view("{}") : args_json);
    const json::Value args = parsed ? std::move(parsed).value() : json::Value::object();
    Shell& shell = *state.shell;
    if (cmd == "open_window") {
        json::Value boot = args.is_object() && args.contains("boot") ? args["boot"] : json::Value(nullptr);
        auto label = open_window(state, std::move(boot));
        return label ? ok(*label) : fail(label.error().message);
    }
    if (cmd == "take_window_boot") return ok(window_start(state, caller.window));
    if (cmd == "force_minimize") {
        shell.force_minimize(caller.window);
        return ok(nullptr);
    }
    if (cmd == "focus_sign_in") {
        shell.focus_sign_in(caller.window);
        return ok(nullptr);
    }
    if (cmd == "frontend_log") {
        const auto message = text_arg(args, "message");
        if (!message) return fail(missing(cmd, "message"));
        frontend_log(*message);
        return ok(nullptr);
    }
    if (cmd == "quit_app") {
        shell.quit_app();
        return ok(nullptr);
    }
    if (cmd == "permit_window_close") {
        shell.permit_window_close(caller.window);
        return ok(nullptr);
    }
    if (cmd == "splash_painted") {
        // The page is up and listening: the questions still open come
        // back, for a page that loaded again while one was shown.
        present_open_questions(state, caller.window);
        return ok(shell.splash_painted());
    }
    if (cmd == "splash_released") return ok(shell.splash_released());
    if (cmd == "hotkey_note") return ok(shell.hotkey_note());
    if (cmd == "open_config_dir") return null_or(open_config_dir(state));
    if (cmd == "reveal_path") {
        const auto path = text_arg(args, "path");
        if (!path) return fail(missing(cmd, "path"));
        return null_or(reveal_path(*path));
    }
    // open_link
    const auto url = text_arg(args, "url");
    if (!url) return fail(missing(cmd, "url"));
    return null_or(open_link(*url));
}

}  // namespace qv::shell
