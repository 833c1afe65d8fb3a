// OpenSSH known-hosts files and key fingerprints.
#include "ssh/ssh_known.hpp"

#include <algorithm>

#include "sources/ssh_config.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"
#include "base/base64.hpp"
#include "base/byte_fields.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::ssh {

namespace fs = std::filesystem;

namespace {

std::string digest(const EVP_MD* md, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(out), len);
}

// Standard Base64 with padding, else the same without it.
std::optional<std::string> decode_base64_lenient(std::string_view text) {
    if (auto d = base64_decode(text)) return d;
    if (text.size() % 4 == 1 || text.find('=') != std::string_view::npos) return std::nullopt;
    std::string padded(text);
    padded.append((4 - padded.size() % 4) % 4, '=');
    return base64_decode(padded);
}

std::vector<std::string_view> split_tokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_ascii_space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_ascii_space(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}


// A "|1|salt|hash" piece: HMAC-SHA1 of a name form keyed with the salt.
bool hashed_piece_matches(std::string_view piece, const std::vector<std::string>& forms) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = piece.find('|', start);
        parts.push_back(piece.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    if (parts.size() != 4 || !parts[0].empty() || parts[1] != "1") return false;
    auto salt = decode_base64_lenient(parts[2]);
    auto hash = decode_base64_lenient(parts[3]);
    if (!salt || !hash || hash->size() != 20) return false;
    for (const auto& form : forms) {
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
                 reinterpret_cast<const unsigned char*>(form.data()), form.size(), mac, &len) == nullptr)
            continue;
        if (len == 20 && std::string_view(reinterpret_cast<const char*>(mac), len) == *hash) return true;
    }
    return false;
}

bool piece_matches(std::string_view piece, const std::vector<std::string>& forms) {
    if (piece.starts_with("|1|")) return hashed_piece_matches(piece, forms);
    for (const auto& form : forms)
        if (piece == form || host_pattern_matches(piece, form)) return true;
    return false;
}

// At least one plain piece matches and no negated one does.
bool host_field_applies(std::string_view field, const std::vector<std::string>& forms) {
    bool any = false;
    std::size_t start = 0;
    while (start <= field.size()) {
        std::size_t comma = field.find(',', start);
        std::string_view piece =
            ascii_trim(field.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        start = comma == std::string_view::npos ? field.size() + 1 : comma + 1;
        if (piece.empty()) continue;
        if (piece.front() == '!') {
            if (piece_matches(piece.substr(1), forms)) return false;
        } else if (!any && piece_matches(piece, forms)) {
            any = true;
        }
    }
    return any;
}

std::optional<std::string> read_text_file(const fs::path& path) {
    // Only a regular file of sane size: a FIFO would hold the connect.
    constexpr std::size_t kKnownHostsLimit = 16u << 20;  // 16 MiB
    auto bytes = platform::read_file_bytes(path, platform::Links::Follow, kKnownHostsLimit);
    if (!bytes) return std::nullopt;
    std::string text = std::move(*bytes);
    if (!json::is_valid_utf8(text)) return std::string();
    return text;
}

}  // namespace

std::optional<SshPublicKey> SshPublicKey::from_blob(std::string blob) {
    FieldReader fields(blob);
    auto type = fields.string();
    if (!type || type->empty()) return std::nullopt;
    SshPublicKey k;
    k.algorithm_ = std::string(*type);
    const bool ecdsa = k.algorithm_.starts_with("ecdsa-") || k.algorithm_.starts_with("sk-ecdsa-");
    if (ecdsa) {
        auto curve = fields.string();
        if (!curve) return std::nullopt;
        k.curve_ = std::string(*curve);
    }
    // The library parses the rest: a blob it cannot read is no key.
    const enum ssh_keytypes_e kt = ssh_key_type_from_name(k.algorithm_.c_str());
    if (kt == SSH_KEYTYPE_UNKNOWN) return std::nullopt;
    const std::string b64 = base64_encode(blob);
    ssh_key parsed = nullptr;
    const int rc = ssh_pki_import_pubkey_base64(b64.c_str(), kt, &parsed);
    if (parsed != nullptr) ssh_key_free(parsed);
    if (rc != SSH_OK) return std::nullopt;
    k.blob_ = std::move(blob);
    return k;
}

std::optional<SshPublicKey> SshPublicKey::from_base64(std::string_view text) {
    auto blob = base64_decode(text);
    if (!blob) return std::nullopt;
    return from_blob(std::move(*blob));
}

std::string fingerprint_sha256_text(const SshPublicKey& key) {
    std::string b64 = base64_encode(digest(EVP_sha256(), key.blob()));
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return "SHA256:" + b64;
}

std::string fingerprint_md5_text(const SshPublicKey& key) {
    std::string out = "MD5:";
    for (unsigned char c : digest(EVP_md5(), key.blob())) out += fmt::format("{:02x}", c);
    return out;
}

std::string md5_colon_form(std::string_view md5_text) {
    std::string_view hex = md5_text.starts_with("MD5:") ? md5_text.substr(4) : md5_text;
    std::string out = "MD5:";
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i > 0) out += ':';
        out.append(hex.substr(i, 2));
    }
    return out;
}

