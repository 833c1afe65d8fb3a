// Key pair generation with our own openssh-key-v1 writer (libssh would
// write ECDSA as PKCS#8 and encrypt with aes128-cbc).
#include "ssh/ssh_keygen.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "platform/known_folders.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "ssh/auth_texts.hpp"
#include "base/byte_fields.hpp"
#include "ssh/openssh_key.hpp"

namespace qv::ssh {

namespace {

constexpr std::string_view kComment = "quivenly";

constexpr KeyKindInfo kEcdsa{"ECDSA P-384", "id_ecdsa", "id_ecdsa_quivenly"};
constexpr KeyKindInfo kEd25519{"Ed25519", "id_ed25519", "id_ed25519_quivenly"};

struct NewKey {
    std::string algorithm;
    std::string public_blob;
    std::string key_fields;
    ~NewKey() { OPENSSL_cleanse(key_fields.data(), key_fields.size()); }
};

std::string openssl_error() {
    const unsigned long e = ERR_get_error();
    if (e == 0) return "the key library failed";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

Result<void> make_ed25519(NewKey& k) {
    std::array<std::uint8_t, 32> seed{};
    os_random_bytes(seed);
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (pkey == nullptr) {
        OPENSSL_cleanse(seed.data(), seed.size());
        return make_error(openssl_error());
    }
    std::array<std::uint8_t, 32> pub{};
    std::size_t pub_len = pub.size();
    const bool ok = EVP_PKEY_get_raw_public_key(pkey, pub.data(), &pub_len) == 1 && pub_len == 32;
    EVP_PKEY_free(pkey);
    if (!ok) {
        OPENSSL_cleanse(seed.data(), seed.size());
        return make_error(openssl_error());
    }
    const std::string_view pk(reinterpret_cast<const char*>(pub.data()), pub.size());
    k.algorithm = "ssh-ed25519";
    put_string(k.public_blob, k.algorithm);
    put_string(k.public_blob, pk);
    std::string secret(reinterpret_cast<const char*>(seed.data()), seed.size());
    secret.append(pk);
    put_string(k.key_fields, k.algorithm);
    put_string(k.key_fields, pk);
    put_string(k.key_fields, secret);
    OPENSSL_cleanse(secret.data(), secret.size());
    OPENSSL_cleanse(seed.data(), seed.size());
    return {};
}

Result<void> make_ecdsa_p384(NewKey& k) {
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    if (pkey == nullptr) return make_error(openssl_error());
    std::array<unsigned char, 97> point{};
    std::size_t point_len = 0;
    BIGNUM* d = nullptr;
    const bool ok =
        EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &point_len) == 1 &&
        point_len == 97 && point[0] == 0x04 && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1;
    EVP_PKEY_free(pkey);
    if (!ok) {
        BN_clear_free(d);
        return make_error(openssl_error());
    }
    std::string scalar(48, '\0');
    BN_bn2binpad(d, reinterpret_cast<unsigned char*>(scalar.data()), 48);
    BN_clear_free(d);
    const std::string_view q(reinterpret_cast<const char*>(point.data()), point_len);
    k.algorithm = "ecdsa-sha2-nistp384";
    put_string(k.public_blob, k.algorithm);
    put_string(k.public_blob, "nistp384");
    put_string(k.public_blob, q);
    put_string(k.key_fields, k.algorithm);
    put_string(k.key_fields, "nistp384");
    put_string(k.key_fields, q);
    put_mpint(k.key_fields, scalar);
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return {};
}

// Creates `dir` and its missing parents; new folders are 0700.
Result<void> make_folders(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    std::filesystem::path built;
    for (const auto& part : dir) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) == 0) continue;
        const int err = errno;
        struct stat st{};
        if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return make_error(fmt::format(fmt::runtime(texts::kCreateFolderFailed), dir.string(),
                                      std::strerror(err == EEXIST ? ENOTDIR : err)));
    }
    return {};
}

// Writes `text` to a file that must not exist yet, with exactly `mode`.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return make_error(std::strerror(errno));
    auto fail = [&](int err) {
        ::close(fd);
        return make_error(std::strerror(err));
    };
    if (::fchmod(fd, mode) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) return make_error(std::strerror(errno));
    return {};
}

