// Private key file loading.
#include "ssh/ssh_keys.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <libssh/libssh.h>
#include <openssl/crypto.h>

#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "ssh/auth_texts.hpp"
#include "ssh/openssh_key.hpp"
#include "ssh/ppk.hpp"

namespace qv::ssh {

namespace {

// Key files are a few KiB; anything far larger is not a key.
constexpr std::size_t kMaxKeyFileBytes = 1 << 20;

// libssh calls this when a PEM key needs a passphrase we did not give; with
// no callback at all OpenSSL would prompt on the controlling terminal.
int refuse_passphrase(const char*, char*, size_t, int, int, void*) { return -1; }

struct Wiped {
    std::string s;
    ~Wiped() { OPENSSL_cleanse(s.data(), s.size()); }
};

KeyLoadOutcome outcome(KeyLoadOutcome::Kind kind) {
    KeyLoadOutcome o;
    o.kind = kind;
    return o;
}

KeyLoadOutcome failed(std::string sentence) {
    KeyLoadOutcome o;
    o.kind = KeyLoadOutcome::Failed;
    o.error = std::move(sentence);
    return o;
}

std::string library_error_text() {
    return "libssh could not decode the key";
}

// The Part's fallback classification of a library failure.
KeyLoadOutcome classify_library_failure(const std::string& text, const std::string& path, bool had_passphrase) {
    const std::string lower = ascii_lower(text);
    for (std::string_view word : {"encrypted", "passphrase", "bad password", "decryption", "cryptographic"}) {
        if (lower.find(word) != std::string::npos) {
            return outcome(had_passphrase ? KeyLoadOutcome::WrongPassphrase : KeyLoadOutcome::NeedsPassphrase);
        }
    }
    if (text.rfind("PuTTY", 0) == 0 || lower.find("ppk") != std::string::npos) {
        return failed(fmt::format(fmt::runtime(texts::kPuttyKeyFailed), path, text));
    }
    return failed(fmt::format(fmt::runtime(texts::kPrivateKeyFailed), path, text));
}

Result<KeyHandle> import(const std::string& text, const char* passphrase) {
    ssh_key key = nullptr;
    const int rc = ssh_pki_import_privkey_base64(text.c_str(), passphrase, refuse_passphrase, nullptr, &key);
    if (rc != SSH_OK || key == nullptr) return make_error(library_error_text());
    return KeyHandle(key);
}

bool pem_encrypted(std::string_view text) {
    return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
           text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

KeyLoadOutcome loaded(KeyHandle key) {
    KeyLoadOutcome o;
    o.kind = KeyLoadOutcome::Loaded;
    o.key = std::move(key);
    return o;
}

KeyLoadOutcome load_openssh(std::string_view text, const std::string& path, std::string_view passphrase) {
    auto file = parse_openssh_key(text);
    if (!file) return failed(fmt::format(fmt::runtime(texts::kPrivateKeyFailed), path, file.error().message));
    struct WipeSection {
        OpensshKeyFile& f;
        ~WipeSection() { OPENSSL_cleanse(f.private_section.data(), f.private_section.size()); }
    } wipe{*file};
    if (file->encrypted() && passphrase.empty()) return outcome(KeyLoadOutcome::NeedsPassphrase);
    switch (open_private_section(*file, passphrase)) {
        case OpenOutcome::WrongPassphrase: return outcome(KeyLoadOutcome::WrongPassphrase);
        case OpenOutcome::UnknownCipher:
            // libssh 0.10 crashes on encrypted openssh-key-v1 files with an
            // AEAD cipher, so such a file never reaches it.
            return failed(fmt::format(fmt::runtime(texts::kPrivateKeyFailed), path,
                                      fmt::format(fmt::runtime(texts::kKeyCipherUnsupported), file->cipher)));
        case OpenOutcome::Opened: break;
    }
    Wiped plain{armour_openssh_key(*file)};
    auto key = import(plain.s, nullptr);
    if (!key) return failed(fmt::format(fmt::runtime(texts::kPrivateKeyFailed), path, key.error().message));
    return loaded(std::move(*key));
}

KeyLoadOutcome load_ppk(std::string_view text, const std::string& path, std::string_view passphrase) {
    PpkLoad p = read_ppk(text, passphrase);
    switch (p.kind) {
        case PpkLoad::NeedsPassphrase: return outcome(KeyLoadOutcome::NeedsPassphrase);
        case PpkLoad::WrongPassphrase: return outcome(KeyLoadOutcome::WrongPassphrase);
        case PpkLoad::Failed: return failed(fmt::format(fmt::runtime(texts::kPuttyKeyFailed), path, p.error));
        case PpkLoad::Loaded: break;
    }
    OpensshKeyFile f;
    f.cipher = "none";
    f.kdf = "none";
    f.public_blob = p.key.public_blob;
    f.private_section = plain_private_section(p.key.key_fields, p.key.comment);
    OPENSSL_cleanse(p.key.key_fields.data(), p.key.key_fields.size());
    Wiped plain{armour_openssh_key(f)};
    OPENSSL_cleanse(f.private_section.data(), f.private_section.size());
    auto key = import(plain.s, nullptr);
    if (!key) {
        return failed(fmt::format(fmt::runtime(texts::kPuttyKeyFailed), path,
                                  "PuTTY key: libssh does not take this " + p.key.algorithm + " key"));
    }
    return loaded(std::move(*key));
}

}  // namespace

void KeyDeleter::operator()(ssh_key key) const { ssh_key_free(key); }

KeyLoadOutcome load_private_key_text(std::string_view text, const std::string& path, std::string_view passphrase) {
    if (looks_like_ppk(text)) return load_ppk(text, path, passphrase);
    if (looks_like_openssh_key(text)) return load_openssh(text, path, passphrase);
    const bool encrypted = pem_encrypted(text);
    if (encrypted && passphrase.empty()) return outcome(KeyLoadOutcome::NeedsPassphrase);
    Wiped pass{std::string(passphrase)};
    auto key = import(std::string(text), passphrase.empty() ? nullptr : pass.s.c_str());
    if (key) return loaded(std::move(*key));
    // The headers said encrypted and a passphrase was given: it did not open.
    if (encrypted) return outcome(KeyLoadOutcome::WrongPassphrase);
    return classify_library_failure(key.error().message, path, !passphrase.empty());
}

KeyLoadOutcome load_private_key_file(const std::string& path, std::string_view passphrase) {
    Wiped text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failed(fmt::format(fmt::runtime(texts::kReadFailed), path, std::strerror(errno)));
    const platform::ReadToEnd read = platform::read_to_end(fd, text.s, kMaxKeyFileBytes);
    ::close(fd);
    if (read.error != 0)
        return failed(fmt::format(fmt::runtime(texts::kReadFailed), path, std::strerror(read.error)));
    if (read.too_large)
        return failed(fmt::format(fmt::runtime(texts::kPrivateKeyFailed), path, "the file is too large for a key"));
    return load_private_key_text(text.s, path, passphrase);
}

std::string canonical_key_path(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::canonical(path, ec);
    return ec ? path : p.string();
}

Tristate server_offers_rsa_sha2_512(std::optional<std::string_view> server_sig_algs) {
    if (!server_sig_algs) return Tristate::Unknown;
    if (server_sig_algs->empty()) return Tristate::No;
    std::string_view rest = *server_sig_algs;
    for (;;) {
        const auto comma = rest.find(',');
        if (rest.substr(0, comma) == "rsa-sha2-512") return Tristate::Yes;
        if (comma == std::string_view::npos) return Tristate::No;
        rest.remove_prefix(comma + 1);
    }
}

std::string_view choose_rsa_hash(std::string_view server_sig_algs) {
    return server_offers_rsa_sha2_512(server_sig_algs) == Tristate::Yes ? "rsa-sha2-512" : "rsa-sha2-256";
}

}  // namespace qv::ssh
