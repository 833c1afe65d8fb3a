// Update check over HTTPS with libcurl.
#include "cli/update_check.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "cli/messages.hpp"
#include "cli/output.hpp"
#include "platform/curl.hpp"
#include "base/json.hpp"

#ifndef QUIVENLY_RELEASES_URL_DEFAULT
#define QUIVENLY_RELEASES_URL_DEFAULT "https://api.github.com/repos/quivenly/quivenly/releases"
#endif

namespace qv::cli {

namespace {

constexpr long kTimeoutS = 8;

std::string_view strip_leading_v(std::string_view s) {
    while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    return s;
}

// Decimal u64 with one optional leading "+"; anything else counts as 0.
std::uint64_t read_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return 0;
    return v;
}

std::size_t collect_body(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// GET with the product name as User-Agent. HTTPS only, redirects included.
Result<std::string> https_get(const std::string& url) {
    const platform::CurlApi* c = platform::curl_api();
    if (c == nullptr) return make_error("libcurl could not be loaded");
    CURL* curl = c->easy_init();
    if (curl == nullptr) return make_error("the HTTP client could not start");
    std::string body;
    char errbuf[CURL_ERROR_SIZE] = {};
    c->easy_setopt(curl, CURLOPT_URL, url.c_str());
    c->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    c->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    c->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    c->easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    c->easy_setopt(curl, CURLOPT_USERAGENT, "Quivenly");
    c->easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutS);
    c->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    c->easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    c->easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    c->easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // The OpenSSL convention for a different set of trusted roots.
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
        c->easy_setopt(curl, CURLOPT_CAINFO, ca);
    }
    const CURLcode rc = c->easy_perform(curl);
    long status = 0;
    c->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    c->easy_cleanup(curl);
    if (status >= 400) return make_error(fmt::format("the server answered HTTP status {}", status));
    // Once the answer's head has arrived, a failure while reading the body
    // leaves an unreadable body, which counts as empty text.
    if (rc != CURLE_OK && status == 0) return make_error(errbuf[0] != '\0' ? errbuf : c->easy_strerror(rc));
    if (rc != CURLE_OK) body.clear();
    return body;
}

}  // namespace

ReleaseVersion parse_release_version(std::string_view text) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    const auto b = text.find_first_not_of(ws);
    text = b == std::string_view::npos ? std::string_view{} : text.substr(b, text.find_last_not_of(ws) - b + 1);
    text = strip_leading_v(text);

    ReleaseVersion v;
    std::string_view core = text;
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        core = text.substr(0, dash);
        std::string_view pre = text.substr(dash + 1);
        std::size_t skip = 0;
        while (skip < pre.size() && !(pre[skip] >= '0' && pre[skip] <= '9')) ++skip;
        v.release = 0;
        v.pre = read_number(pre.substr(skip));
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (std::uint64_t* f : fields) {
        const auto dot = core.find('.');
        *f = read_number(core.substr(0, dot));
        if (dot == std::string_view::npos) break;
        core.remove_prefix(dot + 1);
    }
    return v;
}

std::strong_ordering compare_release_tags(std::string_view a, std::string_view b) {
    return parse_release_version(a) <=> parse_release_version(b);
}

Result<std::vector<std::string>> release_tags(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed) return make_error(std::string(msg::kUpdateNotJson));
    std::vector<std::string> tags;
    if (parsed->is_array()) {
        for (const auto& item : *parsed) {
            if (!item.is_object()) continue;
            const auto it = item.find("tag_name");
            if (it == item.end() || !it->is_string()) continue;
            const std::string_view tag = strip_leading_v(it->get_ref<const std::string&>());
            if (!tag.empty()) tags.emplace_back(tag);
        }
    }
    if (tags.empty()) return make_error(std::string(msg::kUpdateNoTag));
    return tags;
}

std::string update_sentence(const std::vector<std::string>& tags) {
    const std::string* best = &tags.front();
    for (const auto& t : tags) {
        // Of equal versions the last listed wins.
        if (compare_release_tags(*best, t) <= 0) best = &t;
    }
    if (compare_release_tags(*best, kRunningVersion) > 0) {
        return fmt::format(fmt::runtime(msg::kUpdateAvailable), *best, kRunningVersion);
    }
    return fmt::format(fmt::runtime(msg::kUpdateNewest), kRunningVersion);
}

std::string releases_url() {
    if (const char* env = std::getenv("QUIVENLY_RELEASES_URL"); env != nullptr && *env != '\0') return env;
    return QUIVENLY_RELEASES_URL_DEFAULT;
}

int run_update_check() {
    const char* enabled = std::getenv("QUIVENLY_UPDATE_CHECK");
    if (enabled == nullptr || std::strcmp(enabled, "1") != 0) {
        write_out(std::string(msg::kUpdateOff) + "\n");
        return 0;
    }
    auto body = https_get(releases_url());
    if (!body) {
        write_err(fmt::format(fmt::runtime(msg::kUpdateReadFailed), body.error().message) + "\n");
        return 1;
    }
    auto tags = release_tags(*body);
    if (!tags) {
        write_err(tags.error().message + "\n");
        return 1;
    }
    write_out(update_sentence(*tags) + "\n");
    return 0;
}

}  // namespace qv::cli
