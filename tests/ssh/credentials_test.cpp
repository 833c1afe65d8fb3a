// Credential references against fake op and bw tools and a fake Vault over
// HTTPS; named credentials and the small text filters.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/keychain.hpp"
#include "ssh/credentials.hpp"
#include "support/process_env.hpp"

namespace qv::ssh {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_script(const fs::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
}

std::string error_of(const Result<std::string>& r) { return r.ok() ? "ok: " + *r : r.error().message; }

// Fake op and bw on QUIVENLY_PROVIDER_PATH; each writes its arguments, one
// a line, to $FAKE_LOG and notes when its standard input held anything.
class Providers : public ::testing::Test {
protected:
    Providers() {
        fs::create_directories(bin_);
        const std::string log_args =
            "printf '%s\\n' \"$@\" > \"$FAKE_LOG\"\n"
            "if read -r line; then echo stdin-had-data >> \"$FAKE_LOG\"; fi\n";
        write_script(bin_ / "op", log_args +
                                      "case \"$FAKE_MODE\" in\n"
                                      "ok) printf '  s3cret \\n' ;;\n"
                                      "signin) echo '[ERROR] You are not currently signed in.' >&2; exit 1 ;;\n"
                                      "*) echo '[ERROR] \"x\" isn'\\''t an item.' >&2; exit 1 ;;\n"
                                      "esac\n");
        write_script(bin_ / "bw", log_args +
                                      "case \"$FAKE_MODE\" in\n"
                                      "locked) echo 'Vault is locked.' >&2; exit 1 ;;\n"
                                      "missing) echo 'Not found.' >&2; exit 1 ;;\n"
                                      "*) cat \"$FAKE_BW_JSON\" ;;\n"
                                      "esac\n");
        env_.set("QUIVENLY_PROVIDER_PATH", bin_.string());
        env_.set("FAKE_LOG", (dir_ / "args").string());
        env_.set("FAKE_BW_JSON", (dir_ / "item.json").string());
    }
    std::string args() const { return read_all(dir_ / "args"); }
    void bw_item(const std::string& json) const { std::ofstream(dir_ / "item.json") << json; }

