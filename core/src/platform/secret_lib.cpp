// Run-time loading of libsecret.
#include "platform/secret_lib.hpp"

#include "platform/runtime_library.hpp"

namespace qv::platform {

namespace {

const SecretLib* load() {
    const RuntimeLibrary lib("libsecret-1.so.0");
    if (!lib.loaded()) return nullptr;
    static SecretLib api{};
    const bool ok = lib.bind("g_bus_get_sync", api.g_bus_get_sync) &&
                    lib.bind("g_cancellable_cancel", api.g_cancellable_cancel) &&
                    lib.bind("g_cancellable_new", api.g_cancellable_new) &&
                    lib.bind("g_dbus_connection_call_sync", api.g_dbus_connection_call_sync) &&
                    lib.bind("g_error_free", api.g_error_free) &&
                    lib.bind("g_object_unref", api.g_object_unref) &&
                    lib.bind("g_variant_get", api.g_variant_get) &&
                    lib.bind("g_variant_iter_free", api.g_variant_iter_free) &&
                    lib.bind("g_variant_iter_loop", api.g_variant_iter_loop) &&
                    lib.bind("g_variant_new", api.g_variant_new) &&
                    lib.bind("g_variant_unref", api.g_variant_unref) &&
                    lib.bind("secret_password_clear_sync", api.secret_password_clear_sync) &&
                    lib.bind("secret_password_lookup_binary_sync", api.secret_password_lookup_binary_sync) &&
                    lib.bind("secret_password_store_binary_sync", api.secret_password_store_binary_sync) &&
                    lib.bind("secret_value_get", api.secret_value_get) &&
                    lib.bind("secret_value_new", api.secret_value_new) &&
                    lib.bind("secret_value_unref", api.secret_value_unref) &&
                    lib.bind("g_dbus_error_quark", api.g_dbus_error_quark);
    return ok ? &api : nullptr;
}

}  // namespace

const SecretLib* secret_lib() {
    static const SecretLib* const api = load();  // loaded once, on first use
    return api;
}

}  // namespace qv::platform
