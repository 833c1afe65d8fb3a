// Sealing, reading and storing vault entries.
#include "store/vault.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/keychain.hpp"
#include "base/base64.hpp"
#include "store/store.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::store {

namespace fs = std::filesystem;

namespace {

// Names the format and its version; part of every tag, never stored.
constexpr std::string_view kLabel = "quivenly-vault-v1";
static_assert(kLabel.size() == 17);

constexpr std::string_view kNotReadableEntry = "The vault entry is not readable.";
constexpr std::string_view kWrongKey = "The vault key does not open this entry.";
constexpr std::string_view kNotReadableFile = "The vault file is not readable.";
constexpr std::string_view kEmptyKey = "QUIVENLY_VAULT_KEY is empty.";
constexpr std::string_view kSealFailed = "Could not seal the vault entry.";
constexpr std::string_view kSerialiseFailed = "Could not write the vault.";
constexpr std::string_view kWriteFailed = "Could not write the vault: ";
constexpr std::string_view kReadFailed = "Could not read the vault: ";

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view data) {
    std::array<unsigned char, 32> out{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out.data(), &len);
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}


std::string serialise(const std::map<std::string, std::string>& members) {
    json::Writer w(false);
    w.begin_object();
    for (const auto& [name, sealed] : members) {
        w.key(name);
        w.string(sealed);
    }
    w.end_object();
    return w.take();
}

std::optional<std::string> env_value(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::string normalize_credential_name(std::string_view name) {
    std::string out = upper(name);
    for (char& c : out)
        if (c == '-') c = '_';
    return out;
}

std::array<unsigned char, kVaultTagBytes> vault_entry_tag(std::string_view key, std::string_view nonce,
                                                          std::string_view data) {
    std::string input;
    input.reserve(kLabel.size() + nonce.size() + data.size());
    input.append(kLabel).append(nonce).append(data);
    return hmac_sha256(key, input);
}

std::string vault_keystream_xor(std::string_view key, std::string_view nonce, std::string_view data) {
    std::string out(data);
    std::string block_input(nonce);
    block_input.append(4, '\0');
    const std::size_t ctr = nonce.size();
    for (std::size_t off = 0, i = 0; off < out.size(); off += 32, ++i) {
        auto n = static_cast<std::uint32_t>(i);
        block_input[ctr] = static_cast<char>(n >> 24);
        block_input[ctr + 1] = static_cast<char>(n >> 16);
        block_input[ctr + 2] = static_cast<char>(n >> 8);
        block_input[ctr + 3] = static_cast<char>(n);
        auto block = hmac_sha256(key, block_input);
        for (std::size_t j = 0; j < 32 && off + j < out.size(); ++j)
            out[off + j] = static_cast<char>(static_cast<unsigned char>(out[off + j]) ^ block[j]);
    }
    return out;
}

Result<std::string> seal_vault_entry(std::string_view key, std::string_view secret) {
    if (key.empty()) return make_error(std::string(kEmptyKey));
    std::string nonce(kVaultNonceBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce.size())) != 1)
        return make_error(std::string(kSealFailed));
    std::string cipher = vault_keystream_xor(key, nonce, secret);
    auto tag = vault_entry_tag(key, nonce, cipher);
    std::string entry = nonce + cipher;
    entry.append(reinterpret_cast<const char*>(tag.data()), tag.size());
    return base64_encode(entry);
}

Result<std::string> open_vault_entry(std::string_view key, std::string_view sealed) {
    auto bytes = base64_decode(ascii_trim(sealed));
    if (!bytes || bytes->size() < kVaultNonceBytes + kVaultTagBytes) return make_error(std::string(kNotReadableEntry));
    std::string_view all(*bytes);
    std::string_view nonce = all.substr(0, kVaultNonceBytes);
    std::string_view cipher = all.substr(kVaultNonceBytes, all.size() - kVaultNonceBytes - kVaultTagBytes);
    std::string_view stored_tag = all.substr(all.size() - kVaultTagBytes);
    auto tag = vault_entry_tag(key, nonce, cipher);
    if (CRYPTO_memcmp(tag.data(), stored_tag.data(), kVaultTagBytes) != 0) return make_error(std::string(kWrongKey));
    std::string plain = vault_keystream_xor(key, nonce, cipher);
    if (!json::is_valid_utf8(plain)) return make_error(std::string(kNotReadableEntry));
    return plain;
}