    TempDir dir_;
    fs::path bin_ = dir_ / "bin";
    ScopedEnv env_;
};

TEST_F(Providers, OnePassword) {
    struct Case {
        const char* name;
        const char* mode;
        const char* ref;
        std::string want;
    } cases[] = {
        {"secret trimmed", "ok", " op://Lab/router1/password ", "ok: s3cret"},
        {"bare prefix passed as it stands", "ok", "op://", "ok: s3cret"},
        {"not signed in", "signin", "op://Lab/r/p", "op is not signed in. Fix: run `op signin`."},
        {"other failure", "other", "op://Lab/r/p",
         "op could not read that item. Fix: check the op:// vault, item, and field."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env_.set("FAKE_MODE", c.mode);
        EXPECT_EQ(error_of(resolve_provider_secret(c.ref)), c.want);
        std::string ref = c.ref;
        ref.erase(0, ref.find_first_not_of(' '));
        ref.erase(ref.find_last_not_of(' ') + 1);
        EXPECT_EQ(args(), "read\n--no-newline\n" + ref + "\n");
    }
    EXPECT_EQ(error_of(resolve_provider_secret("Op://Lab/r/p")),
              "That credential reference is not a known provider. Fix: use op://vault/item/field, bw://item/field, "
              "vault://v2/secret/router1#password, or keychain://account.");

    // An empty entry is not the current folder.
    const auto cwd = fs::current_path();
    fs::current_path(bin_);
    env_.set("QUIVENLY_PROVIDER_PATH", "");
    env_.set("PATH", (dir_ / "empty").string());
    EXPECT_EQ(provider_command("op").program, "");
    fs::current_path(cwd);

    // Not on the provider path nor on PATH.
    env_.set("QUIVENLY_PROVIDER_PATH", (dir_ / "empty").string());
    env_.set("PATH", (dir_ / "empty").string());
    EXPECT_EQ(error_of(resolve_provider_secret("op://Lab/r/p")),
              "op was not found. Fix: install the 1Password CLI and run `op signin`.");
    EXPECT_EQ(error_of(resolve_provider_secret("bw://item/password")),
              "bw was not found. Fix: install the Bitwarden CLI and run `bw unlock`.");
}

TEST_F(Providers, ProviderPathComesFirstAndTheChildSeesIt) {
    const ProviderCommand cmd = provider_command("op");
    EXPECT_EQ(cmd.program, (bin_ / "op").string());
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    EXPECT_NE(std::find(cmd.environment.begin(), cmd.environment.end(), "PATH=" + bin_.string() + ":" + path),
              cmd.environment.end());
}

TEST_F(Providers, Bitwarden) {
    const std::string item =
        R"({"login":{"password":""},"fields":[7,{"name":"Password","value":"from-field"},)"
        R"({"name":"enable","value":""},{"name":"enable","value":"second"},{"name":"Token","value":"tok"}]})";
    struct Case {
        const char* name;
        const char* mode;
        std::string json;
        const char* ref;
        const char* item_arg;  // nullptr: the tool is not run
        std::string want;
    } cases[] = {
        {"login password", "", R"({"login":{"password":"pw1"}})", "bw://router/password", "router", "ok: pw1"},
        {"folder in the item, empty login, custom Password", "", item, "bw://folder/item/password", "folder/item",
         "ok: from-field"},
        {"custom field, case ignored", "", item, "bw://x/TOKEN", "x", "ok: tok"},
        {"first match decides even when empty", "", item, "bw://x/enable", "x",
         "That Bitwarden item has no such field. Fix: use password or a custom field name."},
        {"not JSON", "", "nope", "bw://x/password", "x",
         "That Bitwarden item has no such field. Fix: use password or a custom field name."},
        {"item starting with a dash stays an item", "", R"({"login":{"password":"d"}})", "bw://-rf/password", "-rf",
         "ok: d"},
        {"locked", "locked", "", "bw://x/password", "x", "Bitwarden is locked. Fix: run `bw unlock`."},
        {"other failure", "missing", "", "bw://x/password", "x",
         "bw could not read that item. Fix: check the item id or name."},
        {"ends in a slash", "", "", "bw://item/", nullptr,
         "A Bitwarden reference looks like bw://item/password. Fix: name the item and the field."},
        {"empty item", "", "", "bw:///password", nullptr,
         "A Bitwarden reference looks like bw://item/password. Fix: name the item and the field."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "args");
        env_.set("FAKE_MODE", c.mode);
        bw_item(c.json);
        EXPECT_EQ(error_of(resolve_provider_secret(c.ref)), c.want);
        if (c.item_arg != nullptr) {
            EXPECT_EQ(args(), std::string("get\nitem\n--\n") + c.item_arg + "\n");
        } else {
            EXPECT_FALSE(fs::exists(dir_ / "args"));
        }
    }
}

TEST(CredentialReference, ProfilesAndBareNames) {
    TempDir dir;
    ScopedEnv env({{"QUIVENLY_CONFIG_DIR", dir.path().string()},
                   {"QUIVENLY_VAULT_KEY", std::nullopt},
                   {"QUIVENLY_CRED_ROUTER_1", "from-env"},
                   {"QUIVENLY_CRED_NOPE", std::nullopt}});
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    platform::set_system_keychain(keychain);
    ASSERT_TRUE(keychain->write_secret("core1", "  kc-secret \n").ok());
    ASSERT_TRUE(keychain->write_secret("blank", "   ").ok());

    EXPECT_EQ(error_of(resolve_credential(" router-1 ")), "ok: from-env");
    EXPECT_EQ(error_of(resolve_credential("ROUTER_1")), "ok: from-env");
    for (std::string bad : {std::string(65, 'a'), std::string("a.b"), std::string("nope"), std::string("Op://x")}) {
        SCOPED_TRACE(bad);
        auto r = resolve_credential(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, "credential_not_found");
    }
    EXPECT_EQ(error_of(resolve_provider_secret("keychain:// core1 ")), "ok: kc-secret");
    EXPECT_EQ(error_of(resolve_provider_secret("keychain://blank")),
              "The OS keychain has no entry for blank. Fix: store it in the system keychain under that account.");
    EXPECT_EQ(error_of(resolve_provider_secret("keychain://  ")),
              "A keychain reference needs an account. Fix: use keychain://router1.");
    keychain->make_unavailable();
    auto down = resolve_provider_secret("keychain://core1");
    ASSERT_FALSE(down.ok());
    EXPECT_NE(down.error().message.find(" Fix: install secret-tool or use the system keychain."), std::string::npos);
    keychain->make_unavailable(false);

    struct Case {
        const char* name;
        std::string ref;
        std::string want_error;  // empty: resolved
        std::string want_password;
    } cases[] = {
        {"white space only leaves the profile", "  \t ", "", "typed"},
        {"bare name", "router-1", "", "from-env"},
        {"unknown name", " nope ", "Credential nope is not set.", "typed"},
        {"keychain", "keychain://core1", "", "kc-secret"},
        {"provider error unchanged", "keychain://blank",
         "The OS keychain has no entry for blank. Fix: store it in the system keychain under that account.", "typed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectRequest req;
        req.password = "typed";
        req.rememberPassword = true;
        req.credentialRef = c.ref;
        auto st = resolve_credential_reference(req);
        if (c.want_error.empty()) {
            ASSERT_TRUE(st.ok()) << st.error().message;
        } else {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error().message, c.want_error);
        }
        EXPECT_EQ(req.password, c.want_password);
        // Only a resolved secret turns remembering off.
        EXPECT_EQ(req.rememberPassword, !(c.want_error.empty() && c.want_password != "typed"));
    }
    platform::set_system_keychain(nullptr);
}

// A fake Vault on loopback with a certificate from a CA made for this run.
class VaultProvider : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const auto& d = *dir_;
        const auto made = test::run_child(
            {"bash", "-ec",
             "cd \"$D\"\n"
             "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
             "-out ca.pem -days 2 -subj '/CN=Quivenly Test CA' -addext basicConstraints=critical,CA:TRUE "
             "-addext keyUsage=critical,keyCertSign,cRLSign\n"
             "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
             "-out server.csr -subj /CN=127.0.0.1\n"
             "printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > ext.cnf\n"
             "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
             "-days 2 -extfile ext.cnf\n"},
            {{"D", d.path().string()}});
        if (made.status != 0) {
            why_ = "openssl could not make the test certificates: " + made.output;
            return;
        }
        std::ofstream(d / "routes.json") << R"({
  "/v1/secret/data/router1": {"status": 200, "body": {"data": {"data": {"password": "vpw"}}}},
  "/v1/secret/data/team%20a/r%231%3Fx%25y": {"status": 200, "body": {"data": {"data": {"password": "enc"}}}},
  "/v1/kv/app": {"status": 200, "body": {"data": {"user": "u1", "n": 5}}},
  "/v1/secret/data/denied": {"status": 403, "body": {"errors": ["permission denied"]}},
  "/v1/secret/data/unauth": {"status": 401, "body": {"errors": []}},
  "/v1/secret/data/broken": {"status": 500, "body": {"errors": []}},
  "/v1/secret/data/html": {"status": 200, "body": "<html>"}
})";
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string script = std::string(QUIVENLY_PEERS_DIR) + "/vault_server.py";
            ::execlp("python3", "python3", script.c_str(), "--cert", (d / "server.pem").c_str(), "--key",
                     (d / "server.key").c_str(), "--routes", (d / "routes.json").c_str(), "--port-file",
                     (d / "port").c_str(), "--log", (d / "requests").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 1500 && !fs::exists(d / "port"); ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fs::exists(d / "port")) port_ = read_all(d / "port");
        else why_ = "the fake Vault did not start";
    }
    static void TearDownTestSuite() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (port_.empty()) {
            if (test::peers_required()) FAIL() << why_;
            GTEST_SKIP() << why_;
        }
        env_.set("VAULT_ADDR", "https://127.0.0.1:" + port_ + "//");
        env_.set("VAULT_TOKEN", " hvs.test-token\n");
        env_.set("SSL_CERT_FILE", (*dir_ / "ca.pem").string());
        fs::remove(*dir_ / "requests");
    }
    static std::string requests() { return read_all(*dir_ / "requests"); }

    static inline TempDir* dir_ = nullptr;
    static inline pid_t pid_ = -1;
    static inline std::string port_;
    static inline std::string why_;
    ScopedEnv env_;
};