std::vector<std::string> known_host_name_forms(std::string_view host, std::uint16_t port) {
    std::vector<std::string> out;
    if (port == 22) out.emplace_back(host);
    out.push_back(fmt::format("[{}]:{}", host, port));
    return out;
}

std::vector<std::string> host_names_for_lookup(std::string_view typed_host, std::string_view resolved_host) {
    std::vector<std::string> out;
    for (std::string_view h : {trim_unicode(typed_host), trim_unicode(resolved_host)}) {
        if (h.empty()) continue;
        if (!out.empty() && out.front() == h) continue;
        out.emplace_back(h);
    }
    return out;
}

std::vector<fs::path> default_known_hosts_files() {
    std::vector<fs::path> out;
    // home_dir() falls back to the current folder, which is no home to
    // read OpenSSH's files from.
    const fs::path home = platform::home_dir();
    if (!home.empty() && home.is_absolute()) {
        out.push_back(home / ".ssh" / "known_hosts");
        out.push_back(home / ".ssh" / "known_hosts2");
    }
    out.emplace_back("/etc/ssh/ssh_known_hosts");
    return out;
}

void scan_known_hosts_text(std::string_view text, const std::vector<std::string>& host_names, std::uint16_t port,
                           const SshPublicKey& key, KnownHostsScan& scan) {
    std::vector<std::string> forms;
    for (const auto& name : host_names)
        for (auto& f : known_host_name_forms(name, port)) forms.push_back(std::move(f));

    std::size_t start = 0;
    while (start < text.size() && !scan.revoked) {
        std::size_t nl = text.find('\n', start);
        std::string_view line =
            ascii_trim(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        if (line.empty() || line.front() == '#') continue;
        auto tokens = split_tokens(line);
        bool revocation = false;
        std::size_t first = 0;
        if (!tokens.empty() && tokens[0].front() == '@') {
            // A certificate authority vouches for certificates, which this
            // check does not take; only a revocation counts.
            if (!ascii_iequals(tokens[0], "@revoked")) continue;
            revocation = true;
            first = 1;
        }
        if (tokens.size() < first + 3) continue;
        if (!host_field_applies(tokens[first], forms)) continue;
        auto entry = SshPublicKey::from_base64(tokens[first + 2]);
        if (!entry) continue;
        if (*entry == key) {
            if (revocation) {
                scan.revoked = fingerprint_sha256_text(*entry);
                return;
            }
            scan.matched = true;
        } else if (!revocation && !scan.mismatch && entry->same_kind(key)) {
            scan.mismatch = fingerprint_sha256_text(*entry);
        }
    }
}

OpenSshLookup load_known_hosts_from(const std::vector<fs::path>& files, const std::vector<std::string>& host_names,
                                    std::uint16_t port, const SshPublicKey& key) {
    KnownHostsScan scan;
    for (const auto& file : files) {
        auto text = read_text_file(file);
        if (!text) continue;
        scan_known_hosts_text(*text, host_names, port, key, scan);
        if (scan.revoked) return {OpenSshLookup::Kind::Revoked, *scan.revoked};
    }
    if (scan.matched) return {OpenSshLookup::Kind::Match, {}};
    if (scan.mismatch) return {OpenSshLookup::Kind::Mismatch, *scan.mismatch};
    return {};
}

std::vector<std::string> known_host_key_types(const std::vector<fs::path>& files,
                                              const std::vector<std::string>& host_names, std::uint16_t port) {
    std::vector<std::string> forms;
    for (const auto& name : host_names)
        for (auto& f : known_host_name_forms(name, port)) forms.push_back(std::move(f));
    std::vector<std::string> types;
    for (const auto& file : files) {
        auto text = read_text_file(file);
        if (!text) continue;
        std::string_view rest = *text;
        while (!rest.empty()) {
            const std::size_t nl = rest.find('\n');
            std::string_view line = ascii_trim(rest.substr(0, nl));
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            if (line.empty() || line.front() == '#' || line.front() == '@') continue;
            auto tokens = split_tokens(line);
            if (tokens.size() < 3 || !host_field_applies(tokens[0], forms)) continue;
            std::string type(tokens[1]);
            if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(std::move(type));
        }
    }
    return types;
}

std::vector<std::string> prefer_known_host_key_algorithms(const std::vector<std::string>& offered,
                                                          const std::vector<std::string>& known_types) {
    auto verifies_known = [&](std::string_view algorithm) {
        for (const auto& t : known_types) {
            if (t == algorithm) return true;
            // One RSA key signs with any of the RSA algorithms.
            if (t == "ssh-rsa" && (algorithm == "rsa-sha2-512" || algorithm == "rsa-sha2-256")) return true;
        }
        return false;
    };
    std::vector<std::string> first, rest;
    for (const auto& a : offered) (verifies_known(a) ? first : rest).push_back(a);
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

OpenSshLookup load_known_hosts(const std::vector<std::string>& host_names, std::uint16_t port, const SshPublicKey& key,
                               const std::vector<fs::path>& extra_files) {
    auto files = default_known_hosts_files();
    files.insert(files.end(), extra_files.begin(), extra_files.end());
    return load_known_hosts_from(files, host_names, port, key);
}

}  // namespace qv::ssh
