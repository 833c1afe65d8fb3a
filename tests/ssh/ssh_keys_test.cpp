// Key files made by ssh-keygen and puttygen, loaded by us; keys we generate,
// read back by ssh-keygen.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <libssh/libssh.h>

#include "base/base64.hpp"
#include "records/json_fields.hpp"
#include "ssh/auth_texts.hpp"
#include "base/byte_fields.hpp"
#include "ssh/ssh_keygen.hpp"
#include "ssh/ssh_keys.hpp"
#include "support/process_env.hpp"

namespace qv::ssh {
namespace {

using test::run_child;
using test::TempDir;

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_all(const std::filesystem::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The Base64 field of an OpenSSH public key line.
std::string key_field(const std::string& line) {
    std::istringstream in(line);
    std::string type, b64;
    in >> type >> b64;
    return b64;
}

std::string public_b64(const KeyHandle& key) {
    char* b64 = nullptr;
    EXPECT_EQ(ssh_pki_export_pubkey_base64(key.get(), &b64), SSH_OK);
    std::string out = b64 != nullptr ? b64 : "";
    ssh_string_free_char(b64);
    return out;
}

// OpenSSL wants five characters or more for PEM files.
constexpr std::string_view kPass = "passw0rd";

bool tools_present() { return test::have_program("ssh-keygen") && test::have_program("puttygen"); }

// One fixture file per format, made once for the whole suite.
struct Fixture {
    std::string name;
    std::string file;
    bool encrypted;
    std::string pub_b64;  // what the loaded key must be
};

class KeyFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!tools_present()) return;
        make_fixtures();
        made_ = !::testing::Test::HasFatalFailure();
    }
    static void make_fixtures() {
        dir_ = new TempDir();
        const auto& d = *dir_;
        write_all(d / "pw", std::string(kPass) + "\n");
        struct Src {
            std::string type;
            std::string bits;
        };
        for (const Src& s : {Src{"ed25519", ""}, Src{"ecdsa", "384"}, Src{"rsa", "2048"}}) {
            const std::string base = (d / s.type).string();
            std::vector<std::string> gen{"ssh-keygen", "-q", "-t", s.type, "-N", "", "-C", "c", "-f", base};
            if (!s.bits.empty()) gen.insert(gen.end(), {"-b", s.bits});
            ASSERT_EQ(run_child(gen).status, 0);
            const std::string pub = key_field(read_all(base + ".pub"));
            fixtures_->push_back({s.type + " openssh plain", base, false, pub});
            // Encrypted copies in each format ssh-keygen writes.
            for (std::string fmt : {"RFC4716", "PEM", "PKCS8"}) {
                if (s.type == "ed25519" && fmt != "RFC4716") continue;  // OpenSSH format only
                const std::string out = base + "-" + fmt;
                std::filesystem::copy_file(base, out);
                ASSERT_EQ(
                    run_child({"ssh-keygen", "-q", "-p", "-P", "", "-N", std::string(kPass), "-m", fmt, "-f", out})
                        .status,
                    0)
                    << out;
                fixtures_->push_back({s.type + " " + fmt + " encrypted", out, true, pub});
                if (fmt != "RFC4716") {
                    const std::string plain = out + "-plain";
                    std::filesystem::copy_file(base, plain);
                    ASSERT_EQ(run_child({"ssh-keygen", "-q", "-p", "-P", "", "-N", "", "-m", fmt, "-f", plain}).status,
                              0);
                    fixtures_->push_back({s.type + " " + fmt + " plain", plain, false, pub});
                }
            }
            for (std::string v : {"2", "3"}) {
                const std::string params = v == "2" ? "version=2" : "version=3,kdf=argon2id,passes=1,memory=1024";
                const std::string enc = base + "-v" + v + ".ppk";
                ASSERT_EQ(run_child({"puttygen", base, "-O", "private", "-o", enc, "--new-passphrase",
                                     (d / "pw").string(), "--ppk-param", params})
                              .status,
                          0);
                fixtures_->push_back({s.type + " ppk v" + v + " encrypted", enc, true, pub});
                const std::string plain = base + "-v" + v + "-plain.ppk";
                ASSERT_EQ(run_child({"puttygen", base, "-O", "private", "-o", plain, "--ppk-param", params}).status,
                          0);
                fixtures_->push_back({s.type + " ppk v" + v + " plain", plain, false, pub});
            }
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        fixtures_->clear();
    }
    void SetUp() override {
        if (!tools_present()) {
            if (test::peers_required()) FAIL() << "ssh-keygen and puttygen are needed";
            GTEST_SKIP() << "ssh-keygen or puttygen (putty-tools) is not installed";
        }
        ASSERT_TRUE(made_) << "the key fixtures could not be made";
    }

    static inline bool made_ = false;
    static inline TempDir* dir_ = nullptr;
    static inline std::vector<Fixture>* fixtures_ = new std::vector<Fixture>();
};

TEST_F(KeyFiles, EveryFormatLoadsAndTellsPassphraseCasesApart) {
    ASSERT_GE(fixtures_->size(), 20u);
    for (const auto& f : *fixtures_) {
        SCOPED_TRACE(f.name);
        auto none = load_private_key_file(f.file);
        if (f.encrypted) {
            EXPECT_EQ(none.kind, KeyLoadOutcome::NeedsPassphrase) << none.error;
            auto wrong = load_private_key_file(f.file, "not-it");
            EXPECT_EQ(wrong.kind, KeyLoadOutcome::WrongPassphrase) << wrong.error;
            auto right = load_private_key_file(f.file, kPass);
            ASSERT_EQ(right.kind, KeyLoadOutcome::Loaded) << right.error;
            EXPECT_EQ(public_b64(right.key), f.pub_b64);
        } else {
            ASSERT_EQ(none.kind, KeyLoadOutcome::Loaded) << none.error;
            EXPECT_EQ(public_b64(none.key), f.pub_b64);
            // A passphrase given for a plain key is not needed and not an error.
            EXPECT_EQ(load_private_key_file(f.file, kPass).kind, KeyLoadOutcome::Loaded);
        }
    }
}

// An encrypted key loaded without a passphrase must answer at once, even in
// a session with no terminal and a stdin that never delivers a byte: nothing
// may ask "Enter PEM pass phrase:".
TEST_F(KeyFiles, EncryptedKeysNeverPromptWithoutATerminal) {
    int out[2];
    int in[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(in), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setsid();
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::alarm(20);
        int wrong = 0;
        for (const auto& f : *fixtures_) {
            if (f.encrypted && load_private_key_file(f.file).kind != KeyLoadOutcome::NeedsPassphrase) ++wrong;
        }
        ::_exit(wrong == 0 ? 0 : 1);
    }
    ::close(out[1]);
    ::close(in[0]);
    std::string printed;
    char buf[512];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) printed.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ::close(in[1]);
    ASSERT_TRUE(WIFEXITED(st)) << "the loader hung or crashed (signal " << WTERMSIG(st) << ")";
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(printed.find("pass phrase"), std::string::npos) << printed;
}