TEST_F(VaultProvider, AnswersAndTheRequestItSent) {
    struct Case {
        const char* name;
        const char* ref;
        std::string want;
        const char* path;  // what the server must have received; nullptr: no request
    } cases[] = {
        {"v2", "vault://v2/secret/router1#password", "ok: vpw", "/v1/secret/data/router1"},
        {"each segment encoded, last # starts the key", "vault://v2/secret/team a/r#1?x%y#password", "ok: enc",
         "/v1/secret/data/team%20a/r%231%3Fx%25y"},
        {"v1", "vault://v1/kv/app#user", "ok: u1", "/v1/kv/app"},
        {"key that is not text", "vault://v1/kv/app#n", "That Vault secret has no such key. Fix: check the key name.",
         "/v1/kv/app"},
        {"403", "vault://v2/secret/denied#password", "Vault rejected the token. Fix: run `vault login`.",
         "/v1/secret/data/denied"},
        {"401", "vault://v2/secret/unauth#password", "Vault rejected the token. Fix: run `vault login`.",
         "/v1/secret/data/unauth"},
        {"404", "vault://v2/secret/absent#password", "Vault has no secret at that path. Fix: check the mount and path.",
         "/v1/secret/data/absent"},
        {"500", "vault://v2/secret/broken#password",
         "Could not reach Vault (the server answered HTTP status 500). Fix: check VAULT_ADDR.",
         "/v1/secret/data/broken"},
        {"not JSON", "vault://v2/secret/html#password", "Vault did not return JSON.", "/v1/secret/data/html"},
        {"dot-dot refused", "vault://v2/secret/../../sys/raw#k",
         "A Vault path cannot hold . or .. segments. Fix: name the mount and path as they are.", nullptr},
        {"dot mount refused", "vault://v2/./x#k",
         "A Vault path cannot hold . or .. segments. Fix: name the mount and path as they are.", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(*dir_ / "requests");
        const auto r = resolve_provider_secret(c.ref);
        EXPECT_EQ(error_of(r), c.want);
        if (!r.ok()) {
            EXPECT_EQ(r.error().message.find("hvs.test-token"), std::string::npos);
        }
        if (c.path != nullptr) {
            EXPECT_EQ(requests(), std::string(c.path) + " hvs.test-token\n");
        } else {
            EXPECT_FALSE(fs::exists(*dir_ / "requests"));
        }
    }
}

TEST_F(VaultProvider, TokenAddressAndTrust) {
    TempDir home;
    env_.set("VAULT_TOKEN", "  ");
    env_.set("HOME", home.path().string());
    EXPECT_EQ(error_of(resolve_provider_secret("vault://v2/secret/router1#password")),
              "VAULT_TOKEN is not set. Fix: export VAULT_TOKEN or run `vault login`.");
    std::ofstream(home / ".vault-token") << "file-token\n";
    EXPECT_EQ(error_of(resolve_provider_secret("vault://v2/secret/router1#password")), "ok: vpw");
    EXPECT_EQ(requests(), "/v1/secret/data/router1 file-token\n");

    // A server certificate we do not trust is a transport failure.
    env_.set("SSL_CERT_FILE", (*dir_ / "server.key").string());
    const std::string untrusted = error_of(resolve_provider_secret("vault://v2/secret/router1#password"));
    EXPECT_EQ(untrusted.rfind("Could not reach Vault (", 0), 0u) << untrusted;
    EXPECT_EQ(untrusted.substr(untrusted.size() - 25), "). Fix: check VAULT_ADDR.");

    // Plain HTTP never carries the token.
    env_.set("SSL_CERT_FILE", (*dir_ / "ca.pem").string());
    env_.set("VAULT_ADDR", "http://127.0.0.1:" + port_);
    const std::string plain = error_of(resolve_provider_secret("vault://v2/secret/router1#password"));
    EXPECT_EQ(plain.rfind("Could not reach Vault (", 0), 0u) << plain;
}

TEST(VaultReference, MalformedReferencesInOrder) {
    ScopedEnv env({{"VAULT_ADDR", std::nullopt}, {"VAULT_TOKEN", "t"}});
    const std::string format =
        "A Vault reference looks like vault://v2/secret/router1#password. Fix: name the KV version, mount, path, and "
        "key.";
    struct Case {
        const char* ref;
        std::string want;
    } cases[] = {
        {"vault://", format},
        {"vault://#k", format},
        {"vault://v2/secret/x", format},
        {"vault://v2/secret/x#", format},
        {"vault://v2#k", "The Vault path needs a version and a mount. Fix: use vault://v2/secret/router1#password."},
        {"vault://v2/secret#k",
         "The Vault path needs a mount and a secret path. Fix: use vault://v2/secret/router1#password."},
        // The version is checked only after the address.
        {"vault://v3/secret/x#k",
         "VAULT_ADDR is not set. Fix: export VAULT_ADDR with the HTTPS address of your Vault server, for example "
         "https://vault.example.com:8200."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        EXPECT_EQ(error_of(resolve_provider_secret(c.ref)), c.want);
    }
    env.set("VAULT_ADDR", "https://127.0.0.1:1");
    EXPECT_EQ(error_of(resolve_provider_secret("vault://v3/secret/x#k")),
              "Vault KV version must be v1 or v2. Fix: use vault://v1/... or vault://v2/...");
    EXPECT_EQ(error_of(resolve_provider_secret("")), "ok: ");
}

TEST(CredentialFilters, MaskStripAndF3) {
    EXPECT_EQ(mask_secret_in_text("a pw b pwpw", "pw"), "a [redacted] b [redacted][redacted]");
    EXPECT_EQ(mask_secret_in_text("a pw", ""), "a pw");
    EXPECT_EQ(strip_password_prompt_lines("Password:\r\n  PASSWORD:  \npassword:"), "");
    EXPECT_EQ(strip_password_prompt_lines("one\r\nPassword: hunter\ntwo"), "one\nPassword: hunter\ntwo");
    EXPECT_EQ(strip_serial_marker_lines("  quivenly serial-tx 5\nout\n\tquivenly serial-tx x\nend\n"), "out\nend");
    struct Case {
        std::string in;
        std::string out;
        bool flag;
    } cases[] = {
        {"", "", true},
        {" \r\n\x01", " \r\n\x01", true},
        {"ls", "ls", false},
        {"a\xf3" "b\xf3", "ab", false},
        {"\xf3", "", false},
    };
    for (const auto& c : cases) {
        auto [bytes, flag] = strip_f3_bytes(c.in);
        EXPECT_EQ(bytes, c.out);
        EXPECT_EQ(flag, c.flag);
    }
}

}  // namespace
}  // namespace qv::ssh
