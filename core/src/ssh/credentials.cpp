// Credential references and their providers.
#include "ssh/credentials.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "platform/child_process.hpp"
#include "platform/curl.hpp"
#include "platform/keychain.hpp"
#include "base/json.hpp"
#include "store/store.hpp"
#include "base/text.hpp"
#include "ssh/auth_texts.hpp"
#include "store/vault.hpp"

extern char** environ;

namespace qv::ssh {

namespace {

constexpr long kVaultTimeoutS = 15;

Error provider_failure(std::string_view message, std::string_view hint) {
    return make_error(provider_error(message, hint));
}

std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
    for (auto w : words) {
        if (text.find(w) != std::string::npos) return true;
    }
    return false;
}

// Invalid UTF-8 replaced, as tools' output is read.
std::string utf8_text(std::string_view bytes) { return json::to_valid_utf8(bytes); }

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

bool executable_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string find_on_path(std::string_view tool, std::string_view path) {
    std::size_t pos = 0;
    for (;;) {
        const auto colon = path.find(':', pos);
        const std::string dir(path.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos));
        // An empty entry would mean the current folder: a tool planted
        // there must not receive the request for a secret.
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + std::string(tool);
            if (executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return {};
        pos = colon + 1;
    }
}

// ---- 1Password ------------------------------------------------------------

Result<std::string> op_secret(const std::string& reference) {
    const ProviderRun run = run_provider(provider_command("op"), {"read", "--no-newline", reference});
    if (!run.started) return provider_failure("op was not found.", "install the 1Password CLI and run `op signin`.");
    if (run.status != 0) {
        const std::string err = ascii_lower(utf8_text(run.err));
        if (contains_any(err, {"sign in", "signed in", "not currently"})) {
            return provider_failure("op is not signed in.", "run `op signin`.");
        }
        return provider_failure("op could not read that item.", "check the op:// vault, item, and field.");
    }
    return trimmed(utf8_text(run.out));
}

// ---- Bitwarden ------------------------------------------------------------

std::optional<std::string> nonempty_string(const json::Value* v) {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    std::string s = v->get<std::string>();
    if (s.empty()) return std::nullopt;
    return s;
}

Result<std::string> bw_secret(std::string_view reference) {
    const std::string_view rest = reference.substr(5);
    const auto slash = rest.rfind('/');
    const std::string_view item = slash == std::string_view::npos ? std::string_view{} : rest.substr(0, slash);
    const std::string_view field = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (item.empty() || field.empty()) {
        return provider_failure("A Bitwarden reference looks like bw://item/password.", "name the item and the field.");
    }
    // "--" ends the options: an item beginning with "-" stays an item.
    const ProviderRun run = run_provider(provider_command("bw"), {"get", "item", "--", std::string(item)});
    if (!run.started) return provider_failure("bw was not found.", "install the Bitwarden CLI and run `bw unlock`.");
    if (run.status != 0) {
        const std::string err = ascii_lower(utf8_text(run.err));
        if (contains_any(err, {"locked", "unlock", "not logged"})) {
            return provider_failure("Bitwarden is locked.", "run `bw unlock`.");
        }
        return provider_failure("bw could not read that item.", "check the item id or name.");
    }
    const Error no_field = provider_failure("That Bitwarden item has no such field.",
                                            "use password or a custom field name.");
    auto parsed = json::parse(utf8_text(run.out));
    if (!parsed) return no_field;
    const json::Value& doc = *parsed;
    if (ascii_iequals(field, "password") && doc.is_object()) {
        const auto login = doc.find("login");
        if (login != doc.end() && login->is_object()) {
            const auto pw = login->find("password");
            if (auto s = nonempty_string(pw != login->end() ? &*pw : nullptr)) return *s;
        }
    }
    if (doc.is_object()) {
        const auto fields = doc.find("fields");
        if (fields != doc.end() && fields->is_array()) {
            for (const auto& f : *fields) {
                if (!f.is_object()) continue;
                const auto name = f.find("name");
                if (name == f.end() || !name->is_string() ||
                    !ascii_iequals(name->get_ref<const std::string&>(), field)) {
                    continue;
                }
                const auto value = f.find("value");
                if (auto s = nonempty_string(value != f.end() ? &*value : nullptr)) return *s;
                return no_field;
            }
        }
    }
    return no_field;
}

// ---- HashiCorp Vault ------------------------------------------------------

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percent_encode(std::string_view segment) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : segment) {
        if (unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Each "/"-separated segment encoded on its own; "." and ".." refused so a
// reference cannot climb out of its mount.
std::optional<std::string> encode_segments(std::string_view path) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const auto slash = path.find('/', pos);
        const std::string_view seg =
            path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (seg == "." || seg == "..") return std::nullopt;
        out += percent_encode(seg);
        if (slash == std::string_view::npos) return out;
        out.push_back('/');
        pos = slash + 1;
    }
}

