// PuTTY key file reader.
#include "ssh/ppk.hpp"

#include <argon2.h>

#include <array>
#include <charconv>
#include <map>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/byte_fields.hpp"

namespace qv::ssh {

namespace {

// Argon2 costs a file may ask for. PuTTY writes 8 MiB and a few passes; a
// crafted file must not make us allocate gigabytes or spin for minutes.
constexpr std::uint32_t kMaxArgon2MemoryKib = 1u << 20;  // 1 GiB
constexpr std::uint32_t kMaxArgon2Passes = 1000;
constexpr std::uint32_t kMaxArgon2Lanes = 64;

PpkLoad failed(std::string why) {
    PpkLoad r;
    r.kind = PpkLoad::Failed;
    r.error = "PuTTY key: " + std::move(why);
    return r;
}

struct Wipe {
    std::string& s;
    ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
};

std::optional<std::uint32_t> number(std::string_view s) {
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        auto [p, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
        if (ec != std::errc{} || p != hex.data() + i + 2) return std::nullopt;
        out.push_back(static_cast<char>(v));
    }
    return out;
}

std::string sha1(std::string_view a, std::string_view b) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx, a.data(), a.size());
    EVP_DigestUpdate(ctx, b.data(), b.size());
    EVP_DigestFinal_ex(ctx, md, &n);
    EVP_MD_CTX_free(ctx);
    std::string out(reinterpret_cast<char*>(md), n);
    OPENSSL_cleanse(md, sizeof md);
    return out;
}

bool aes256_cbc_decrypt(std::string_view key, std::string_view iv, std::string& data) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(data.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (ok) {
        out.resize(static_cast<std::size_t>(n + tail));
        data.swap(out);
    }
    OPENSSL_cleanse(out.data(), out.size());
    return ok;
}

// The fields of the file: "Name: value" lines, the Base64 blocks joined.
struct PpkFields {
    unsigned version = 0;
    std::string algorithm;
    std::map<std::string, std::string, std::less<>> values;
    std::string public_b64;
    std::string private_b64;
};

std::optional<PpkFields> split_fields(std::string_view text, std::string& why) {
    PpkFields f;
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty()) continue;
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos) {
            why = "a line without a field name";
            return std::nullopt;
        }
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 2);
        if (i == 0) {
            if (name.substr(0, kPpkMagic.size()) != kPpkMagic) {
                why = "the first line is not a PuTTY key header";
                return std::nullopt;
            }
            auto v = number(name.substr(kPpkMagic.size()));
            if (!v) {
                why = "the header names no version";
                return std::nullopt;
            }
            f.version = *v;
            f.algorithm = value;
            continue;
        }
        if (name == "Public-Lines" || name == "Private-Lines") {
            auto n = number(value);
            if (!n || *n > lines.size() - i - 1) {
                why = std::string(name) + " counts more lines than the file has";
                return std::nullopt;
            }
            std::string& out = name == "Public-Lines" ? f.public_b64 : f.private_b64;
            for (std::uint32_t k = 0; k < *n; ++k) out.append(lines[++i]);
            continue;
        }
        f.values.emplace(std::string(name), std::string(value));
    }
    return f;
}

const std::string* field(const PpkFields& f, std::string_view name) {
    auto it = f.values.find(name);
    return it == f.values.end() ? nullptr : &it->second;
}

// The private blob in OpenSSH's order, from PuTTY's public and private blobs.
std::optional<std::string> openssh_fields(std::string_view algorithm, std::string_view pub, std::string_view priv) {
    FieldReader p(pub);
    FieldReader s(priv);
    auto type = p.string();
    if (!type || *type != algorithm) return std::nullopt;
    std::string out;
    put_string(out, algorithm);
    if (algorithm == "ssh-rsa") {
        auto e = p.string();
        auto n = p.string();
        auto d = s.string();
        auto pp = s.string();
        auto q = s.string();
        auto iqmp = s.string();
        if (!e || !n || !d || !pp || !q || !iqmp) return std::nullopt;
        for (auto v : {*n, *e, *d, *iqmp, *pp, *q}) put_string(out, v);  // mpints as stored
        return out;
    }
    if (algorithm == "ssh-dss") {
        auto a = p.string();
        auto b = p.string();
        auto c = p.string();
        auto y = p.string();
        auto x = s.string();
        if (!a || !b || !c || !y || !x) return std::nullopt;
        for (auto v : {*a, *b, *c, *y, *x}) put_string(out, v);
        return out;
    }
    if (algorithm.substr(0, 11) == "ecdsa-sha2-") {
        auto curve = p.string();
        auto q = p.string();
        auto d = s.string();
        if (!curve || !q || !d) return std::nullopt;
        for (auto v : {*curve, *q, *d}) put_string(out, v);
        return out;
    }
    if (algorithm == "ssh-ed25519") {
        auto pk = p.string();
        auto seed = s.string();
        if (!pk || !seed || pk->size() != 32) return std::nullopt;
        std::string_view sd = *seed;
        if (sd.size() == 33 && sd.front() == '\0') sd.remove_prefix(1);
        if (sd.size() != 32) return std::nullopt;
        put_string(out, *pk);
        std::string both(sd);
        both.append(*pk);
        put_string(out, both);
        OPENSSL_cleanse(both.data(), both.size());
        return out;
    }
    return std::nullopt;
}

}  // namespace

