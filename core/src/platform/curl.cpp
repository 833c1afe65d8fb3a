// Run-time loading of libcurl.
#include "platform/curl.hpp"

#include <mutex>

#include <dlfcn.h>

namespace qv::platform {

namespace {

template <class F>
bool bind(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

CurlApi* load() {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    static CurlApi api{};
    const bool ok = bind(lib, "curl_global_init", api.global_init) && bind(lib, "curl_easy_init", api.easy_init) &&
                    bind(lib, "curl_easy_setopt", api.easy_setopt) &&
                    bind(lib, "curl_easy_perform", api.easy_perform) &&
                    bind(lib, "curl_easy_getinfo", api.easy_getinfo) &&
                    bind(lib, "curl_easy_cleanup", api.easy_cleanup) &&
                    bind(lib, "curl_easy_strerror", api.easy_strerror) &&
                    bind(lib, "curl_slist_append", api.slist_append) &&
                    bind(lib, "curl_slist_free_all", api.slist_free_all) &&
                    bind(lib, "curl_easy_reset", api.easy_reset) && bind(lib, "curl_url", api.url) &&
                    bind(lib, "curl_url_set", api.url_set) && bind(lib, "curl_url_get", api.url_get) &&
                    bind(lib, "curl_url_cleanup", api.url_cleanup) && bind(lib, "curl_free", api.free);
    if (!ok || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    // Kept loaded for the life of the process.
    return &api;
}

}  // namespace

const CurlApi* curl_api() {
    static std::once_flag once;
    static const CurlApi* api = nullptr;
    std::call_once(once, [] { api = load(); });
    return api;
}

}  // namespace qv::platform
