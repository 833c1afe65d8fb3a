// Host-key policy, pins and verdict, with their sentences.
#include "ssh/host_key_policy.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <optional>
#include <vector>

#include "base/base64.hpp"
#include "base/byte_fields.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::ssh {

namespace {

using Kind = HostKeyVerdict::Kind;

HostKeyVerdict accept(bool save) { return {Kind::Accept, save, {}, {}}; }
HostKeyVerdict refuse(std::string message) { return {Kind::Refuse, false, {}, std::move(message)}; }

std::string join_lines(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (std::string_view l : lines) {
        if (!out.empty()) out += '\n';
        out.append(l);
    }
    return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string revoked_text(std::string_view endpoint, std::string_view sha256, std::string_view entry) {
    return join_lines({fmt::format("HOST KEY REVOKED for {}.", endpoint),
                       "~/.ssh/known_hosts marks this host key as revoked.", fmt::format("Presented: {}", sha256),
                       fmt::format("Revoked entry: {}", entry)});
}

std::string trust_text(std::string_view endpoint, std::string_view sha256) {
    return join_lines({fmt::format("First connection to {}.", endpoint), fmt::format("Server key fingerprint: {}", sha256),
                       "Compare this with the device, then pass --accept-new or --trust-host-key and connect again."});
}

std::string changed_text(std::string_view endpoint, std::string_view sha256, std::string_view previous) {
    return join_lines({fmt::format("HOST KEY CHANGED for {}.", endpoint),
                       "The server presented a different key than the one that was trusted.",
                       "This can mean the device was replaced, or that someone is intercepting the connection.",
                       fmt::format("Presented: {}", sha256), previous,
                       "Do not continue unless you expected the device to change. --trust-host-key does not accept a "
                       "changed host key."});
}

// The SHA-256 fingerprint of a public key given as its base64 blob (as in a
// known_hosts line); none when the text is not a key blob.
std::optional<std::string> blob_fingerprint(std::string_view text) {
    if (!text.starts_with("AAAA")) return std::nullopt;
    const auto blob = base64_decode(text);
    if (!blob || blob->size() < 8) return std::nullopt;
    const auto& b = *blob;
    const std::size_t type_len = *FieldReader(b).u32();
    if (type_len == 0 || type_len > 64 || type_len + 4 > b.size()) return std::nullopt;
    for (std::size_t i = 4; i < 4 + type_len; ++i)
        if (b[i] <= ' ' || b[i] > '~') return std::nullopt;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), digest);
    std::string encoded = base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    return "SHA256:" + encoded;
}

// A pin in any form PuTTY's plink prints or takes: a fingerprint alone, the
// same after the key type and bits ("ssh-ed25519 255 SHA256:..."), or the
// key's base64 blob, alone or after its type.
std::string pin_fingerprint(std::string_view pin) {
    std::vector<std::string_view> words;
    std::string_view rest = trim_unicode(pin);
    while (!rest.empty()) {
        const auto cut = rest.find_first_of(" \t");
        words.push_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest = trim_unicode(rest.substr(cut + 1));
    }
    if (words.empty()) return normalize_fingerprint(pin);
    if (auto from_blob = blob_fingerprint(words.back())) return normalize_fingerprint(*from_blob);
    return normalize_fingerprint(words.size() >= 2 ? words.back() : pin);
}

}  // namespace

HostKeyPolicy host_key_policy_of(const ConnectRequest& request) {
    const std::string p = ascii_lower(trim_unicode(request.hostKeyPolicy));
    if (p == "accept-new" || p == "tofu" || p == "trust") return HostKeyPolicy::AcceptNew;
    if (p == "ask" || p == "prompt") return HostKeyPolicy::Prompt;
    if (p == "refuse" || p == "strict") return HostKeyPolicy::Refuse;
    if (request.cliMode) return request.acceptChangedHostKey ? HostKeyPolicy::AcceptAny : HostKeyPolicy::KnownOnly;
    return HostKeyPolicy::Unset;
}

bool host_key_no_prompt(const ConnectRequest& request) {
    return request.batch || (request.cliMode && !request.cliInteractive);
}

std::string normalize_fingerprint(std::string_view text) {
    std::string_view t = trim_unicode(text);
    std::string prefix;
    if (t.starts_with("SHA256:") || t.starts_with("sha256:")) {
        prefix = "SHA256:";
        t.remove_prefix(7);
    } else if (t.starts_with("MD5:") || t.starts_with("md5:")) {
        prefix = "MD5:";
        t.remove_prefix(4);
    } else {
        bool hex_and_colons = t.find(':') != std::string_view::npos;
        for (char c : t)
            if (c != ':' && !is_hex(c)) hex_and_colons = false;
        prefix = hex_and_colons ? "MD5:" : "SHA256:";
    }
    std::string body;
    for (char c : trim_unicode(t))
        if (c != ' ' && c != ':') body += c;
    return prefix + ascii_lower(body);
}

