// The credential vault: the sealed-entry format, the file, lookups and
// concurrent stores from two processes.
#include "store/vault.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "base/json.hpp"

namespace fs = std::filesystem;
using namespace qv::store;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("qv-vault-" + std::to_string(rd()) + std::to_string(rd()));
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sets or clears an environment variable for one test.
struct EnvVar {
    std::string name;
    EnvVar(std::string n, const char* value) : name(std::move(n)) {
        if (value) setenv(name.c_str(), value, 1);
        else unsetenv(name.c_str());
    }
    ~EnvVar() { unsetenv(name.c_str()); }
};

const KeychainReader kNoKeychain;

}  // namespace

TEST(Vault, OpensAnEntrySealedByAnIndependentImplementation) {
    // Made with Python's hmac module from the format's definition: key "k3y",
    // nonce 00..0f, a 48-byte secret (two key-stream blocks).
    const std::string sealed =
        "AAECAwQFBgcICQoLDA0ODxLdm4yoBGBYahsZRVPu6DGi6IzGB2Qhkej/4+bE8ZXBguePfiOdvqQFVAxiXvuIUlTlK8VBaTmSIVCd66e15ZpTZi19I/"
        "Bn4RR3xxbaNpn8";
    auto secret = open_vault_entry("k3y", "  " + sealed + "\n");
    ASSERT_TRUE(secret.ok()) << secret.error().message;
    EXPECT_EQ(*secret, "pässword-that-spans-more-than-one-32-byte-block");
}

TEST(Vault, SealedEntriesAndTheirFailures) {
    auto a = seal_vault_entry("key", "s3cret");
    auto b = seal_vault_entry("key", "s3cret");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);  // fresh nonce each time
    EXPECT_EQ(*open_vault_entry("key", *a), "s3cret");

    auto empty = seal_vault_entry("key", "");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->size(), 64u);  // Base64 of exactly 48 bytes
    EXPECT_EQ(*open_vault_entry("key", *empty), "");

    EXPECT_EQ(seal_vault_entry("", "x").error().message, "QUIVENLY_VAULT_KEY is empty.");

    // Flip one bit of the last tag byte, then of the first ciphertext byte.
    auto flip = [](std::string text, std::size_t b64_index) {
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        auto pos = alphabet.find(text[b64_index]);
        text[b64_index] = alphabet[pos ^ 1];
        return text;
    };
    const std::string wrong_key = "The vault key does not open this entry.";
    const std::string unreadable = "The vault entry is not readable.";
    struct Case {
        const char* name;
        std::string sealed;
        std::string key;
        std::string message;
    } cases[] = {
        {"tag bit", flip(*a, a->size() - 3), "key", wrong_key},
        {"cipher bit", flip(*a, 22), "key", wrong_key},
        {"other key", *a, "KEY", wrong_key},
        {"shortened below 48 bytes", empty->substr(0, 60), "key", unreadable},
        {"not base64", "!!!!" + a->substr(4), "key", unreadable},
        {"bad padding", a->substr(0, a->size() - 1) + "A=", "key", unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = open_vault_entry(c.key, c.sealed);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.message);
    }
}