TEST_F(KeyFiles, BrokenFilesGiveTheirSentences) {
    const auto& d = *dir_;
    // A plain PPK whose private data was altered fails its MAC.
    std::string ppk = read_all(d / "ed25519-v3-plain.ppk");
    const auto at = ppk.find("Private-Lines: 1\n") + 17;
    ppk[at + 5] = ppk[at + 5] == 'A' ? 'B' : 'A';
    write_all(d / "damaged.ppk", ppk);
    write_all(d / "v1.ppk", "PuTTY-User-Key-File-1: ssh-rsa\nEncryption: none\n");
    write_all(d / "junk", "this is not a key\n");
    // AEAD-encrypted OpenSSH keys are refused with a sentence (libssh would crash on them).
    for (std::string c : {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com"}) {
        const auto out = d / ("aead-" + c.substr(0, 6));
        std::filesystem::copy_file(d / "ed25519", out, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(run_child({"ssh-keygen", "-q", "-p", "-P", "", "-N", std::string(kPass), "-Z", c, "-f", out.string()})
                      .status,
                  0);
        EXPECT_EQ(load_private_key_file(out.string()).kind, KeyLoadOutcome::NeedsPassphrase);
    }
    struct Case {
        std::string name;
        std::string file;
        std::string sentence;
    } cases[] = {
        {"damaged ppk", "damaged.ppk",
         "Could not read the PuTTY key {}: PuTTY key: the file's MAC does not match; the file is damaged"},
        {"ppk v1", "v1.ppk",
         "Could not read the PuTTY key {}: PuTTY key: version 1 files are not supported; convert the key with "
         "PuTTYgen or ssh-keygen"},
        {"not a key", "junk", "Could not read private key {}: libssh could not decode the key"},
        {"chacha20-poly1305", "aead-chacha",
         "Could not read private key {}: the key is encrypted with chacha20-poly1305@openssh.com, which Quivenly "
         "cannot open. Re-encrypt it with `ssh-keygen -p -Z aes256-ctr`."},
        {"aes256-gcm", "aead-aes256",
         "Could not read private key {}: the key is encrypted with aes256-gcm@openssh.com, which Quivenly cannot "
         "open. Re-encrypt it with `ssh-keygen -p -Z aes256-ctr`."},
        {"missing", "missing", "Could not read {}: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (d / c.file).string();
        auto r = load_private_key_file(path, c.file.rfind("aead", 0) == 0 ? kPass : std::string_view{});
        ASSERT_EQ(r.kind, KeyLoadOutcome::Failed);
        std::string want = c.sentence;
        want.replace(want.find("{}"), 2, path);
        EXPECT_EQ(r.error, want);
    }
}

TEST(RsaHash, ServerSigAlgsDecideSha512OrSha256) {
    struct Case {
        const char* name;
        std::optional<std::string_view> algs;
        Tristate offers;
        std::string_view hash;
    } cases[] = {
        {"absent", std::nullopt, Tristate::Unknown, "rsa-sha2-256"},
        {"empty", "", Tristate::No, "rsa-sha2-256"},
        {"sha256 only", "rsa-sha2-256", Tristate::No, "rsa-sha2-256"},
        {"sha1 only", "ssh-rsa", Tristate::No, "rsa-sha2-256"},
        {"among others", "ssh-ed25519,rsa-sha2-256,rsa-sha2-512", Tristate::Yes, "rsa-sha2-512"},
        {"prefix is not a name", "rsa-sha2-512x,ssh-rsa", Tristate::No, "rsa-sha2-256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server_offers_rsa_sha2_512(c.algs), c.offers);
        EXPECT_EQ(choose_rsa_hash(c.algs.value_or("")), c.hash);
    }
}

TEST(KeyType, NamesAndRefusal) {
    struct Case {
        const char* text;
        std::optional<KeyKind> kind;
        const char* error;
    } cases[] = {
        {"", KeyKind::EcdsaP384, nullptr},
        {" ED25519 ", KeyKind::Ed25519, nullptr},
        {"ssh-ed25519", KeyKind::Ed25519, nullptr},
        {"ECDSA-SHA2-NISTP384", KeyKind::EcdsaP384, nullptr},
        {"p384", KeyKind::EcdsaP384, nullptr},
        {"rsa", std::nullopt, "Unknown key type \"rsa\". Use ecdsa (P-384) or ed25519."},
        {" DSA ", std::nullopt, "Unknown key type \"dsa\". Use ecdsa (P-384) or ed25519."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_key_type(c.text);
        if (c.kind) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(*r, *c.kind);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

class KeyGen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_program("ssh-keygen")) {
            if (test::peers_required()) FAIL() << "ssh-keygen is needed";
            GTEST_SKIP() << "ssh-keygen is not installed";
        }
    }
    TempDir home_;
};

// What ssh-keygen says the public key of `path` is.
std::string ssh_keygen_public(const std::string& path, const std::string& pass) {
    auto r = run_child({"ssh-keygen", "-y", "-P", pass, "-f", path});
    EXPECT_EQ(r.status, 0) << r.output;
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r')) r.output.pop_back();
    return r.output;
}

// The kdf fields of an OpenSSH key file, read without our own parser.
struct KdfHeader {
    std::string cipher, kdf;
    std::size_t salt_len = 0;
    std::uint32_t rounds = 0;
};
KdfHeader read_header(const std::string& text) {
    std::string b64;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("-----", 0) != 0) b64 += line;
    }
    auto raw = base64_decode(b64);
    EXPECT_TRUE(raw.has_value());
    FieldReader r(std::string_view(*raw).substr(15));
    KdfHeader h;
    h.cipher = std::string(r.string().value_or(""));
    h.kdf = std::string(r.string().value_or(""));
    FieldReader o(r.string().value_or(""));
    if (auto salt = o.string()) h.salt_len = salt->size();
    h.rounds = o.u32().value_or(0);
    return h;
}

TEST_F(KeyGen, BothKindsWithAndWithoutPassphraseReadBackBySshKeygen) {
    for (KeyKind kind : {KeyKind::EcdsaP384, KeyKind::Ed25519}) {
        for (std::string pass : {"", "pw"}) {
            SCOPED_TRACE(std::string(key_kind_info(kind).display) + (pass.empty() ? " plain" : " encrypted"));
            TempDir home;
            auto made = generate_key_pair_in_home("", pass, kind, home.path());
            ASSERT_TRUE(made.ok()) << made.error().message;
            const auto ssh_dir = home / ".ssh";
            EXPECT_EQ(made->path, (ssh_dir / key_kind_info(kind).default_file).string());
            EXPECT_EQ(mode_of(ssh_dir), 0700u);
            EXPECT_EQ(mode_of(made->path), 0600u);
            EXPECT_EQ(mode_of(made->path + ".pub"), 0644u);
            EXPECT_EQ(read_all(made->path + ".pub"), made->publicKey + "\n");
            EXPECT_EQ(made->publicKey.substr(made->publicKey.size() - 9), " quivenly");
            EXPECT_EQ(ssh_keygen_public(made->path, pass), made->publicKey);

            const std::string text = read_all(made->path);
            EXPECT_EQ(text.rfind("-----BEGIN OPENSSH PRIVATE KEY-----\n", 0), 0u);
            const KdfHeader h = read_header(text);
            if (pass.empty()) {
                EXPECT_EQ(h.cipher, "none");
                EXPECT_EQ(h.kdf, "none");
                EXPECT_EQ(load_private_key_file(made->path).kind, KeyLoadOutcome::Loaded);
            } else {
                EXPECT_EQ(h.cipher, "aes256-ctr");
                EXPECT_EQ(h.kdf, "bcrypt");
                EXPECT_EQ(h.salt_len, 16u);
                EXPECT_EQ(h.rounds, 16u);
                EXPECT_EQ(load_private_key_file(made->path).kind, KeyLoadOutcome::NeedsPassphrase);
                EXPECT_EQ(load_private_key_file(made->path, "wrong").kind, KeyLoadOutcome::WrongPassphrase);
                auto loaded = load_private_key_file(made->path, pass);
                ASSERT_EQ(loaded.kind, KeyLoadOutcome::Loaded);
                EXPECT_EQ(public_b64(loaded.key), key_field(made->publicKey));
            }
        }
    }
}

TEST_F(KeyGen, DefaultThenFallbackThenRefusal) {
    const auto dir = home_ / ".ssh";
    auto first = generate_key_pair_in_home("", "", KeyKind::EcdsaP384, home_.path());
    auto second = generate_key_pair_in_home("", "", KeyKind::EcdsaP384, home_.path());
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first->path, (dir / "id_ecdsa").string());
    EXPECT_EQ(second->path, (dir / "id_ecdsa_quivenly").string());
    EXPECT_NE(first->publicKey, second->publicKey);
    const std::string kept = read_all(second->path);
    auto third = generate_key_pair_in_home("", "", KeyKind::EcdsaP384, home_.path());
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error().message,
              (dir / "id_ecdsa_quivenly").string() + " already exists. Pick a new file so the old key is kept.");
    EXPECT_EQ(read_all(second->path), kept);
    // The other kind has its own names.
    auto ed = generate_key_pair_in_home("", "", KeyKind::Ed25519, home_.path());
    ASSERT_TRUE(ed.ok());
    EXPECT_EQ(ed->path, (dir / "id_ed25519").string());
    EXPECT_EQ(json::to_compact(*ed), "{\"path\":\"" + ed->path + "\",\"publicKey\":\"" + ed->publicKey + "\"}");
}

