// openssh-key-v1 reading and writing.
#include "ssh/openssh_key.hpp"

#include <array>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "ssh/bcrypt_pbkdf.hpp"
#include "base/byte_fields.hpp"

namespace qv::ssh {

namespace {

constexpr std::string_view kMagic{"openssh-key-v1\0", 15};

struct CipherInfo {
    std::string_view name;
    const EVP_CIPHER* (*cipher)();
    std::size_t key_len;
    std::size_t block;
};

constexpr CipherInfo kCiphers[] = {
    {"aes128-ctr", EVP_aes_128_ctr, 16, 16}, {"aes192-ctr", EVP_aes_192_ctr, 24, 16},
    {"aes256-ctr", EVP_aes_256_ctr, 32, 16}, {"aes128-cbc", EVP_aes_128_cbc, 16, 16},
    {"aes192-cbc", EVP_aes_192_cbc, 24, 16}, {"aes256-cbc", EVP_aes_256_cbc, 32, 16},
};

const CipherInfo* find_cipher(std::string_view name) {
    for (const auto& c : kCiphers) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// Encrypts or decrypts `data` in place; no padding is added or removed.
bool run_cipher(const CipherInfo& c, const std::uint8_t* key, const std::uint8_t* iv, std::string& data,
                bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int n = 0;
    int tail = 0;
    std::string out(data.size() + 32, '\0');
    bool ok = EVP_CipherInit_ex(ctx, c.cipher(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                               reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) ==
                  1 &&
              EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (ok) {
        out.resize(static_cast<std::size_t>(n + tail));
        OPENSSL_cleanse(data.data(), data.size());
        data.swap(out);
    }
    OPENSSL_cleanse(out.data(), out.size());
    return ok;
}

void pad_to(std::string& section, std::size_t block) {
    for (unsigned char i = 1; section.size() % block != 0; ++i) section.push_back(static_cast<char>(i));
}

std::string section_with(std::uint32_t check, std::string_view key_fields, std::string_view comment,
                         std::size_t block) {
    std::string s;
    put_u32(s, check);
    put_u32(s, check);
    s.append(key_fields);
    put_string(s, comment);
    pad_to(s, block);
    return s;
}

std::uint32_t random_check() {
    std::array<std::uint8_t, 4> b{};
    os_random_bytes(b);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

bool looks_like_openssh_key(std::string_view text) {
    return text.find(kOpensshBegin) != std::string_view::npos;
}

Result<OpensshKeyFile> parse_openssh_key(std::string_view text) {
    const auto begin = text.find(kOpensshBegin);
    const auto end = text.find(kOpensshEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
        return make_error("the OpenSSH key armour is incomplete");
    }
    std::string b64;
    for (char ch : text.substr(begin + kOpensshBegin.size(), end - begin - kOpensshBegin.size())) {
        if (ch != '\n' && ch != '\r' && ch != ' ' && ch != '\t') b64.push_back(ch);
    }
    auto raw = base64_decode(b64);
    if (!raw) return make_error("the OpenSSH key is not valid Base64");
    std::string_view data = *raw;
    if (data.substr(0, kMagic.size()) != kMagic) return make_error("the OpenSSH key has no openssh-key-v1 header");
    FieldReader r(data.substr(kMagic.size()));
    OpensshKeyFile f;
    auto cipher = r.string();
    auto kdf = r.string();
    auto kdf_options = r.string();
    auto nkeys = r.u32();
    if (!cipher || !kdf || !kdf_options || !nkeys) return make_error("the OpenSSH key header is truncated");
    if (*nkeys != 1) return make_error("the OpenSSH key file must hold exactly one key");
    auto pub = r.string();
    auto priv = r.string();
    if (!pub || !priv) return make_error("the OpenSSH key is truncated");
    f.cipher = *cipher;
    f.kdf = *kdf;
    f.public_blob = *pub;
    f.private_section = *priv;
    if (f.kdf == "bcrypt") {
        FieldReader o(*kdf_options);
        auto salt = o.string();
        auto rounds = o.u32();
        if (!salt || !rounds) return make_error("the OpenSSH key's bcrypt options are malformed");
        f.salt = *salt;
        f.rounds = *rounds;
    } else if (f.kdf != "none") {
        return make_error("the OpenSSH key uses an unknown key derivation " + f.kdf);
    }
    if (f.encrypted() && f.kdf == "none") return make_error("the OpenSSH key is encrypted without a key derivation");
    return f;
}

OpenOutcome open_private_section(OpensshKeyFile& file, std::string_view passphrase) {
    if (!file.encrypted()) return OpenOutcome::Opened;
    const CipherInfo* c = find_cipher(file.cipher);
    if (c == nullptr || file.kdf != "bcrypt") return OpenOutcome::UnknownCipher;
    if (passphrase.empty() || file.private_section.size() % c->block != 0) return OpenOutcome::WrongPassphrase;
    std::vector<std::uint8_t> keyiv(c->key_len + 16);
    if (!bcrypt_pbkdf(passphrase, file.salt, file.rounds, keyiv)) return OpenOutcome::WrongPassphrase;
    std::string plain = file.private_section;
    const bool ok = run_cipher(*c, keyiv.data(), keyiv.data() + c->key_len, plain, false);
    OPENSSL_cleanse(keyiv.data(), keyiv.size());
    FieldReader r(plain);
    auto a = r.u32();
    auto b = r.u32();
    if (!ok || !a || !b || *a != *b) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return OpenOutcome::WrongPassphrase;
    }
    file.private_section.swap(plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    file.cipher = "none";
    file.kdf = "none";
    file.salt.clear();
    file.rounds = 0;
    return OpenOutcome::Opened;
}

std::string armour_openssh_key(const OpensshKeyFile& file) {
    std::string raw(kMagic);
    put_string(raw, file.cipher);
    put_string(raw, file.kdf);
    std::string options;
    if (file.kdf == "bcrypt") {
        put_string(options, file.salt);
        put_u32(options, file.rounds);
    }
    put_string(raw, options);
    put_u32(raw, 1);
    put_string(raw, file.public_blob);
    put_string(raw, file.private_section);
    std::string b64 = base64_encode(raw);
    OPENSSL_cleanse(raw.data(), raw.size());
    std::string out(kOpensshBegin);
    out.push_back('\n');
    // 70 columns, as ssh-keygen writes them.
    for (std::size_t i = 0; i < b64.size(); i += 70) {
        out.append(b64, i, 70);
        out.push_back('\n');
    }
    out.append(kOpensshEnd);
    out.push_back('\n');
    OPENSSL_cleanse(b64.data(), b64.size());
    return out;
}

std::string plain_private_section(std::string_view key_fields, std::string_view comment) {
    return section_with(random_check(), key_fields, comment, 8);
}

Result<std::string> write_openssh_key(std::string_view public_blob, std::string_view key_fields,
                                      std::string_view comment, std::string_view passphrase) {
    OpensshKeyFile f;
    f.public_blob = public_blob;
    if (passphrase.empty()) {
        f.cipher = "none";
        f.kdf = "none";
        f.private_section = plain_private_section(key_fields, comment);
        std::string text = armour_openssh_key(f);
        OPENSSL_cleanse(f.private_section.data(), f.private_section.size());
        return text;
    }
    const CipherInfo& c = *find_cipher("aes256-ctr");
    f.cipher = c.name;
    f.kdf = "bcrypt";
    f.rounds = kNewKeyKdfRounds;
    f.salt.resize(kNewKeySaltBytes);
    os_random_bytes(std::span(reinterpret_cast<std::uint8_t*>(f.salt.data()), f.salt.size()));
    std::vector<std::uint8_t> keyiv(c.key_len + 16);
    if (!bcrypt_pbkdf(passphrase, f.salt, f.rounds, keyiv)) return make_error("the key derivation failed");
    f.private_section = section_with(random_check(), key_fields, comment, c.block);
    const bool ok = run_cipher(c, keyiv.data(), keyiv.data() + c.key_len, f.private_section, true);
    OPENSSL_cleanse(keyiv.data(), keyiv.size());
    if (!ok) {
        OPENSSL_cleanse(f.private_section.data(), f.private_section.size());
        return make_error("aes256-ctr is not available");
    }
    return armour_openssh_key(f);
}

}  // namespace qv::ssh
