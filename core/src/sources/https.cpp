// libcurl with OpenSSL underneath; the CA bundle is parsed here so that its
// faults get their own sentences before any connection is tried.
#include "sources/https.hpp"

#include "platform/curl.hpp"
#include "base/text.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace qv {

namespace fs = std::filesystem;

struct HttpsClient::Roots {
    std::vector<X509*> certs;
    ~Roots() {
        for (X509* c : certs) X509_free(c);
    }
};

// One easy handle for the client's life: its connection cache and loaded
// CA store carry over from page to page.
struct HttpsClient::Handle {
    std::mutex mu;
    CURL* curl = nullptr;
    ~Handle() {
        if (curl) platform::curl_api()->easy_cleanup(curl);
    }
};

namespace {

constexpr int kMaxRedirects = 5;

// libcurl is loaded on first use (see platform/curl.hpp); nullptr when it
// cannot be loaded.
const platform::CurlApi* global_init() { return platform::curl_api(); }

std::string openssl_reason() {
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (!e) return "unknown error";
    const char* r = ERR_reason_error_string(e);
    return r ? r : "unknown error";
}

bool is_certificate_block(const char* name) {
    std::string_view n(name);
    return n == "CERTIFICATE" || n == "TRUSTED CERTIFICATE" || n == "X509 CERTIFICATE";
}

// Every certificate of a PEM text. A file without PEM blocks, or with a
// block that does not decode, is not PEM; PEM without certificates (a key,
// say) or an empty file holds no certificates.
Result<std::vector<X509*>> parse_pem_certificates(const std::string& text) {
    std::vector<X509*> certs;
    auto fail = [&](Error e) -> Result<std::vector<X509*>> {
        for (X509* c : certs) X509_free(c);
        return e;
    };
    if (text.find("-----BEGIN") == std::string::npos) {
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) return fail(make_error("The CA bundle has no certificates."));
        return fail(make_error("The CA bundle is not a PEM certificate (no PEM BEGIN line)."));
    }
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    ERR_clear_error();
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
            unsigned long e = ERR_peek_last_error();
            if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                break;
            }
            std::string reason = openssl_reason();
            BIO_free(bio);
            return fail(make_error(fmt::format("The CA bundle is not a PEM certificate ({}).", reason)));
        }
        bool cert_block = is_certificate_block(name);
        X509* cert = nullptr;
        if (cert_block) {
            const unsigned char* p = data;
            cert = std::string_view(name) == "TRUSTED CERTIFICATE" ? d2i_X509_AUX(nullptr, &p, len)
                                                                   : d2i_X509(nullptr, &p, len);
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (cert_block && !cert) {
            std::string reason = openssl_reason();
            BIO_free(bio);
            return fail(make_error(fmt::format("The CA bundle is not a PEM certificate ({}).", reason)));
        }
        if (cert) certs.push_back(cert);
    }
    BIO_free(bio);
    if (certs.empty()) return fail(make_error("The CA bundle has no certificates."));
    return certs;
}

