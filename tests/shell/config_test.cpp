// The built-in configuration, the packed page and the start-up record.
#include <pthread.h>

#include <gtest/gtest.h>

#include "config/generated_context.hpp"

namespace qv::appcfg {
namespace {

TEST(BuiltInConfig, MainWindowAndPolicyAreTheFixedValues) {
    auto ctx = create_generated_context(AssetStore{});
    ASSERT_TRUE(ctx.ok());
    const auto& cfg = ctx->config;
    ASSERT_EQ(cfg.app.windows.size(), 1u);
    const auto& w = cfg.app.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Quivenly\u2122 1.4.3");
    EXPECT_EQ(w.title.size(), 17u);
    EXPECT_EQ(w.width, 1280.0);
    EXPECT_EQ(w.height, 820.0);
    EXPECT_EQ(w.minWidth, 780.0);
    EXPECT_EQ(w.minHeight, 520.0);
    EXPECT_FALSE(w.maxWidth.has_value());
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.create && w.decorations && w.shadow && w.resizable);
    EXPECT_EQ(w.backgroundColor, (Rgba{28, 30, 34, 255}));
    EXPECT_FALSE(w.devtools.has_value());
    ASSERT_TRUE(cfg.app.csp);
    EXPECT_EQ(*cfg.app.csp, "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'");
    EXPECT_EQ(cfg.app.csp->size(), 74u);
    EXPECT_FALSE(cfg.app.tray_icon || cfg.app.headers);
    EXPECT_TRUE(cfg.plugins.empty());
    ASSERT_TRUE(cfg.build.dev_url);
    EXPECT_EQ(cfg.build.dev_url->scheme, "http");
    EXPECT_EQ(cfg.build.dev_url->host, "127.0.0.1");
    EXPECT_EQ(cfg.build.dev_url->port, std::optional<std::uint16_t>(1420));
    EXPECT_EQ(cfg.build.dev_url->path, "/");
    EXPECT_EQ(cfg.build.dev_url->text(), "http://127.0.0.1:1420/");
    EXPECT_EQ(cfg.bundle.icons.front(), "icons/32x32.png");
    EXPECT_NE(cfg.identifier.find("quivenly"), std::string::npos);
}

TEST(GeneratedContext, IdentityIconAndAbsentMembers) {
    std::vector<std::string> warnings;
    ContextInputs in;
    in.icon_size = 0;  // a desktop that reports no icon size gets 32
    in.warn = [&](std::string_view w) { warnings.emplace_back(w); };
    auto ctx = create_generated_context(AssetStore{}, in);
    ASSERT_TRUE(ctx.ok());
    EXPECT_EQ(ctx->package.name, "Quivenly");
    EXPECT_EQ(ctx->package.version, *parse_semver("1.4.3"));
    EXPECT_TRUE(ctx->package.version.pre.empty());
    EXPECT_EQ(ctx->package.description, "Quivenly terminal client for network engineers");
    ASSERT_TRUE(ctx->default_window_icon);
    EXPECT_EQ(ctx->default_window_icon->width, 32u);
    EXPECT_EQ(ctx->default_window_icon->rgba.size(), 32u * 32u * 4u);
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(ctx->app_icon || ctx->tray_icon || ctx->global_scripts);
    ASSERT_TRUE(ctx->config_parent);
    EXPECT_EQ(ctx->config_parent->front(), '/');
    EXPECT_EQ(ctx->assets->size(), 0u);
    EXPECT_FALSE(ctx->assets->get("index.html"));
    EXPECT_TRUE(ctx->assets->global_hashes().empty());
}

TEST(GeneratedContext, MissingIconWarnsOnceAndTheRestIsWhole) {
    std::vector<std::string> warnings;
    ContextInputs in;
    in.icon = [](std::uint32_t) -> Result<RgbaImage> { return make_error("no icon group"); };
    in.warn = [&](std::string_view w) { warnings.emplace_back(w); };
    auto ctx = create_generated_context(AssetStore{}, in);
    ASSERT_TRUE(ctx.ok());
    EXPECT_FALSE(ctx->default_window_icon);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "failed to load the default window icon from the application icon resource: no icon group");
    EXPECT_EQ(ctx->config.app.windows.size(), 1u);
}

TEST(GeneratedContext, RunsOnItsOwnThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    const auto caller = pthread_self();
    ContextInputs in;
    in.icon = [&](std::uint32_t) -> Result<RgbaImage> {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(caller, pthread_self());
        return RgbaImage{};
    };
    auto ctx = create_generated_context_on_thread(AssetStore{}, in);
    ASSERT_TRUE(ctx.ok());
    EXPECT_TRUE(other_thread);
    EXPECT_EQ(stack, 8388608u);
}

TEST(AssetStore, PackedBytesComeBackWholeAndOnlyByExactKey) {
    const std::string page = "<!doctype html><p>" + std::string(5000, 'x') + "</p>";
    const std::string packed = brotli_compress(page);
    ASSERT_FALSE(packed.empty());
    EXPECT_LT(packed.size(), page.size());
    const PackedFile files[] = {{"index.html", reinterpret_cast<const unsigned char*>(packed.data()), packed.size()}};
    AssetStore store(files);
    EXPECT_EQ(store.get("index.html"), page);
    EXPECT_EQ(store.get("index.html"), page);  // fresh bytes each time
    for (const char* miss : {"/index.html", "INDEX.html", "./index.html", "index.html/", ""}) EXPECT_FALSE(store.get(miss)) << miss;
    const PackedFile broken[] = {{"bad.js", reinterpret_cast<const unsigned char*>("\x01\x02"), 2}};
    EXPECT_FALSE(AssetStore(broken).get("bad.js"));
}

TEST(AssetStore, TheBuiltInPageHasItsIndex) {
    const AssetStore page = built_in_assets();
    const auto index = page.get("index.html");
    ASSERT_TRUE(index);
    EXPECT_NE(index->find("<html"), std::string::npos);
    EXPECT_TRUE(built_in_icons().contains("32x32.png"));
}

TEST(Parsers, UrlsAndVersions) {
    EXPECT_FALSE(parse_url("index.html").ok());
    EXPECT_FALSE(parse_url("http://u@127.0.0.1/").ok());
    EXPECT_FALSE(parse_url("http://127.0.0.1:99999/").ok());
    auto u = parse_url("HTTP://LocalHost:8080/a/b?x=1#f");
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->origin(), "http://localhost:8080");
    EXPECT_EQ(u->text(), "http://localhost:8080/a/b?x=1#f");
    auto v = parse_semver("2.0.1-rc.1+build5");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->pre, "rc.1");
    EXPECT_EQ(v->build, "build5");
    for (const char* bad : {"1.4", "01.4.3", "1.4.x", "1.4.3-", ""}) EXPECT_FALSE(parse_semver(bad).ok()) << bad;
}

}  // namespace
}  // namespace qv::appcfg