TEST_F(KeyGen, ExplicitPathsAndNoHome) {
    // No home folder and no path: a sentence, nothing written anywhere.
    auto none = generate_key_pair_in_home("  ", "", KeyKind::Ed25519, std::nullopt);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, texts::kNoHomeForKey);

    // An explicit path works without a home folder; missing folders are made.
    const auto path = home_ / "deep" / "er" / "key";
    auto made = generate_key_pair_in_home(" " + path.string() + " ", "", KeyKind::Ed25519, std::nullopt);
    ASSERT_TRUE(made.ok()) << made.error().message;
    EXPECT_EQ(made->path, path.string());
    EXPECT_EQ(mode_of(home_ / "deep"), 0700u);

    // A stale .pub is replaced, a link there is replaced rather than followed.
    const auto target = home_ / "elsewhere";
    write_all(target, "keep me");
    const auto path2 = home_ / "key2";
    std::filesystem::create_symlink(target, home_ / "key2.pub");
    ASSERT_TRUE(generate_key_pair_in_home(path2.string(), "", KeyKind::EcdsaP384, std::nullopt).ok());
    EXPECT_EQ(read_all(target), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(home_ / "key2.pub"));

    // A dangling link at the key's own path counts as taken.
    std::filesystem::create_symlink(home_ / "nowhere", home_ / "key3");
    auto refused = generate_key_pair_in_home((home_ / "key3").string(), "", KeyKind::Ed25519, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(std::filesystem::exists(home_ / "nowhere"));
}

}  // namespace
}  // namespace qv::ssh
