// The compiled-in access data of the window shell: for each command group the
// commands it has, the members of its default set and the entries that do not
// follow from the naming rule; and the shell commands our pages are granted.
// The checks at the end make a typo or a slip in order a build error.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace qv::app::acl {

using sv = std::string_view;

// An entry whose identifier names no command of its own ("allow-ask" governs
// "message"; "allow-default-urls" carries the opener's URL scope).
struct ExtraEntry {
    sv identifier;
    std::span<const sv> allow;
    std::span<const sv> deny;
    std::span<const sv> scope_allow_urls;  // empty: both scope lists absent
};

struct GroupData {
    sv name;
    std::span<const sv> commands;     // snake case, ascending
    std::span<const sv> default_set;  // stored order (not sorted)
    std::span<const ExtraEntry> extra;
};

namespace data {

inline constexpr sv kAutostart[] = {"disable", "enable", "is_enabled"};
inline constexpr sv kAutostartDefault[] = {"allow-enable", "allow-disable", "allow-is-enabled"};

inline constexpr sv kClipboard[] = {"clear",       "read_image",   "read_text", "write_html",
                                    "write_image", "write_secret", "write_text"};

inline constexpr sv kCoreDefault[] = {"core:path:default",  "core:event:default",     "core:window:default",
                                      "core:webview:default", "core:app:default",     "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"};

// "toolkit_version" reports the version of the window toolkit; its name puts
// its key between "supports_multiple_windows" and "version".
inline constexpr sv kApp[] = {"app_hide",          "app_show",          "bundle_type",
                              "default_window_icon", "exit",            "fetch_data_store_identifiers",
                              "identifier",        "name",              "register_listener",
                              "remove_data_store", "remove_listener",   "set_app_theme",
                              "set_dock_visibility", "supports_multiple_windows", "toolkit_version",
                              "version"};
inline constexpr sv kAppDefault[] = {"allow-version",          "allow-name",
                                     "allow-toolkit-version",  "allow-identifier",
                                     "allow-bundle-type",      "allow-register-listener",
                                     "allow-remove-listener",  "allow-supports-multiple-windows"};

inline constexpr sv kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
inline constexpr sv kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

inline constexpr sv kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
inline constexpr sv kImageDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                       "allow-size"};

inline constexpr sv kMenu[] = {"append",          "create_default",
                               "get",             "insert",
                               "is_checked",      "is_enabled",
                               "items",           "new",
                               "popup",           "prepend",
                               "remove",          "remove_at",
                               "set_accelerator", "set_as_app_menu",
                               "set_as_help_menu_for_nsapp", "set_as_window_menu",
                               "set_as_windows_menu_for_nsapp", "set_checked",
                               "set_enabled",     "set_icon",
                               "set_text",        "text"};
inline constexpr sv kMenuDefault[] = {
    "allow-new",          "allow-append",         "allow-prepend",
    "allow-insert",       "allow-remove",         "allow-remove-at",
    "allow-items",        "allow-get",            "allow-popup",
    "allow-create-default", "allow-set-as-app-menu", "allow-set-as-window-menu",
    "allow-text",         "allow-set-text",       "allow-is-enabled",
    "allow-set-enabled",  "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp", "allow-is-checked", "allow-set-checked",
    "allow-set-icon"};

inline constexpr sv kPath[] = {"basename", "dirname", "extname", "is_absolute",
                               "join",     "normalize", "resolve", "resolve_directory"};
inline constexpr sv kPathDefault[] = {"allow-resolve-directory", "allow-resolve", "allow-normalize",
                                      "allow-join",    "allow-dirname", "allow-extname",
                                      "allow-basename", "allow-is-absolute"};

inline constexpr sv kResources[] = {"close"};
inline constexpr sv kResourcesDefault[] = {"allow-close"};

