// The one record the window shell starts from: the built-in configuration,
// the package identity, the page's files, the default window icon and the
// page-call authority, assembled once per run on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_store.hpp"
#include "config/builtin_config.hpp"

namespace qv::appcfg {

// Pixels in RGBA order, four bytes each, row by row from the top.
struct RgbaImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct PackageIdentity {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

// Decodes the default window icon at `size` x `size` pixels; an error text
// when it cannot.
using IconLoader = std::function<Result<RgbaImage>(std::uint32_t size)>;

// Builds the page-call authority from the permission tables; it belongs to
// the code that answers page calls and is handed in by the program. Without
// it the context carries none.
using AccessAuthorityBuilder = std::function<std::shared_ptr<const void>()>;

struct GeneratedContext {
    BuiltInConfig config;
    PackageIdentity package;
    std::optional<std::string> config_parent;
    std::optional<std::vector<std::uint8_t>> app_icon;
    std::optional<RgbaImage> default_window_icon;
    std::optional<RgbaImage> tray_icon;
    std::shared_ptr<const void> access_authority;
    std::shared_ptr<const AssetStore> assets;
    std::optional<std::vector<std::string>> global_scripts;
};

struct ContextInputs {
    IconLoader icon;                 // empty: the built-in PNG decoder
    std::uint32_t icon_size = 32;    // the desktop's large-icon size; below 1 means 32
    AccessAuthorityBuilder access;   // empty: no authority yet
    std::function<void(std::string_view)> warn;  // empty: standard error
};

// The warning logged when the icon cannot be loaded.
inline constexpr std::string_view kIconWarning =
    "failed to load the default window icon from the application icon resource: {}";

// Builds the context. Fails only when a fixed text does not parse, with
// "called `Result::unwrap()` on an `Err` value: " and the parser's error.
Result<GeneratedContext> create_generated_context(AssetStore assets, const ContextInputs& inputs = {});

inline constexpr std::string_view kThreadRefused = "unable to create thread with 8MiB stack";

// The same on a thread of its own with an 8 MiB stack, waited for. Fails
// with kThreadRefused when the thread cannot be made.
Result<GeneratedContext> create_generated_context_on_thread(AssetStore assets, const ContextInputs& inputs = {});

// Starts `fn` on a thread with `stack_bytes` of stack and waits for it;
// false when the thread could not be created.
bool run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& fn);

// Decodes a PNG into RGBA scaled to size x size (gdk-pixbuf; no display).
Result<RgbaImage> decode_png_rgba(std::string_view png, std::uint32_t size);

}  // namespace qv::appcfg