bool looks_like_ppk(std::string_view text) {
    return text.substr(0, kPpkMagic.size()) == kPpkMagic;
}

PpkLoad read_ppk(std::string_view text, std::string_view passphrase) {
    std::string why;
    auto parsed = split_fields(text, why);
    if (!parsed) return failed(why);
    PpkFields& f = *parsed;
    if (f.version != 2 && f.version != 3) {
        return failed("version " + std::to_string(f.version) +
                      " files are not supported; convert the key with PuTTYgen or ssh-keygen");
    }
    const std::string* enc = field(f, "Encryption");
    const std::string* comment = field(f, "Comment");
    const std::string* mac_hex = field(f, "Private-MAC");
    if (enc == nullptr || comment == nullptr || mac_hex == nullptr) return failed("a required field is missing");
    const bool encrypted = *enc != "none";
    if (encrypted && *enc != "aes256-cbc") return failed("unknown encryption " + *enc);
    if (encrypted && passphrase.empty()) {
        PpkLoad r;
        r.kind = PpkLoad::NeedsPassphrase;
        return r;
    }
    auto pub = base64_decode(f.public_b64);
    auto priv = base64_decode(f.private_b64);
    auto mac = from_hex(*mac_hex);
    if (!pub || !priv || !mac) return failed("the key data is not valid Base64 or hex");
    Wipe wipe_priv{*priv};
    if (encrypted && priv->size() % 16 != 0) return failed("the private data is not whole cipher blocks");

    std::string cipher_key;
    std::string iv(16, '\0');
    std::string mac_key;
    Wipe w1{cipher_key};
    Wipe w2{mac_key};
    const std::string used_pass = encrypted ? std::string(passphrase) : std::string();
    if (f.version == 2) {
        if (encrypted) {
            cipher_key =
                sha1(std::string_view("\0\0\0\0", 4), used_pass) + sha1(std::string_view("\0\0\0\1", 4), used_pass);
            cipher_key.resize(32);
        }
        mac_key = sha1("putty-private-key-file-mac-key", used_pass);
    } else if (encrypted) {
        const std::string* kdf = field(f, "Key-Derivation");
        const std::string* mem = field(f, "Argon2-Memory");
        const std::string* passes = field(f, "Argon2-Passes");
        const std::string* lanes = field(f, "Argon2-Parallelism");
        const std::string* salt_hex = field(f, "Argon2-Salt");
        if (!kdf || !mem || !passes || !lanes || !salt_hex) return failed("the Argon2 fields are missing");
        argon2_type type;
        if (*kdf == "Argon2id") type = Argon2_id;
        else if (*kdf == "Argon2i") type = Argon2_i;
        else if (*kdf == "Argon2d") type = Argon2_d;
        else return failed("unknown key derivation " + *kdf);
        auto m = number(*mem);
        auto t = number(*passes);
        auto p = number(*lanes);
        auto salt = from_hex(*salt_hex);
        if (!m || !t || !p || !salt) return failed("the Argon2 fields are malformed");
        if (*m > kMaxArgon2MemoryKib || *t > kMaxArgon2Passes || *p > kMaxArgon2Lanes) {
            return failed("the Argon2 costs are larger than any key needs");
        }
        std::array<unsigned char, 80> out{};
        const int rc = argon2_hash(*t, *m, *p, used_pass.data(), used_pass.size(), salt->data(), salt->size(),
                                   out.data(), out.size(), nullptr, 0, type, ARGON2_VERSION_13);
        if (rc != ARGON2_OK) return failed(std::string("Argon2 failed: ") + argon2_error_message(rc));
        cipher_key.assign(reinterpret_cast<char*>(out.data()), 32);
        iv.assign(reinterpret_cast<char*>(out.data()) + 32, 16);
        mac_key.assign(reinterpret_cast<char*>(out.data()) + 48, 32);
        OPENSSL_cleanse(out.data(), out.size());
    }
    if (encrypted && !aes256_cbc_decrypt(cipher_key, iv, *priv))
        return failed("the private data could not be decrypted");

    std::string mac_data;
    Wipe w3{mac_data};
    put_string(mac_data, f.algorithm);
    put_string(mac_data, *enc);
    put_string(mac_data, *comment);
    put_string(mac_data, *pub);
    put_string(mac_data, *priv);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned md_len = 0;
    HMAC(f.version == 2 ? EVP_sha1() : EVP_sha256(), mac_key.data(), static_cast<int>(mac_key.size()),
         reinterpret_cast<const unsigned char*>(mac_data.data()), mac_data.size(), md, &md_len);
    const bool mac_ok = md_len == mac->size() && CRYPTO_memcmp(md, mac->data(), md_len) == 0;
    if (!mac_ok) {
        if (encrypted) {
            PpkLoad r;
            r.kind = PpkLoad::WrongPassphrase;
            return r;
        }
        return failed("the file's MAC does not match; the file is damaged");
    }
    auto fields = openssh_fields(f.algorithm, *pub, *priv);
    if (!fields) return failed("unsupported or malformed " + f.algorithm + " key");
    PpkLoad r;
    r.kind = PpkLoad::Loaded;
    r.key = PpkKey{f.algorithm, *comment, std::move(*pub), std::move(*fields)};
    return r;
}

}  // namespace qv::ssh