inline constexpr sv kTray[] = {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                               "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                               "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
inline constexpr sv kTrayDefault[] = {"allow-new",          "allow-get-by-id",
                                      "allow-remove-by-id", "allow-set-icon",
                                      "allow-set-menu",     "allow-set-tooltip",
                                      "allow-set-title",    "allow-set-visible",
                                      "allow-set-temp-dir-path", "allow-set-icon-as-template",
                                      "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"};

inline constexpr sv kWebview[] = {"clear_all_browsing_data", "create_webview", "create_webview_window",
                                  "get_all_webviews", "internal_toggle_devtools", "print", "reparent",
                                  "set_webview_auto_resize", "set_webview_background_color",
                                  "set_webview_focus", "set_webview_position", "set_webview_size",
                                  "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
                                  "webview_show", "webview_size"};
inline constexpr sv kWebviewDefault[] = {"allow-get-all-webviews", "allow-webview-position",
                                         "allow-webview-size", "allow-internal-toggle-devtools"};

inline constexpr sv kWindow[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor",
    "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "request_user_attention", "scale_factor", "scene_identifier",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
    "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
    "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
    "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
    "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme",
    "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
    "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"};
inline constexpr sv kWindowDefault[] = {
    "allow-get-all-windows", "allow-scale-factor",     "allow-inner-position",   "allow-outer-position",
    "allow-inner-size",      "allow-outer-size",       "allow-is-fullscreen",    "allow-is-minimized",
    "allow-is-maximized",    "allow-is-focused",       "allow-is-decorated",     "allow-is-resizable",
    "allow-is-maximizable",  "allow-is-minimizable",   "allow-is-closable",      "allow-is-visible",
    "allow-is-enabled",      "allow-title",            "allow-current-monitor",  "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
    "allow-is-always-on-top", "allow-activity-name",   "allow-scene-identifier",
    "allow-internal-toggle-maximize"};

inline constexpr sv kDialog[] = {"message", "open", "save"};
inline constexpr sv kDialogDefault[] = {"allow-message", "allow-save", "allow-open"};
inline constexpr sv kMessage[] = {"message"};
inline constexpr ExtraEntry kDialogExtra[] = {
    {"allow-ask", kMessage, {}, {}},
    {"allow-confirm", kMessage, {}, {}},
    {"deny-ask", {}, kMessage, {}},
    {"deny-confirm", {}, kMessage, {}},
};

inline constexpr sv kGlobalShortcut[] = {"is_registered", "register", "register_all", "unregister",
                                         "unregister_all"};

inline constexpr sv kOpener[] = {"open_path", "open_url", "reveal_item_in_dir"};
inline constexpr sv kOpenerDefault[] = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};
// Stored order, not sorted; each becomes {"url": text}.
inline constexpr sv kOpenerUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};
inline constexpr ExtraEntry kOpenerExtra[] = {{"allow-default-urls", {}, {}, kOpenerUrls}};

}  // namespace data

// The fifteen groups, in key order.
inline constexpr GroupData kGroups[] = {
    {"autostart", data::kAutostart, data::kAutostartDefault, {}},
    {"clipboard-manager", data::kClipboard, {}, {}},
    {"core", {}, data::kCoreDefault, {}},
    {"core:app", data::kApp, data::kAppDefault, {}},
    {"core:event", data::kEvent, data::kEventDefault, {}},
    {"core:image", data::kImage, data::kImageDefault, {}},
    {"core:menu", data::kMenu, data::kMenuDefault, {}},
    {"core:path", data::kPath, data::kPathDefault, {}},
    {"core:resources", data::kResources, data::kResourcesDefault, {}},
    {"core:tray", data::kTray, data::kTrayDefault, {}},
    {"core:webview", data::kWebview, data::kWebviewDefault, {}},
    {"core:window", data::kWindow, data::kWindowDefault, {}},
    {"dialog", data::kDialog, data::kDialogDefault, data::kDialogExtra},
    {"global-shortcut", data::kGlobalShortcut, {}, {}},
    {"opener", data::kOpener, data::kOpenerDefault, data::kOpenerExtra},
};

// The shell commands our pages may call, ascending byte order.
inline constexpr sv kGrantedKeys[] = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|toolkit_version",
    "plugin:app|version",
    "plugin:clipboard-manager|read_text", "plugin:clipboard-manager|write_text",
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|set_webview_zoom", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|close",
    "plugin:window|current_monitor", "plugin:window|cursor_position", "plugin:window|destroy",
    "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top", "plugin:window|is_closable",
    "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
    "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
    "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
    "plugin:window|is_visible", "plugin:window|minimize", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|set_decorations",
    "plugin:window|set_focus", "plugin:window|set_fullscreen", "plugin:window|set_title",
    "plugin:window|show", "plugin:window|theme", "plugin:window|title", "plugin:window|unminimize"};

// Keys that hold the same grant twice (it changes no decision).
inline constexpr sv kDoubleGrantKeys[] = {"plugin:window|is_fullscreen", "plugin:window|is_minimized",
                                          "plugin:window|is_visible"};

// Grants outside the gathered default sets: {group, allow entry}.
struct ExtraGrant {
    sv group;
    sv identifier;
};
inline constexpr ExtraGrant kExtraGrants[] = {
    {"clipboard-manager", "allow-read-text"}, {"clipboard-manager", "allow-write-text"},
    {"core:webview", "allow-set-webview-zoom"}, {"core:window", "allow-close"},
    {"core:window", "allow-destroy"},          {"core:window", "allow-minimize"},
    {"core:window", "allow-set-decorations"},  {"core:window", "allow-set-focus"},
    {"core:window", "allow-set-fullscreen"},   {"core:window", "allow-set-title"},
    {"core:window", "allow-show"},             {"core:window", "allow-unminimize"}};

// Groups whose default sets, expanded, are granted.
inline constexpr sv kGrantedDefaultSets[] = {"core", "dialog", "opener"};

inline constexpr sv kWindowPatterns[] = {"*", "main", "w*"};
inline constexpr sv kScopedGroup = "opener";

// --- compile-time checks ---------------------------------------------------