struct HttpAnswer {
    long status = 0;
    std::string body;
    bool body_complete = true;
    std::string body_error;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// One GET over HTTPS only (the token never crosses the network in the
// clear), no redirects (the token header goes to no other server).
Result<HttpAnswer> https_get(const std::string& url, const std::string& header) {
    const platform::CurlApi* c = platform::curl_api();
    if (c == nullptr) return make_error("libcurl could not be loaded");
    CURL* curl = c->easy_init();
    if (curl == nullptr) return make_error("the HTTP client could not start");
    curl_slist* headers = c->slist_append(nullptr, header.c_str());
    HttpAnswer answer;
    char errbuf[CURL_ERROR_SIZE] = {};
    c->easy_setopt(curl, CURLOPT_URL, url.c_str());
    c->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    c->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    c->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    c->easy_setopt(curl, CURLOPT_USERAGENT, "Quivenly");
    c->easy_setopt(curl, CURLOPT_TIMEOUT, kVaultTimeoutS);
    c->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    c->easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    c->easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    c->easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    if (auto ca = env("SSL_CERT_FILE"); ca && !ca->empty()) c->easy_setopt(curl, CURLOPT_CAINFO, ca->c_str());
    const CURLcode rc = c->easy_perform(curl);
    c->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    c->easy_cleanup(curl);
    OPENSSL_cleanse(const_cast<char*>(headers->data), header.size());
    c->slist_free_all(headers);
    if (rc != CURLE_OK && answer.status == 0) return make_error(errbuf[0] != '\0' ? errbuf : c->easy_strerror(rc));
    if (rc != CURLE_OK) {
        answer.body_complete = false;
        answer.body_error = errbuf[0] != '\0' ? errbuf : c->easy_strerror(rc);
    }
    return answer;
}

std::optional<std::string> vault_token() {
    if (auto t = env("VAULT_TOKEN")) {
        std::string v = trimmed(*t);
        if (!v.empty()) return v;
    }
    const auto home = env("HOME");
    const std::string file = home ? *home + "/.vault-token" : std::string(".vault-token");
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string v = trimmed(ss.str());
    if (v.empty()) return std::nullopt;
    return v;
}

Result<std::string> vault_secret(std::string_view reference) {
    const std::string_view rest = reference.substr(8);
    const auto hash = rest.rfind('#');
    if (hash == std::string_view::npos || hash == 0 || hash + 1 == rest.size()) {
        return provider_failure("A Vault reference looks like vault://v2/secret/router1#password.",
                                "name the KV version, mount, path, and key.");
    }
    const std::string_view key = rest.substr(hash + 1);
    const std::string_view before = rest.substr(0, hash);
    const auto s1 = before.find('/');
    if (s1 == std::string_view::npos) {
        return provider_failure("The Vault path needs a version and a mount.",
                                "use vault://v2/secret/router1#password.");
    }
    const std::string_view version = before.substr(0, s1);
    const std::string_view after = before.substr(s1 + 1);
    const auto s2 = after.find('/');
    if (s2 == std::string_view::npos) {
        return provider_failure("The Vault path needs a mount and a secret path.",
                                "use vault://v2/secret/router1#password.");
    }
    const std::string_view mount = after.substr(0, s2);
    const std::string_view path = after.substr(s2 + 1);

    auto addr = env("VAULT_ADDR");
    if (!addr || !json::is_valid_utf8(*addr)) {
        return provider_failure("VAULT_ADDR is not set.",
                                "export VAULT_ADDR with the HTTPS address of your Vault server, for example "
                                "https://vault.example.com:8200.");
    }
    std::string token_text;
    if (auto t = vault_token()) token_text = std::move(*t);
    else return provider_failure("VAULT_TOKEN is not set.", "export VAULT_TOKEN or run `vault login`.");
    struct Wipe {
        std::string& s;
        ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
    } wipe_token{token_text};

    std::string base = *addr;
    while (!base.empty() && base.back() == '/') base.pop_back();
    auto target = vault_target(version, mount, path, key);
    if (!target) return target.take_error();

    std::string header = "X-Vault-Token: " + token_text;
    Wipe wipe_header{header};
    auto answer = https_get(base + target->url_path, header);
    if (!answer)
        return provider_failure("Could not reach Vault (" + answer.error().message + ").", "check VAULT_ADDR.");
    if (answer->status == 401 || answer->status == 403)
        return provider_failure("Vault rejected the token.", "run `vault login`.");
    if (answer->status == 404)
        return provider_failure("Vault has no secret at that path.", "check the mount and path.");
    if (answer->status < 200 || answer->status >= 300) {
        return provider_failure(
            fmt::format("Could not reach Vault (the server answered HTTP status {}).", answer->status),
            "check VAULT_ADDR.");
    }
    if (!answer->body_complete) return make_error("Vault response could not be read (" + answer->body_error + ").");
    auto doc = json::parse(answer->body);
    OPENSSL_cleanse(answer->body.data(), answer->body.size());
    if (!doc) return make_error("Vault did not return JSON.");
    const json::Value* v = &*doc;
    for (const auto& m : target->members) {
        if (!v->is_object()) {
            v = nullptr;
            break;
        }
        auto it = v->find(m);
        if (it == v->end()) {
            v = nullptr;
            break;
        }
        v = &*it;
    }
    if (auto s = nonempty_string(v)) return *s;
    return provider_failure("That Vault secret has no such key.", "check the key name.");
}

// ---- keychain -------------------------------------------------------------

Result<std::string> keychain_secret(std::string_view reference) {
    const std::string account = trimmed(reference.substr(11));
    if (account.empty()) return provider_failure("A keychain reference needs an account.", "use keychain://router1.");
    auto read = platform::keychain_read_secret(account);
    if (!read) return provider_failure(read.error().message, "install secret-tool or use the system keychain.");
    std::string secret = read->has_value() ? trimmed(**read) : std::string();
    if (read->has_value()) OPENSSL_cleanse((*read)->data(), (*read)->size());
    if (secret.empty()) {
        return provider_failure("The OS keychain has no entry for " + account + ".",
                                "store it in the system keychain under that account.");
    }
    return secret;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool bare_name(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (unsigned char c : s) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Error not_found() {
    return make_error(std::string(texts::kCredentialNotFoundCode), std::string(texts::kCredentialNotFoundCode));
}

Result<std::string> named_credential(std::string_view name) {
    return store::lookup_named_credential(name, store::config_dir(), [](std::string_view full) -> std::optional<std::string> {
        auto r = platform::keychain_read_secret(full);
        if (!r || !r->has_value()) return std::nullopt;
        return **r;
    });
}

}  // namespace

std::string provider_error(std::string_view message, std::string_view hint) {
    return std::string(message) + std::string(texts::kFixJoin) + std::string(hint);
}

ProviderCommand provider_command(std::string_view tool) {
    ProviderCommand cmd;
    cmd.tool = tool;
    const auto extra = env("QUIVENLY_PROVIDER_PATH");
    const auto inherited = env("PATH");
    std::string path = inherited.value_or("");
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view kv(*e);
        if (extra && starts_with(kv, "PATH=")) continue;
        cmd.environment.emplace_back(kv);
    }
    if (extra) {
        path = *extra + ":" + inherited.value_or("");
        cmd.environment.push_back("PATH=" + path);
    }
    cmd.program = find_on_path(tool, path.empty() ? std::string_view("/usr/bin:/bin") : std::string_view(path));
    return cmd;
}

ProviderRun run_provider(const ProviderCommand& command, const std::vector<std::string>& args) {
    ProviderRun run;
    if (command.program.empty()) return run;
    std::vector<std::string> argv;
    argv.push_back(command.tool);
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = platform::run_child(command.program, argv, &command.environment);
    if (!child.started()) return run;
    run.started = true;
    run.status = child.status;
    run.out = std::move(child.out);
    run.err = std::move(child.err);
    return run;
}

Result<VaultTarget> vault_target(std::string_view version, std::string_view mount, std::string_view path,
                                 std::string_view key) {
    auto enc_mount = encode_segments(mount);
    auto enc_path = encode_segments(path);
    if (!enc_mount || !enc_path) {
        return provider_failure("A Vault path cannot hold . or .. segments.", "name the mount and path as they are.");
    }
    VaultTarget t;
    if (version == "v2") {
        t.url_path = "/v1/" + *enc_mount + "/data/" + *enc_path;
        t.members = {"data", "data", std::string(key)};
    } else if (version == "v1") {
        t.url_path = "/v1/" + *enc_mount + "/" + *enc_path;
        t.members = {"data", std::string(key)};
    } else {
        return provider_failure("Vault KV version must be v1 or v2.", "use vault://v1/... or vault://v2/...");
    }
    return t;
}

Result<std::string> resolve_provider_secret(std::string_view reference) {
    const std::string ref = trimmed(reference);
    if (ref.empty()) return std::string();
    if (starts_with(ref, "op://")) return op_secret(ref);
    if (starts_with(ref, "bw://")) return bw_secret(ref);
    if (starts_with(ref, "vault://")) return vault_secret(ref);
    if (starts_with(ref, "keychain://")) return keychain_secret(ref);
    return provider_failure("That credential reference is not a known provider.",
                            "use op://vault/item/field, bw://item/field, vault://v2/secret/router1#password, or "
                            "keychain://account.");
}

Result<std::string> resolve_credential(std::string_view value) {
    const std::string v = trimmed(value);
    if (v.find("://") != std::string::npos) {
        auto r = resolve_provider_secret(v);
        if (!r) return not_found();
        return r;
    }
    if (!bare_name(v)) return not_found();
    auto r = named_credential(v);
    if (!r) return not_found();
    return r;
}

Status resolve_credential_reference(ConnectRequest& request) {
    const std::string ref = trimmed(request.credentialRef);
    if (ref.empty()) return {};
    std::string secret;
    if (ref.find("://") != std::string::npos) {
        auto r = resolve_provider_secret(ref);
        if (!r) return r.take_error();
        secret = std::move(*r);
    } else {
        auto r = resolve_credential(ref);
        if (!r) return make_error(fmt::format(fmt::runtime(texts::kCredentialNotSet), ref));
        secret = std::move(*r);
    }
    if (secret.empty()) {
        return provider_failure("The credential provider returned an empty secret.", "check the field name.");
    }
    OPENSSL_cleanse(request.password.data(), request.password.size());
    request.password = std::move(secret);
    request.rememberPassword = false;
    return {};
}

std::string mask_secret_in_text(std::string_view text, std::string_view secret) {
    if (secret.empty()) return std::string(text);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const auto at = text.find(secret, pos);
        if (at == std::string_view::npos) break;
        out.append(text.substr(pos, at - pos));
        out.append("[redacted]");
        pos = at + secret.size();
    }
    out.append(text.substr(pos));
    return out;
}

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    for (;;) {
        const auto nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) return lines;
        pos = nl + 1;
    }
}

std::string join_lines(const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

}  // namespace

std::string strip_password_prompt_lines(std::string_view text) {
    std::vector<std::string_view> kept;
    for (auto line : split_lines(text)) {
        if (!ascii_iequals(trim_unicode(line), "password:")) kept.push_back(line);
    }
    return join_lines(kept);
}

std::string strip_serial_marker_lines(std::string_view text) {
    std::vector<std::string_view> kept;
    for (auto line : split_lines(text)) {
        const auto start = line.find_first_not_of(" \t\r\n\v\f");
        const std::string_view rest = start == std::string_view::npos ? std::string_view{} : line.substr(start);
        if (!starts_with(rest, "quivenly serial-tx")) kept.push_back(line);
    }
    return trimmed(join_lines(kept));
}

std::pair<std::string, bool> strip_f3_bytes(std::string_view bytes) {
    if (bytes.find('\xf3') != std::string_view::npos) {
        std::string out;
        for (char c : bytes) {
            if (c != '\xf3') out.push_back(c);
        }
        return {out, false};
    }
    bool none_printable = true;
    for (unsigned char c : bytes) {
        if (c >= 33 && c <= 126) none_printable = false;
    }
    return {std::string(bytes), none_printable};
}

}  // namespace qv::ssh