bool exists_at(const std::filesystem::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

const KeyKindInfo& key_kind_info(KeyKind kind) { return kind == KeyKind::Ed25519 ? kEd25519 : kEcdsa; }

Result<KeyKind> parse_key_type(std::string_view text) {
    const std::string name = ascii_lower(trim_unicode(text));
    for (std::string_view n : {"", "p384", "ecdsa", "nistp384", "ecdsa-p384", "ecdsa-sha2-nistp384"}) {
        if (name == n) return KeyKind::EcdsaP384;
    }
    if (name == "ed25519" || name == "ssh-ed25519") return KeyKind::Ed25519;
    return make_error(fmt::format(fmt::runtime(texts::kUnknownKeyType), name));
}

Result<std::string> generate_key_pair_files(const std::filesystem::path& path, std::string_view passphrase,
                                            KeyKind kind, std::string_view display) {
    if (exists_at(path)) return make_error(fmt::format(fmt::runtime(texts::kKeyExists), path.string()));
    if (auto made = make_folders(path.parent_path()); !made) return made.take_error();

    NewKey key;
    auto gen = kind == KeyKind::Ed25519 ? make_ed25519(key) : make_ecdsa_p384(key);
    if (!gen) return make_error(fmt::format(fmt::runtime(texts::kGenerateFailed), display, gen.error().message));

    auto text = write_openssh_key(key.public_blob, key.key_fields, kComment, passphrase);
    if (!text) {
        const auto& t = passphrase.empty() ? texts::kEncodeFailed : texts::kProtectFailed;
        return make_error(fmt::format(fmt::runtime(t), text.error().message));
    }
    struct Wipe {
        std::string& s;
        ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
    } wipe{*text};
    if (auto w = write_new_file(path, *text, 0600); !w) {
        return make_error(fmt::format(fmt::runtime(texts::kWriteFailed), path.string(), w.error().message));
    }

    const std::string line = fmt::format("{} {} {}", key.algorithm, base64_encode(key.public_blob), kComment);
    std::filesystem::path pub = path;
    pub += ".pub";
    // Replaced, not written through: an old .pub (or a link placed there)
    // is removed first and the new file created in its place.
    if (::unlink(pub.c_str()) != 0 && errno != ENOENT) {
        return make_error(fmt::format(fmt::runtime(texts::kWritePublicFailed), std::strerror(errno)));
    }
    if (auto w = write_new_file(pub, line + "\n", 0644); !w) {
        return make_error(fmt::format(fmt::runtime(texts::kWritePublicFailed), w.error().message));
    }
    return line;
}

Result<GeneratedKeyPair> generate_key_pair_in_home(std::string_view requested_path, std::string_view passphrase,
                                                   KeyKind kind, const std::optional<std::filesystem::path>& home) {
    const KeyKindInfo& info = key_kind_info(kind);
    std::filesystem::path path(std::string(trim_unicode(requested_path)));
    if (path.empty()) {
        if (!home || home->empty()) return make_error(std::string(texts::kNoHomeForKey));
        const std::filesystem::path dir = *home / ".ssh";
        path = dir / info.default_file;
        if (exists_at(path)) path = dir / info.fallback_file;
    }
    auto line = generate_key_pair_files(path, passphrase, kind, info.display);
    if (!line) return line.take_error();
    return GeneratedKeyPair{path.string(), std::move(*line)};
}

Result<GeneratedKeyPair> generate_key_pair_at(std::string_view requested_path, std::string_view passphrase,
                                              KeyKind kind) {
    std::optional<std::filesystem::path> home;
    if (auto h = platform::home_folder()) home = *h;
    return generate_key_pair_in_home(requested_path, passphrase, kind, home);
}

}  // namespace qv::ssh

using namespace qv::json;

QV_RECORD_TABLE(qv::ssh::GeneratedKeyPair, "GeneratedKeyPair",
                required_field<&qv::ssh::GeneratedKeyPair::path>("path"),
                required_field<&qv::ssh::GeneratedKeyPair::publicKey>("publicKey"))
