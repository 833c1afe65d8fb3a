// The shell's configuration as built into the program: identity, the main
// window's settings, the page's security settings, where the page comes
// from, and the packaging settings. Fixed at build time and read-only once
// made.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace qv::appcfg {

// An absolute URL as the shell needs it: scheme, host, port, path.
struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;    // lower case
    std::optional<std::uint16_t> port;
    std::string path;  // starts with "/"
    std::string query;     // without "?"; empty when none
    std::string fragment;  // without "#"; empty when none

    // "scheme://host[:port]"
    std::string origin() const;
    // The whole URL again.
    std::string text() const;
    bool operator==(const ParsedUrl&) const = default;
};

// Parses "scheme://host[:port][/path][?query][#fragment]". No user
// information, no relative forms.
Result<ParsedUrl> parse_url(std::string_view text);

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // empty: none
    std::string build;  // empty: none
    bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]", numbers without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };

// One window as the shell creates it. Keys the shell does not act on on
// this system are kept so the record stays whole.
struct WindowSettings {
    std::string label;
    bool create = true;
    std::string url;  // an application path such as "index.html"
    std::optional<std::string> userAgent;
    bool dragDropEnabled = true;
    bool center = false;
    std::optional<double> x, y;
    double width = 800.0;
    double height = 600.0;
    std::optional<double> minWidth, minHeight, maxWidth, maxHeight;
    std::optional<bool> preventOverflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool alwaysOnBottom = false;
    bool alwaysOnTop = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool skipTaskbar = false;
    std::optional<std::string> windowClassname;
    bool noRedirectionBitmap = false;
    std::optional<std::string> theme;
    TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
    std::optional<std::pair<double, double>> trafficLightPosition;
    bool hiddenTitle = false;
    bool acceptFirstMouse = false;
    std::optional<std::string> tabbingIdentifier;
    std::optional<std::string> additionalBrowserArgs;
    bool shadow = true;
    std::optional<std::string> windowEffects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<std::string> proxyUrl;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool useHttpsScheme = false;
    std::optional<bool> devtools;
    std::optional<Rgba> backgroundColor;
    std::optional<std::string> backgroundThrottling;
    bool javascriptDisabled = false;
    bool allowLinkPreview = true;
    bool disableInputAccessoryView = false;
    std::optional<std::string> dataDirectory;
    std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
    ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
    bool limitNavigationsToAppBoundDomains = false;
    std::optional<std::string> activityName;
    std::optional<std::string> createdByActivityName;
    std::optional<std::string> requestedBySceneIdentifier;
    bool generalAutofillEnabled = true;
};

struct AppSection {
    std::vector<WindowSettings> windows;
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    bool dangerous_disable_csp_modification = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    std::string pattern = "brownfield";
    std::vector<std::string> capabilities;
    std::optional<std::map<std::string, std::string>> headers;
    std::optional<std::string> tray_icon;
    // Cache, config, data, local data and log folder overrides.
    std::optional<std::string> cache_dir, config_dir, data_dir, local_data_dir, log_dir;
    bool with_global_script = false;
    bool macos_private_api = false;
    bool windows_extra = false;
};

struct BuildSection {
    std::optional<ParsedUrl> dev_url;
    std::string frontend_dist;
    std::optional<std::string> runner, before_dev, before_build, before_bundle;
    std::optional<std::vector<std::string>> features;
    std::vector<std::string> watched_folders;
};

struct BundleSection {
    bool active = false;
    std::string targets = "all";
    std::vector<std::string> icons;
    std::optional<std::string> publisher, homepage, copyright, category, short_description, long_description;
    std::string webview_install = "downloadBootstrapper silent";
    bool allow_downgrades = true;
};

struct BuiltInConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> schema;
    AppSection app;
    BuildSection build;
    BundleSection bundle;
    std::map<std::string, json::Value> plugins;
};

// The values of this build.
inline constexpr std::string_view kProductName = "Quivenly";
inline constexpr std::string_view kVersionText = "1.4.3";
inline constexpr std::string_view kIdentifier = "com.quivenly.terminal";
inline constexpr std::string_view kWindowTitle = "Quivenly\u2122 1.4.3";
inline constexpr std::string_view kPageCsp = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";
inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:1420/";
inline constexpr Rgba kBackground{28, 30, 34, 255};

// The main window's settings.
WindowSettings main_window_settings();

}  // namespace qv::appcfg
