// Run-time loading of libsecret.
#include "platform/secret_lib.hpp"

#include <mutex>

#include <dlfcn.h>

namespace qv::platform {

namespace {

template <class F>
bool bind(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

const SecretLib* load() {
    void* lib = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    static SecretLib api{};
    const bool ok = bind(lib, "g_bus_get_sync", api.g_bus_get_sync) &&
                    bind(lib, "g_cancellable_cancel", api.g_cancellable_cancel) &&
                    bind(lib, "g_cancellable_new", api.g_cancellable_new) &&
                    bind(lib, "g_dbus_connection_call_sync", api.g_dbus_connection_call_sync) &&
                    bind(lib, "g_error_free", api.g_error_free) &&
                    bind(lib, "g_object_unref", api.g_object_unref) &&
                    bind(lib, "g_variant_get", api.g_variant_get) &&
                    bind(lib, "g_variant_iter_free", api.g_variant_iter_free) &&
                    bind(lib, "g_variant_iter_loop", api.g_variant_iter_loop) &&
                    bind(lib, "g_variant_new", api.g_variant_new) &&
                    bind(lib, "g_variant_unref", api.g_variant_unref) &&
                    bind(lib, "secret_password_clear_sync", api.secret_password_clear_sync) &&
                    bind(lib, "secret_password_lookup_binary_sync", api.secret_password_lookup_binary_sync) &&
                    bind(lib, "secret_password_store_binary_sync", api.secret_password_store_binary_sync) &&
                    bind(lib, "secret_value_get", api.secret_value_get) &&
                    bind(lib, "secret_value_new", api.secret_value_new) &&
                    bind(lib, "secret_value_unref", api.secret_value_unref) &&
                    bind(lib, "g_dbus_error_quark", api.g_dbus_error_quark);
    // Kept loaded for the life of the process.
    return ok ? &api : nullptr;
}

}  // namespace

const SecretLib* secret_lib() {
    static std::once_flag once;
    static const SecretLib* api = nullptr;
    std::call_once(once, [] { api = load(); });
    return api;
}

}  // namespace qv::platform
