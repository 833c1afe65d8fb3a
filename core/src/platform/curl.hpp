// libcurl, loaded on first use. Linking it would map some thirty libraries
// (TLS, Kerberos, LDAP, IDN...) into every start of the program, --version
// included; loading it when a command first needs HTTPS keeps start-up at
// the cost of the C++ runtime alone.
#pragma once

#include <curl/curl.h>

namespace qv::platform {

struct CurlApi {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_url) url;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_free) free;
};

// The loaded library with curl_global_init done, or nullptr when libcurl
// cannot be loaded. Thread-safe; loads once.
const CurlApi* curl_api();

}  // namespace qv::platform