HostKeyVerdict check_pinned_host_keys(std::string_view endpoint, std::string_view sha256, std::string_view md5,
                                      const std::vector<std::string>& pins) {
    const std::string want_sha = normalize_fingerprint(sha256);
    const std::string want_md5 = normalize_fingerprint(md5);
    for (const auto& pin : pins) {
        const std::string n = pin_fingerprint(pin);
        if (n == want_sha || n == want_md5) return accept(false);
    }
    json::Value line = json::Value::object();
    line["error"] = "hostkey_mismatch";
    line["expected"] = pins;
    line["got"] = std::string(sha256);
    return refuse(join_lines({fmt::format("HOST KEY MISMATCH for {}.", endpoint),
                              "The server key does not match a pinned fingerprint.",
                              fmt::format("Presented: {}", sha256), json::dump(line)}));
}

HostKeyVerdict decide_host_key(std::string_view endpoint, std::string_view sha256, const store::HostKeyCheck& stored,
                               const OpenSshLookup& openssh, HostKeyPolicy policy) {
    using S = store::HostKeyCheck::Kind;
    using O = OpenSshLookup::Kind;
    if (openssh.kind == O::Revoked) return refuse(revoked_text(endpoint, sha256, openssh.sha256));

    if (openssh.kind == O::Mismatch || stored.kind == S::Changed) {
        const std::string previous = describe_previous_host_key(stored.kind == S::Changed ? stored.stored : "",
                                                                openssh.kind == O::Mismatch ? openssh.sha256 : "");
        switch (policy) {
        case HostKeyPolicy::AcceptAny: return accept(true);
        case HostKeyPolicy::Prompt:
        case HostKeyPolicy::Unset: return {Kind::AskChanged, false, previous, {}};
        case HostKeyPolicy::KnownOnly:
        case HostKeyPolicy::AcceptNew:
        case HostKeyPolicy::Refuse: break;
        }
        return refuse(changed_text(endpoint, sha256, previous));
    }
    if (stored.kind == S::Same) return accept(false);
    if (openssh.kind == O::Match) return accept(true);

    // First seen: neither the store nor OpenSSH knows the host.
    switch (policy) {
    case HostKeyPolicy::KnownOnly: return refuse(trust_text(endpoint, sha256));
    case HostKeyPolicy::AcceptAny:
    case HostKeyPolicy::AcceptNew: return accept(true);
    case HostKeyPolicy::Prompt:
    case HostKeyPolicy::Unset: return {Kind::AskFirstSeen, false, {}, {}};
    case HostKeyPolicy::Refuse: break;
    }
    return refuse(unknown_host_key_refusal(endpoint, sha256));
}

std::string unknown_host_key_refusal(std::string_view endpoint, std::string_view sha256) {
    json::Value line = json::Value::object();
    line["error"] = "hostkey_unknown";
    line["expected"] = json::Value::array();
    line["fingerprint"] = std::string(sha256);
    line["got"] = std::string(sha256);
    line["hint"] = "Pin it with -hostkey SHA256:\xE2\x80\xA6 or allow trust-on-first-use.";
    line["reason"] = "unknown_host_key";
    line["status"] = "approval_required";
    return join_lines({fmt::format("First connection to {}.", endpoint), fmt::format("Server key fingerprint: {}", sha256),
                       "This host key is not in Quivenly or ~/.ssh/known_hosts.",
                       kUnknownHostKeyAdvice,
                       json::dump(line)});
}

std::string changed_host_key_no_prompt_refusal(std::string_view endpoint, std::string_view previous,
                                               std::string_view sha256) {
    return join_lines({fmt::format("HOST KEY CHANGED for {}.", endpoint), previous, fmt::format("Presented: {}", sha256),
                       "--trust-host-key does not accept a changed host key."});
}

std::string describe_previous_host_key(std::string_view stored, std::string_view openssh) {
    std::string out;
    if (!stored.empty()) out = fmt::format("Quivenly previously trusted: {}", stored);
    if (!openssh.empty()) {
        if (!out.empty()) out += '\n';
        out += fmt::format("~/.ssh/known_hosts has: {}", openssh);
    }
    return out;
}

std::string changed_host_key_not_replaced(std::string_view endpoint, std::string_view sha256,
                                          std::string_view previous) {
    return join_lines({fmt::format("The connection was cancelled. The host key for {} changed and was not replaced.",
                                   endpoint),
                       fmt::format("Presented: {}", sha256), previous});
}

std::string first_seen_host_key_not_trusted(std::string_view endpoint, std::string_view key_type,
                                            std::string_view sha256, std::string_view md5_colons) {
    return join_lines({fmt::format("The host key for {} was not trusted.", endpoint), fmt::format("Key type: {}", key_type),
                       fmt::format("SHA256: {}", sha256), fmt::format("MD5: {}", md5_colons)});
}

}  // namespace qv::ssh