Result<std::map<std::string, std::string>> read_vault_file(const fs::path& config_dir) {
    fs::path path = config_dir / kVaultFileName;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::map<std::string, std::string>{};
    constexpr std::size_t kVaultLimit = 16u << 20;  // 16 MiB
    auto read = platform::read_store_file(path, platform::Links::Follow, kVaultLimit);
    if (!read) {
        const Error& e = read.error();
        return make_error(e.detail.empty() ? e.message : std::string(kReadFailed) + e.detail);
    }
    if (!*read) return std::map<std::string, std::string>{};
    auto v = json::parse(**read);
    if (!v || !v->is_object()) return make_error(std::string(kNotReadableFile));
    std::map<std::string, std::string> out;
    for (const auto& [name, val] : json::members(*v)) {
        if (!val.is_string()) return make_error(std::string(kNotReadableFile));
        out[name] = val.get<std::string>();
    }
    return out;
}

Status vault_store_secret(const fs::path& config_dir, std::string_view name, std::string_view secret,
                          std::string_view key) {
    if (auto current = read_vault_file(config_dir); !current) return current.take_error();
    std::string member = upper(name);
    auto sealed = seal_vault_entry(key, secret);
    if (!sealed) return sealed.take_error();

    if (auto st = platform::create_private_dirs(config_dir); !st)
        return make_error(std::string(kWriteFailed) + st.error().detail);

    const fs::path path = config_dir / kVaultFileName;
    auto lock = platform::FileLock::acquire(path);
    if (!lock) return make_error(std::string(kWriteFailed) + lock.error().detail);
    // Read again under the lock: another process may have stored meanwhile.
    auto members = read_vault_file(config_dir);
    if (!members) return members.take_error();
    (*members)[member] = std::move(*sealed);
    std::string text = serialise(*members);
    if (text.empty()) return make_error(std::string(kSerialiseFailed));
    if (auto st = platform::write_file_atomic(path, text, 0600); !st)
        return make_error(std::string(kWriteFailed) + st.error().detail);
    return {};
}

Result<std::string> lookup_named_credential(std::string_view name, const fs::path& config_dir,
                                            const KeychainReader& keychain) {
    if (name.empty()) return std::string{};
    std::string normal = normalize_credential_name(name);
    std::string env_name = std::string(kCredentialEnvPrefix) + normal;
    if (auto v = env_value(env_name); v && !v->empty()) return *v;
    if (keychain) {
        if (auto v = keychain("cred:" + normal); v && !v->empty()) return *v;
    }
    if (auto key = env_value(std::string(kVaultKeyEnv)); key && !key->empty()) {
        auto members = read_vault_file(config_dir);
        if (!members) return members.take_error();
        if (auto it = members->find(normal); it != members->end()) {
            auto secret = open_vault_entry(*key, it->second);
            if (!secret) return secret.take_error();
            if (!secret->empty()) return std::move(*secret);
        }
    }
    return make_error("Credential " + std::string(name) + " is not set (" + env_name + ").", "credential_not_found");
}

Result<std::string> lookup_named_credential(std::string_view name) {
    KeychainReader keychain = [](std::string_view entry) -> std::optional<std::string> {
        auto r = platform::keychain_read_secret(entry);
        return r.ok() ? *r : std::nullopt;
    };
    return lookup_named_credential(name, store::config_dir(), keychain);
}

}  // namespace qv::store