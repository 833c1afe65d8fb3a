// The logic of the shell command groups over the toolkit operations.
#include "bridge/shell_groups.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "bridge/command_handler.hpp"
#include "records/brand.hpp"

namespace qv::app {

namespace {

using sv = std::string_view;

constexpr std::pair<sv, WindowAction> kActions[] = {
    {"show", WindowAction::Show},
    {"close", WindowAction::Close},
    {"destroy", WindowAction::Destroy},
    {"minimize", WindowAction::Minimize},
    {"unminimize", WindowAction::Unminimize},
    {"set_focus", WindowAction::SetFocus},
    {"internal_toggle_maximize", WindowAction::ToggleMaximize},
};

constexpr std::pair<sv, WindowFlag> kFlags[] = {
    {"is_fullscreen", WindowFlag::Fullscreen},   {"is_minimized", WindowFlag::Minimized},
    {"is_maximized", WindowFlag::Maximized},     {"is_visible", WindowFlag::Visible},
    {"is_focused", WindowFlag::Focused},         {"is_decorated", WindowFlag::Decorated},
    {"is_resizable", WindowFlag::Resizable},     {"is_maximizable", WindowFlag::Maximizable},
    {"is_minimizable", WindowFlag::Minimizable}, {"is_closable", WindowFlag::Closable},
    {"is_enabled", WindowFlag::Enabled},         {"is_always_on_top", WindowFlag::AlwaysOnTop},
};

constexpr sv kWindowOthers[] = {"set_fullscreen", "set_decorations", "set_title", "title",
                                "inner_size",     "outer_size",      "inner_position", "outer_position",
                                "scale_factor",   "theme",           "get_all_windows"};

template <class Table>
auto lookup(const Table& table, sv name) -> decltype(&table[0].second) {
    for (const auto& [k, v] : table)
        if (k == name) return &v;
    return nullptr;
}

bool contains(std::span<const sv> names, sv name) { return std::find(names.begin(), names.end(), name) != names.end(); }

constexpr sv kDialogCommands[] = {"message", "open", "save"};
constexpr sv kOpenerCommands[] = {"open_url", "reveal_item_in_dir"};
constexpr sv kClipboardCommands[] = {"read_text", "write_text"};
constexpr sv kAppCommands[] = {"name", "version", "identifier", "toolkit_version", "supports_multiple_windows"};

const json::Value* member(const json::Value& args, sv key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(std::string(key));
    if (it == args.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string text_member(const json::Value& args, sv key, std::string fallback = {}) {
    const auto* v = member(args, key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

Result<bool> bool_member(const json::Value& args, sv key, sv command) {
    const auto* v = member(args, key);
    if (!v || !v->is_boolean())
        return make_error(invalid_args_text(key, command, v ? fmt::format("invalid type: {}, expected a boolean", json::describe(*v))
                                                            : fmt::format("missing field `{}`", key)));
    return v->get<bool>();
}

Result<std::string> string_member(const json::Value& args, sv key, sv command) {
    const auto* v = member(args, key);
    if (!v || !v->is_string())
        return make_error(invalid_args_text(key, command, v ? fmt::format("invalid type: {}, expected a string", json::describe(*v))
                                                            : fmt::format("missing field `{}`", key)));
    return v->get<std::string>();
}

std::string json_quote(sv s) {
    json::Writer w;
    w.string(s);
    return w.take();
}

Result<std::string> null_or(const Status& st) {
    if (!st) return st.error();
    return std::string("null");
}

}  // namespace

bool shell_group_handles(std::string_view group, std::string_view command) {
    if (group == "window")
        return lookup(kActions, command) || lookup(kFlags, command) || contains(kWindowOthers, command);
    if (group == "webview") return command == "set_webview_zoom";
    if (group == "clipboard-manager") return contains(kClipboardCommands, command);
    if (group == "dialog") return contains(kDialogCommands, command);
    if (group == "opener") return contains(kOpenerCommands, command);
    if (group == "app") return contains(kAppCommands, command);
    return false;
}

Status check_url_scope(const ScopeValues* scope, std::string_view url) {
    auto refused = [&] {
        return make_error(fmt::format("Quivenly opens only http, https, mailto and tel links; {} was not opened.", url));
    };
    if (!scope || !scope->allow) return refused();
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return refused();
    auto any_match = [&](const std::optional<std::vector<json::Value>>& list) {
        if (!list) return false;
        for (const auto& v : *list) {
            const auto* u = member(v, "url");
            if (u && u->is_string() && glob_matches(u->get_ref<const std::string&>(), url)) return true;
        }
        return false;
    };
    if (any_match(scope->deny) || !any_match(scope->allow)) return refused();
    return {};
}

Result<std::string> ShellGroups::window(const PageCaller& caller, std::string_view command, const json::Value& args) {
    const std::string label = text_member(args, "label", caller.window);
    if (const auto* action = lookup(kActions, command)) return null_or(ops_.window_action(label, *action));
    if (const auto* flag = lookup(kFlags, command)) {
        auto on = ops_.window_flag(label, *flag);
        if (!on) return on.error();
        return std::string(*on ? "true" : "false");
    }
    if (command == "set_fullscreen" || command == "set_decorations") {
        auto on = bool_member(args, "value", command);
        if (!on) return on.error();
        return null_or(ops_.set_window_flag(label, command == "set_fullscreen" ? WindowFlag::Fullscreen : WindowFlag::Decorated, *on));
    }
    if (command == "set_title") {
        auto title = string_member(args, "value", command);
        if (!title) return title.error();
        return null_or(ops_.set_window_title(label, *title));
    }
    if (command == "title") {
        auto t = ops_.window_title(label);
        if (!t) return t.error();
        return json_quote(*t);
    }
    if (command == "inner_size" || command == "outer_size" || command == "inner_position" || command == "outer_position") {
        auto r = ops_.window_rect(label, command.starts_with("inner"));
        if (!r) return r.error();
        if (command.ends_with("size")) return fmt::format("{{\"width\":{},\"height\":{}}}", r->width, r->height);
        return fmt::format("{{\"x\":{},\"y\":{}}}", r->x, r->y);
    }
    if (command == "scale_factor") {
        auto f = ops_.scale_factor(label);
        if (!f) return f.error();
        return json::format_f64(*f);
    }
    if (command == "theme") {
        auto t = ops_.window_theme(label);
        return t ? json_quote(*t) : std::string("null");
    }
    // get_all_windows
    json::Writer w;
    w.begin_array();
    for (const auto& l : ops_.window_labels()) w.string(l);
    w.end_array();
    return w.take();
}

void ShellGroups::dialog(const PageCaller& caller, std::string_view command, const json::Value& args, PageReplyFn reply) {
    DialogRequest req;
    req.window = caller.window;
    if (command == "message") {
        auto message = string_member(args, "message", command);
        if (!message) return reply(PageReply{false, message.error().message});
        req.kind = DialogRequest::Kind::Message;
        req.message = *message;
        req.title = text_member(args, "title");
        req.message_kind = text_member(args, "kind", "info");
        req.ok_label = text_member(args, "okLabel");
        req.cancel_label = text_member(args, "cancelLabel");
    } else {
        const json::Value* opts = member(args, "options");
        const json::Value& o = opts ? *opts : args;
        req.kind = command == "open" ? DialogRequest::Kind::Open : DialogRequest::Kind::Save;
        req.title = text_member(o, "title");
        req.default_path = text_member(o, "defaultPath");
        if (const auto* m = member(o, "multiple"); m && m->is_boolean()) req.multiple = m->get<bool>();
        if (const auto* d = member(o, "directory"); d && d->is_boolean()) req.directory = d->get<bool>();
        if (const auto* f = member(o, "filters"); f && f->is_array()) {
            for (const auto& e : *f) {
                FileFilter ff;
                ff.name = text_member(e, "name");
                if (const auto* x = member(e, "extensions"); x && x->is_array())
                    for (const auto& ext : *x)
                        if (ext.is_string()) ff.extensions.push_back(ext.get<std::string>());
                req.filters.push_back(std::move(ff));
            }
        }
    }
    const auto kind = req.kind;
    const bool multiple = req.multiple;
    ops_.show_dialog(std::move(req), [kind, multiple, reply = std::move(reply)](Result<DialogAnswer> a) {
        if (!a) return reply(PageReply{false, a.error().message});
        if (kind == DialogRequest::Kind::Message) return reply(PageReply{true, a->confirmed ? "true" : "false"});
        if (a->paths.empty()) return reply(PageReply{true, "null"});
        if (!multiple) return reply(PageReply{true, json_quote(a->paths.front())});
        json::Writer w;
        w.begin_array();
        for (const auto& p : a->paths) w.string(p);
        w.end_array();
        reply(PageReply{true, w.take()});
    });
}

void ShellGroups::handle(const PageCaller& caller, std::string_view group, std::string_view command,
                         const json::Value& args, PageReplyFn reply) {
    auto answer = [&](Result<std::string> r) {
        if (r) reply(PageReply{true, std::move(*r)});
        else reply(PageReply{false, r.error().message});
    };
    if (group == "window") return answer(window(caller, command, args));
    if (group == "dialog") return dialog(caller, command, args, std::move(reply));
    if (group == "webview") {
        const auto* v = member(args, "value");
        if (!v || !v->is_number() || !(v->get<double>() > 0))
            return answer(make_error(invalid_args_text("value", command, v ? fmt::format("invalid value: {}, expected a zoom factor above 0", json::describe(*v))
                                                                             : "missing field `value`")));
        return answer(null_or(ops_.set_webview_zoom(text_member(args, "label", caller.webview), v->get<double>())));
    }
    if (group == "clipboard-manager") {
        // {"selection":"primary"} reads or writes the primary selection.
        const bool primary = text_member(args, "selection") == "primary";
        if (command == "read_text") {
            auto t = primary ? ops_.primary_read_text() : ops_.clipboard_read_text();
            if (!t) return answer(t.error());
            return answer(json_quote(*t));
        }
        auto text = string_member(args, "text", command);
        if (!text) return answer(text.error());
        return answer(null_or(primary ? ops_.primary_write_text(*text) : ops_.clipboard_write_text(*text)));
    }
    if (group == "opener") {
        if (command == "open_url") {
            auto url = string_member(args, "url", command);
            if (!url) return answer(url.error());
            if (auto st = check_url_scope(authority_.scope_for_group("opener"), *url); !st) return answer(st.error());
            return answer(null_or(ops_.launch_uri(*url)));
        }
        std::vector<std::string> paths;
        if (const auto* p = member(args, "paths"); p && p->is_array()) {
            for (const auto& e : *p)
                if (e.is_string()) paths.push_back(e.get<std::string>());
        } else if (auto path = string_member(args, "path", command)) {
            paths.push_back(*path);
        } else {
            return answer(path.error());
        }
        for (const auto& p : paths)
            if (auto st = ops_.reveal_item(p); !st) return answer(st.error());
        return answer(std::string("null"));
    }
    // app
    const Brand& brand = load_brand();
    if (command == "name") return answer(json_quote(brand.displayName));
    if (command == "version") return answer(json_quote(kProductVersion));
    if (command == "identifier") return answer(json_quote(brand.bundleId));
    if (command == "toolkit_version") return answer(json_quote(ops_.toolkit_version()));
    return answer(std::string("true"));  // supports_multiple_windows
}

}  // namespace qv::app
