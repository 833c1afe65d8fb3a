// Run-time loading of libcurl.
#include "platform/curl.hpp"

#include "platform/runtime_library.hpp"

namespace qv::platform {

namespace {

CurlApi* load() {
    const RuntimeLibrary lib("libcurl.so.4");
    if (!lib.loaded()) return nullptr;
    static CurlApi api{};
    const bool ok = lib.bind("curl_global_init", api.global_init) && lib.bind("curl_easy_init", api.easy_init) &&
                    lib.bind("curl_easy_setopt", api.easy_setopt) &&
                    lib.bind("curl_easy_perform", api.easy_perform) &&
                    lib.bind("curl_easy_getinfo", api.easy_getinfo) &&
                    lib.bind("curl_easy_cleanup", api.easy_cleanup) &&
                    lib.bind("curl_easy_strerror", api.easy_strerror) &&
                    lib.bind("curl_slist_append", api.slist_append) &&
                    lib.bind("curl_slist_free_all", api.slist_free_all) &&
                    lib.bind("curl_easy_reset", api.easy_reset) && lib.bind("curl_url", api.url) &&
                    lib.bind("curl_url_set", api.url_set) && lib.bind("curl_url_get", api.url_get) &&
                    lib.bind("curl_url_cleanup", api.url_cleanup) && lib.bind("curl_free", api.free);
    if (!ok || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &api;
}

}  // namespace

const CurlApi* curl_api() {
    static const CurlApi* const api = load();  // loaded once, on first use
    return api;
}

}  // namespace qv::platform
