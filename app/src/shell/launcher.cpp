// Starting desktop helpers without a shell in between.
#include "shell/launcher.hpp"

#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <gio/gio.h>

#include "shell/navigation.hpp"
#include "platform/child_process.hpp"

namespace qv::shell {

std::optional<std::string> spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::string("nothing to start");
    platform::ChildOptions options;
    options.out = options.err = platform::ChildStream::Inherit;
    options.search_path = true;
    const platform::StartedChild child = platform::start_child(argv[0], argv, options);
    if (!child.started()) return std::string(std::strerror(child.spawn_error));
    platform::reap_in_background(child.pid);
    return std::nullopt;
}

std::optional<std::string> open_link(const std::string& url) {
    if (!is_official_link(url)) return std::string(kNotOfficial);
    if (auto err = spawn_detached({"xdg-open", url})) return fmt::format(fmt::runtime(kCouldNotOpenLink), *err);
    return std::nullopt;
}

void open_in_browser(const std::string& url) {
    const auto scheme = url.substr(0, url.find(':'));
    if (scheme != "http" && scheme != "https") return;
    (void)spawn_detached({"xdg-open", url});
}

namespace {

// ShowItems of the desktop's file manager; false when there is none.
bool show_item_over_dbus(const std::filesystem::path& file) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (bus == nullptr) {
        if (err) g_error_free(err);
        return false;
    }
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri == nullptr) {
        g_object_unref(bus);
        return false;
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    g_free(uri);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
    g_object_unref(bus);
    if (reply == nullptr) {
        if (err) g_error_free(err);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

std::optional<std::string> open_in_explorer(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec || path.empty()) return fmt::format("{} is not a path that can be shown.", path);
    const auto st = std::filesystem::status(p, ec);
    if (ec || !std::filesystem::exists(st)) return fmt::format("{} does not exist.", p.string());
    if (std::filesystem::is_directory(st)) return spawn_detached({"xdg-open", p.string()});
    if (show_item_over_dbus(p)) return std::nullopt;
    return spawn_detached({"xdg-open", p.parent_path().string()});
}

}  // namespace qv::shell