CURLcode add_roots(CURL*, void* ssl_ctx, void* user) {
    auto* roots = static_cast<const HttpsClient::Roots*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (X509* c : roots->certs)
        if (X509_STORE_add_cert(store, c) != 1) ERR_clear_error();  // already present
    return CURLE_OK;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    std::string h = ascii_lower(std::string(host));
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

std::optional<UrlOrigin> url_origin(std::string_view url) {
    const platform::CurlApi* c = global_init();
    if (!c) return std::nullopt;
    CURLU* u = c->url();
    if (!u) return std::nullopt;
    std::optional<UrlOrigin> out;
    std::string text(url);
    if (c->url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (c->url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            c->url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            c->url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            UrlOrigin o{ascii_lower(scheme), ascii_lower(host), port};
            if (o.scheme == "http" || o.scheme == "https") out = std::move(o);
        }
        c->free(scheme);
        c->free(host);
        c->free(port);
    }
    c->url_cleanup(u);
    return out;
}

Result<HttpsClient> HttpsClient::build(long timeout_seconds, const std::optional<fs::path>& ca_bundle) {
    global_init();
    HttpsClient client;
    client.timeout_ = timeout_seconds;
    client.handle_ = std::make_shared<Handle>();
    if (!ca_bundle) return client;

    errno = 0;
    std::ifstream in(*ca_bundle, std::ios::binary);
    std::error_code ec;
    if (!in || fs::is_directory(*ca_bundle, ec)) {
        int err = errno ? errno : EISDIR;
        return make_error(fmt::format("Could not read the CA bundle {}: {}", ca_bundle->string(),
                                      std::error_code(err, std::generic_category()).message()));
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    auto certs = parse_pem_certificates(ss.str());
    if (!certs) return certs.take_error();
    auto roots = std::make_shared<Roots>();
    roots->certs = std::move(*certs);

    // Try them in a store of our own now, so a refusal is told before any
    // request is made.
    X509_STORE* probe = X509_STORE_new();
    for (X509* c : roots->certs) {
        if (X509_STORE_add_cert(probe, c) != 1) {
            std::string reason = openssl_reason();
            X509_STORE_free(probe);
            return make_error(fmt::format("The CA bundle was rejected ({}).", reason));
        }
    }
    X509_STORE_free(probe);
    client.roots_ = std::move(roots);
    return client;
}

Result<HttpsResponse> HttpsClient::get(std::string_view url, const std::vector<std::string>& headers,
                                       const std::vector<std::string>& origin_headers) const {
    const platform::CurlApi* c = global_init();
    if (!c) return make_error("libcurl could not be loaded, so HTTPS is not available", std::string(kHttpsTransport));
    auto origin = url_origin(url);
    std::string current(url);
    for (int hop = 0;; ++hop) {
        auto here = url_origin(current);
        if (!here) return make_error(fmt::format("{} is not an http or https address", current), std::string(kHttpsTransport));
        if (here->scheme != "https" && !is_loopback_host(here->host))
            return make_error(fmt::format("plain http to {} is not allowed", here->host), std::string(kHttpsPlainHttp));
        const bool same_origin = origin && *here == *origin;

        std::lock_guard lock(handle_->mu);
        if (!handle_->curl) handle_->curl = c->easy_init();
        CURL* curl = handle_->curl;
        if (!curl) return make_error("the HTTP library could not start", std::string(kHttpsTransport));
        c->easy_reset(curl);
        curl_slist* list = nullptr;
        for (const auto& h : headers) list = c->slist_append(list, h.c_str());
        if (same_origin)
            for (const auto& h : origin_headers) list = c->slist_append(list, h.c_str());
        char errbuf[CURL_ERROR_SIZE] = {0};
        HttpsResponse resp;
        c->easy_setopt(curl, CURLOPT_URL, current.c_str());
        c->easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        c->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        c->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        c->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        c->easy_setopt(curl, CURLOPT_TIMEOUT, timeout_);
        c->easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        c->easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        c->easy_setopt(curl, CURLOPT_WRITEDATA, &resp.body);
        c->easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        // SSL_CERT_FILE names other trusted roots, as for the update check;
        // a CA bundle given to the client adds to them.
        if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
            c->easy_setopt(curl, CURLOPT_CAINFO, ca);
        }
        if (roots_) {
            c->easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_roots);
            c->easy_setopt(curl, CURLOPT_SSL_CTX_DATA, roots_.get());
        }
        CURLcode rc = c->easy_perform(curl);
        std::string redirect;
        c->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
        if (rc == CURLE_OK) {
            char* loc = nullptr;
            if (c->easy_getinfo(curl, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc) redirect = loc;
        }
        c->easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        c->slist_free_all(list);
        if (rc != CURLE_OK) {
            // A status line arrived but the body broke off or did not decode.
            bool body = resp.status > 0 && (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR ||
                                            rc == CURLE_BAD_CONTENT_ENCODING);
            return make_error(errbuf[0] ? std::string(errbuf) : std::string(c->easy_strerror(rc)),
                              std::string(body ? kHttpsBody : kHttpsTransport));
        }
        bool is_redirect = resp.status >= 300 && resp.status < 400 && !redirect.empty();
        if (!is_redirect || hop >= kMaxRedirects) return resp;
        current = std::move(redirect);
    }
}

}  // namespace qv