TEST(Vault, StoreCreatesReplacesAndKeepsOthers) {
    TempDir dir;
    fs::path cfg = dir.path / "nested" / "cfg";
    auto none = read_vault_file(cfg);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());

    ASSERT_TRUE(vault_store_secret(cfg, "zeta", "z1", "k").ok());
    ASSERT_TRUE(vault_store_secret(cfg, "ALPHA_1", "a1", "k").ok());
    auto before = read_vault_file(cfg);
    ASSERT_TRUE(before.ok());
    // Long enough that random Base64 never holds it by chance.
    const std::string secret = "a2-second-secret";
    ASSERT_TRUE(vault_store_secret(cfg, "Alpha_1", secret, "k").ok());
    auto after = read_vault_file(cfg);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->size(), 2u);
    EXPECT_EQ(after->at("ZETA"), before->at("ZETA"));
    EXPECT_EQ(*open_vault_entry("k", after->at("ALPHA_1")), secret);

    // One compact object, names ascending; owner-only file; no temporaries left.
    const std::string text = slurp(cfg / "credentials.vault");
    EXPECT_EQ(text.rfind("{\"ALPHA_1\":\"", 0), 0u) << text;
    EXPECT_NE(text.find("\",\"ZETA\":\""), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(secret), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((cfg / "credentials.vault").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& e : fs::directory_iterator(cfg))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST(Vault, DamagedFileRefusesStoresAndLeavesItAlone) {
    TempDir dir;
    fs::create_directories(dir.path);
    struct Case {
        const char* name;
        const char* content;
    } cases[] = {{"not json", "{broken"}, {"array", "[\"x\"]"}, {"number member", "{\"A\":1}"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir.path / "credentials.vault", std::ios::binary | std::ios::trunc) << c.content;
        auto st = vault_store_secret(dir.path, "A", "x", "k");
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message, "The vault file is not readable.");
        EXPECT_EQ(slurp(dir.path / "credentials.vault"), c.content);
    }
}

TEST(Vault, NamedCredentialLookupOrder) {
    TempDir dir;
    ASSERT_TRUE(vault_store_secret(dir.path, "ROUTER_1", "from-vault", "vk").ok());
    ASSERT_TRUE(vault_store_secret(dir.path, "EMPTY", "", "vk").ok());
    KeychainReader keychain = [](std::string_view name) -> std::optional<std::string> {
        if (name == "cred:SW_2") return std::string("from-keychain");
        if (name == "cred:ROUTER_1") return std::string("");
        return std::nullopt;
    };

    {
        EnvVar key("QUIVENLY_VAULT_KEY", "vk");
        EnvVar cred("QUIVENLY_CRED_ROUTER_1", "");  // set but empty: skipped
        EXPECT_EQ(*lookup_named_credential("router-1", dir.path, keychain), "from-vault");
        EXPECT_EQ(*lookup_named_credential("ROUTER_1", dir.path, keychain), "from-vault");
        EXPECT_EQ(*lookup_named_credential("sw-2", dir.path, keychain), "from-keychain");
        EXPECT_EQ(*lookup_named_credential("", dir.path, keychain), "");
        auto empty = lookup_named_credential("empty", dir.path, kNoKeychain);
        EXPECT_EQ(empty.error().message, "Credential empty is not set (QUIVENLY_CRED_EMPTY).");
    }
    {
        EnvVar cred("QUIVENLY_CRED_ROUTER_1", "from-env");
        EXPECT_EQ(*lookup_named_credential("Router-1", dir.path, keychain), "from-env");
    }
    {
        EnvVar key("QUIVENLY_VAULT_KEY", nullptr);
        auto r = lookup_named_credential("router-1", dir.path, kNoKeychain);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "Credential router-1 is not set (QUIVENLY_CRED_ROUTER_1).");
        EXPECT_EQ(r.error().code, "credential_not_found");
    }
    {
        // Another key: the entry refuses and nothing else is tried.
        EnvVar key("QUIVENLY_VAULT_KEY", "other");
        EXPECT_EQ(lookup_named_credential("router-1", dir.path, kNoKeychain).error().message,
                  "The vault key does not open this entry.");
    }
}

TEST(Vault, TwoProcessesStoringAtOnceKeepEveryEntry) {
    TempDir dir;
    constexpr int kPerProcess = 50;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kPerProcess; ++i) {
                std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
                if (!vault_store_secret(dir.path, name, "secret-" + name, "k").ok()) ++failures;
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children[p] = pid;
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto members = read_vault_file(dir.path);
    ASSERT_TRUE(members.ok()) << members.error().message;
    ASSERT_EQ(members->size(), 2u * kPerProcess);
    for (const auto& [name, sealed] : *members) EXPECT_EQ(*open_vault_entry("k", sealed), "secret-" + name);
}
