// Saving the settings (the API token rule, then the shortcut, start at
// login, the tray and the local API applied again), the saved-session tree
// and the recent connections, each followed by its change event.
#include <fmt/format.h>

#include "bridge/built_commands.hpp"
#include "bridge/desktop_hooks.hpp"
#include "base/text.hpp"
#include "records/session_tree.hpp"
#include "records/settings.hpp"
#include "runtime/session/session_runtime.hpp"
#include "store/store.hpp"

namespace qv::app {

// Without the flag a stored token is never changed or cleared from the page;
// with it, a blank incoming token keeps the stored one.
std::string pick_api_token(std::string_view incoming, std::string_view stored, bool regenerate) {
    const std::string candidate(trim_unicode(incoming));
    if (regenerate) return candidate.empty() ? std::string(stored) : candidate;
    return stored.empty() ? candidate : std::string(stored);
}

Status save_sessions_and_notify(runtime::SessionRuntime& rt, const SessionTree& tree) {
    auto written = store::write_sessions_file(rt.config_dir(), tree);
    if (!written) return written.take_error();
    rt.send_event(events::SessionsChanged{});
    return {};
}

Status save_settings_and_notify(runtime::SessionRuntime& rt, const Settings& settings) {
    if (auto st = store::write_settings_file(rt.config_dir(), settings); !st) return st;
    rt.send_event(events::SettingsChanged{});
    return {};
}

namespace {

Result<std::string> settings_reply_after(runtime::SessionRuntime& rt, const Status& changed) {
    if (!changed) return changed.error();
    rt.send_event(events::SettingsChanged{});
    return json::to_compact(store::load_settings(rt.config_dir()));
}

}  // namespace

Result<std::string> save_settings_command(const CommandContext& ctx, const CommandArgs& a) {
    const AppStateView& state = ctx.state;
    auto& rt = *state.runtime;
    Settings incoming;
    if (const auto* v = a.value("settings")) (void)json::Codec<Settings>::read(*v, incoming);
    const Settings stored = store::load_settings(rt.config_dir());
    incoming.apiToken = pick_api_token(incoming.apiToken, stored.apiToken, a.opt_flag("regenerateToken").value_or(false));
    if (auto st = save_settings_and_notify(rt, incoming); !st) return st.error();

    std::string status;
    std::string note;
    if (DesktopHooks* d = state.desktop) {
        d->register_hotkeys(incoming.hotkeyEnabled);
        d->set_start_at_login(incoming.startAtLogin);
        if (auto tray = d->build_tray(incoming.minimizeToTray)) d->append_note(fmt::format("Tray: {}", *tray));
        status = d->start_local_api(incoming);
        note = d->startup_note();
    }
    if (!status.empty()) note += (note.empty() ? "" : " ") + status;
    return json_text_value(note);
}

Result<std::string> save_sessions_command(const CommandContext& ctx, const CommandArgs& a) {
    SessionTree tree;
    if (const auto* v = a.value("tree")) (void)json::Codec<SessionTree>::read(*v, tree);
    return null_reply(save_sessions_and_notify(*ctx.state.runtime, tree));
}

Result<std::string> forget_recent_command(const CommandContext& ctx, const CommandArgs& a) {
    auto& rt = *ctx.state.runtime;
    const auto index = a.integer("index");
    Status changed = store::remove_settings_list_entry(
        rt.config_dir(), index > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(index));
    return settings_reply_after(rt, changed);
}

Result<std::string> clear_recents_command(const CommandContext& ctx, const CommandArgs&) {
    auto& rt = *ctx.state.runtime;
    return settings_reply_after(rt, store::clear_recent_connections(rt.config_dir()));
}

}  // namespace qv::app
