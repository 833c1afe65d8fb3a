// Which addresses a window shows, which go to the browser, the download
// links the page may open, and what the program's scheme serves.
#include <gtest/gtest.h>

#include "shell/navigation.hpp"
#include "shell/page_assets.hpp"

namespace qv::shell {
namespace {

TEST(Navigation, OnlyTheProgramsOwnOriginNavigates) {
    struct Case {
        const char* url;
        Navigation release;
        Navigation dev;
    };
    constexpr auto A = Navigation::Allow, R = Navigation::Refuse, B = Navigation::OpenInBrowser;
    const Case cases[] = {
        {"index.html", A, A},
        {"quivenly://localhost", A, A},
        {"  quivenly://localhost/settings?x#y  ", A, A},
        {"QUIVENLY://LOCALHOST/", A, A},
        {"quivenly://localhost:1420/", R, R},
        {"quivenly://localhost.evil.example/", R, R},
        {"quivenly://other/", R, R},
        {"http://127.0.0.1:1420/", B, A},
        {"http://127.0.0.1:1420", B, A},
        {"http://127.0.0.1:1421/", B, B},       // another loopback port
        {"https://localhost:1420/", B, B},
        {"http://user@127.0.0.1/", B, B},
        {"https://localhost.example.com/", B, B},
        {"http://quivenly.localhost.example/", B, B},
        {"https://www.wireshark.org/download.html", B, B},
        {"about:blank", R, R},
        {"ABOUT:BLANK", R, R},
        {"file:///etc/passwd", R, R},
        {"data:text/html,<script>1</script>", R, R},
        {"blob:quivenly://localhost/1234", R, R},
        {"mailto:noc@example.net", R, R},
        {"javascript:alert(1)", R, R},
        {"", R, R},
        {"abc", R, R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(guard_navigation(c.url, false), c.release) << c.url;
        EXPECT_EQ(guard_navigation(c.url, true), c.dev) << c.url << " (development build)";
    }
}

TEST(Navigation, PageCallsOnlyFromACommittedPageOfOurs) {
    EXPECT_TRUE(is_local_origin("quivenly://localhost/"));
    EXPECT_TRUE(is_local_origin("quivenly://localhost/w?x"));
    EXPECT_FALSE(is_local_origin("quivenly://localhostx/"));
    EXPECT_FALSE(is_local_origin("http://127.0.0.1:1420/"));
    EXPECT_TRUE(is_local_origin("http://127.0.0.1:1420/", true));
    EXPECT_FALSE(is_local_origin("http://127.0.0.1:14200/", true));
    EXPECT_FALSE(is_local_origin(""));
    EXPECT_EQ(origin_of("quivenly://localhost/index.html"), "quivenly://localhost");
    EXPECT_EQ(origin_of("https://example.net:8443/x?y"), "https://example.net:8443");
}

TEST(Links, OnlyOfficialDownloadPages) {
    for (const char* ok : {"https://npcap.com/", "https://www.npcap.com/#download", "https://wireshark.org",
                           "https://www.wireshark.org/download.html?os=linux"})
        EXPECT_TRUE(is_official_link(ok)) << ok;
    for (const char* bad : {"http://www.wireshark.org/", "https://www.wireshark.org.evil.example/",
                            "https://evil.example/?www.wireshark.org", "https://npcap.com@evil.example/",
                            "https://npcap.com/ x", "https://npcap.com/\"x", "https://npcap.com/'x",
                            "https://npcap.com/\x01", "https://npcap.com/\tx", " https://npcap.com/",
                            "HTTPS://npcap.com/", "https://NPCAP.com/", ""})
        EXPECT_FALSE(is_official_link(bad)) << bad;
}

TEST(PageAssets, RequestPathsToKeys) {
    struct Case {
        const char* path;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"/", "index.html"},
        {"", "index.html"},
        {"/?x=1", "index.html"},
        {"/index.html#top", "index.html"},
        {"/assets/app-1a2b.js", "assets/app-1a2b.js"},
        {"/assets/a%20b.css", "assets/a b.css"},
        {"/../index.html", std::nullopt},
        {"/x/%2E%2E%2Findex.html", std::nullopt},
        {"/x/%2e%2e/index.html", std::nullopt},
        {"/./index.html", std::nullopt},
        {"//index.html", std::nullopt},
        {"/assets/", std::nullopt},
        {"/a%5c..%5cindex.html", std::nullopt},
        {"/a%00.js", std::nullopt},
        {"/a%2", std::nullopt},
        {"/a%zz", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_key(c.path), c.key) << c.path;
}

TEST(PageAssets, TypesByExtension) {
    EXPECT_EQ(mime_for("index.html"), "text/html");
    EXPECT_EQ(mime_for("assets/app.js"), "text/javascript");
    EXPECT_EQ(mime_for("assets/app.css"), "text/css");
    EXPECT_EQ(mime_for("icon.svg"), "image/svg+xml");
    EXPECT_EQ(mime_for("f.woff2"), "font/woff2");
    EXPECT_EQ(mime_for("m.wasm"), "application/wasm");
    EXPECT_EQ(mime_for("data.json"), "application/json");
    EXPECT_EQ(mime_for("js"), "application/octet-stream");
    EXPECT_EQ(mime_for("README"), "application/octet-stream");
}

}  // namespace
}  // namespace qv::shell