namespace check {

template <class Range>
constexpr bool strictly_ascending(const Range& r) {
    for (std::size_t i = 1; i < std::size(r); ++i)
        if (!(r[i - 1] < r[i])) return false;
    return true;
}

constexpr bool names_ascending() {
    for (std::size_t i = 1; i < std::size(kGroups); ++i)
        if (!(kGroups[i - 1].name < kGroups[i].name)) return false;
    return true;
}

constexpr std::size_t entry_count(const GroupData& g) { return 2 * g.commands.size() + g.extra.size(); }

constexpr std::size_t total_entries() {
    std::size_t n = 0;
    for (const auto& g : kGroups) n += entry_count(g);
    return n;
}

constexpr bool commands_ascending() {
    for (const auto& g : kGroups)
        for (std::size_t i = 1; i < g.commands.size(); ++i)
            if (!(g.commands[i - 1] < g.commands[i])) return false;
    return true;
}

// "allow-" + kebab(command) == id, without allocating.
constexpr bool is_allow_of(sv id, sv command) {
    constexpr sv prefix = "allow-";
    if (id.size() != prefix.size() + command.size() || id.substr(0, prefix.size()) != prefix) return false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        char c = command[i] == '_' ? '-' : command[i];
        if (id[prefix.size() + i] != c) return false;
    }
    return true;
}

// An index rather than a pointer: pointer tests are not constant
// expressions under the sanitizers' null checks.
inline constexpr std::size_t kNoGroup = std::size(kGroups);
constexpr std::size_t find_group(sv name) {
    for (std::size_t i = 0; i < std::size(kGroups); ++i)
        if (kGroups[i].name == name) return i;
    return kNoGroup;
}

constexpr bool has_allow_entry(const GroupData& g, sv id) {
    for (auto c : g.commands)
        if (is_allow_of(id, c)) return true;
    for (const auto& e : g.extra)
        if (e.identifier == id && id.starts_with("allow-")) return true;
    return false;
}

// Every member of a default set names an allow entry of its own group, or
// (in "core") the default set of an existing group.
constexpr bool default_members_exist() {
    for (const auto& g : kGroups) {
        for (auto m : g.default_set) {
            if (auto colon = m.rfind(':'); colon != sv::npos) {
                if (m.substr(colon + 1) != "default" || find_group(m.substr(0, colon)) == kNoGroup) return false;
            } else if (!has_allow_entry(g, m)) {
                return false;
            }
        }
    }
    return true;
}

constexpr bool extra_grants_exist() {
    for (const auto& e : kExtraGrants) {
        const std::size_t g = find_group(e.group);
        if (g == kNoGroup || !has_allow_entry(kGroups[g], e.identifier)) return false;
    }
    return true;
}

constexpr bool double_keys_granted() {
    for (auto k : kDoubleGrantKeys)
        if (std::find(std::begin(kGrantedKeys), std::end(kGrantedKeys), k) == std::end(kGrantedKeys))
            return false;
    return true;
}

}  // namespace check

static_assert(std::size(kGroups) == 15);
static_assert(check::names_ascending(), "groups are listed in key order");
static_assert(check::commands_ascending(), "each group lists its commands in ascending order");
static_assert(check::total_entries() == 377);
static_assert(check::entry_count(kGroups[0]) == 6 && kGroups[0].default_set.size() == 3);
static_assert(check::entry_count(kGroups[1]) == 14 && kGroups[1].default_set.empty());
static_assert(check::entry_count(kGroups[2]) == 0 && kGroups[2].default_set.size() == 9);
static_assert(check::entry_count(kGroups[3]) == 32 && kGroups[3].default_set.size() == 8);
static_assert(check::entry_count(kGroups[4]) == 8 && kGroups[4].default_set.size() == 4);
static_assert(check::entry_count(kGroups[5]) == 10 && kGroups[5].default_set.size() == 5);
static_assert(check::entry_count(kGroups[6]) == 44 && kGroups[6].default_set.size() == 22);
static_assert(check::entry_count(kGroups[7]) == 16 && kGroups[7].default_set.size() == 8);
static_assert(check::entry_count(kGroups[8]) == 2 && kGroups[8].default_set.size() == 1);
static_assert(check::entry_count(kGroups[9]) == 24 && kGroups[9].default_set.size() == 12);
static_assert(check::entry_count(kGroups[10]) == 36 && kGroups[10].default_set.size() == 4);
static_assert(check::entry_count(kGroups[11]) == 158 && kGroups[11].default_set.size() == 28);
static_assert(check::entry_count(kGroups[12]) == 10 && kGroups[12].default_set.size() == 3);
static_assert(check::entry_count(kGroups[13]) == 10 && kGroups[13].default_set.empty());
static_assert(check::entry_count(kGroups[14]) == 7 && kGroups[14].default_set.size() == 3);
static_assert(check::default_members_exist(), "a default set names a missing entry");
static_assert(check::extra_grants_exist(), "an extra grant names a missing entry");
static_assert(std::size(kGrantedKeys) == 109);
static_assert(check::strictly_ascending(kGrantedKeys), "granted keys are stored in byte order, once each");
static_assert(check::double_keys_granted());
static_assert(std::size(kGrantedKeys) + std::size(kDoubleGrantKeys) == 112);

}  // namespace qv::app::acl
