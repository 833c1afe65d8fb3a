#include "platform/dirs.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/process_env.hpp"

namespace qv::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

const FolderNames kNames{"quivenly", "Quivenly", "Logs"};

TEST(Dirs, ConfigFolder) {
    TempDir home;
    struct Case {
        const char* name;
        std::optional<std::string> config_env, xdg;
        fs::path expected;
    };
    const Case cases[] = {
        {"env wins", std::string("/srv/qv"), std::string("/x"), "/srv/qv"},
        {"empty env is still the env", std::string(""), std::string("/x"), ""},
        {"xdg config home", std::nullopt, std::string("/x"), "/x/quivenly"},
        {"relative xdg ignored", std::nullopt, std::string("rel"), home.path() / ".config/quivenly"},
        {"empty xdg ignored", std::nullopt, std::string(""), home.path() / ".config/quivenly"},
        {"no xdg", std::nullopt, std::nullopt, home.path() / ".config/quivenly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env({{"HOME", home.path().string()}, {"QUIVENLY_CONFIG_DIR", c.config_env}, {"XDG_CONFIG_HOME", c.xdg}});
        EXPECT_EQ(config_dir(kNames), c.expected);
    }
}

TEST(Dirs, DocumentsFolderFromUserDirs) {
    TempDir home;
    fs::create_directories(home / ".config");
    struct Case {
        const char* name;
        std::optional<std::string> file;
        fs::path expected;
    };
    const Case cases[] = {
        {"no file", std::nullopt, home / "Documents"},
        {"home relative", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         home / "Dokumente"},
        {"absolute", "XDG_DOCUMENTS_DIR=\"/data/docs\"\n", "/data/docs"},
        {"escaped quote", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", home / "My \"Docs\""},
        {"later line wins", "XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"/b\"\n", "/b"},
        {"unquoted is not the format", "XDG_DOCUMENTS_DIR=/data/docs\n", home / "Documents"},
        {"relative is not the format", "XDG_DOCUMENTS_DIR=\"docs\"\n", home / "Documents"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(home / ".config/user-dirs.dirs");
        if (c.file) std::ofstream(home / ".config/user-dirs.dirs") << *c.file;
        ScopedEnv env({{"HOME", home.path().string()},
                       {"XDG_CONFIG_HOME", std::nullopt},
                       {"XDG_DOCUMENTS_DIR", std::nullopt},
                       {"QUIVENLY_LOG_DIR", std::nullopt}});
        EXPECT_EQ(user_documents_dir(), c.expected);
        EXPECT_EQ(default_log_dir(kNames), c.expected / "Quivenly" / "Logs");
        auto resolved = resolve_log_dir(kNames);
        EXPECT_EQ(resolved.path, c.expected / "Quivenly" / "Logs");
        EXPECT_FALSE(resolved.from_env);
    }
}

TEST(Dirs, DocumentsFolderFromEnvironment) {
    TempDir home;
    fs::create_directories(home / ".config");
    std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/from/file\"\n";
    ScopedEnv env({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}});
    env.set("XDG_DOCUMENTS_DIR", "/from/env");
    EXPECT_EQ(user_documents_dir(), fs::path("/from/env"));
    env.set("XDG_DOCUMENTS_DIR", "relative");
    EXPECT_EQ(user_documents_dir(), fs::path("/from/file"));
}

TEST(Dirs, LogFolderFromEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt},
        {"empty", std::string(""), std::nullopt},
        {"blank", std::string(" \t "), std::nullopt},
        {"kept untrimmed", std::string(" /var/log/qv "), fs::path(" /var/log/qv ")},
        {"invalid utf-8", std::string("/var/\xff/qv"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env({{"QUIVENLY_LOG_DIR", c.value}});
        EXPECT_EQ(log_dir(), c.expected);
        EXPECT_EQ(resolve_log_dir(kNames).from_env, c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(resolve_log_dir(kNames).path, *c.expected);
        }
    }
}

TEST(Dirs, KnownHostsPath) {
    {
        ScopedEnv env({{"QUIVENLY_KNOWN_HOSTS", std::nullopt}});
        EXPECT_EQ(known_hosts_path("/cfg"), fs::path("/cfg/known_hosts.json"));
    }
    {
        ScopedEnv env({{"QUIVENLY_KNOWN_HOSTS", std::string("")}});
        EXPECT_EQ(known_hosts_path("/cfg"), fs::path("/cfg/known_hosts.json"));
    }
    {
        ScopedEnv env({{"QUIVENLY_KNOWN_HOSTS", std::string("/elsewhere/hosts.json")}});
        EXPECT_EQ(known_hosts_path("/cfg"), fs::path("/elsewhere/hosts.json"));
    }
}

TEST(Dirs, HomeFallsBackToPasswordDatabase) {
    ScopedEnv env({{"HOME", std::nullopt}});
    fs::path h = home_dir();
    EXPECT_FALSE(h.empty());
    EXPECT_TRUE(h.is_absolute()) << h;
}

}  // namespace
}  // namespace qv::platform
