// libsecret (and the GLib it stands on), loaded on first use. Linking it
// would map a dozen libraries and run GLib's type-system set-up at every
// start of the program, --version included; only keychain calls need it.
#pragma once

#include <libsecret/secret.h>

namespace qv::platform {

struct SecretLib {
    decltype(&::g_bus_get_sync) g_bus_get_sync;
    decltype(&::g_cancellable_cancel) g_cancellable_cancel;
    decltype(&::g_cancellable_new) g_cancellable_new;
    decltype(&::g_dbus_connection_call_sync) g_dbus_connection_call_sync;
    decltype(&::g_error_free) g_error_free;
    decltype(&::g_object_unref) g_object_unref;
    decltype(&::g_variant_get) g_variant_get;
    decltype(&::g_variant_iter_free) g_variant_iter_free;
    decltype(&::g_variant_iter_loop) g_variant_iter_loop;
    decltype(&::g_variant_new) g_variant_new;
    decltype(&::g_variant_unref) g_variant_unref;
    decltype(&::secret_password_clear_sync) secret_password_clear_sync;
    decltype(&::secret_password_lookup_binary_sync) secret_password_lookup_binary_sync;
    decltype(&::secret_password_store_binary_sync) secret_password_store_binary_sync;
    decltype(&::secret_value_get) secret_value_get;
    decltype(&::secret_value_new) secret_value_new;
    decltype(&::secret_value_unref) secret_value_unref;
    decltype(&::g_dbus_error_quark) g_dbus_error_quark;
};

// The loaded library, or nullptr when libsecret cannot be loaded.
// Thread-safe; loads once.
const SecretLib* secret_lib();

}  // namespace qv::platform
