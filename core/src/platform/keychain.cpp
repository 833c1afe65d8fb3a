// Keychain backends: the Secret Service over D-Bus (libsecret) and a map.
#include "platform/keychain.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "platform/secret_lib.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::platform {

namespace {

// Only reached through SecretServiceKeychain::bounded, which checks first
// that the library loaded.
const SecretLib& S() { return *secret_lib(); }

// The sentences this layer shows, in one place. A reason is a clause that
// fits both the read sentence and the write sentence.
constexpr std::string_view kNoServiceReason =
    "no Secret Service answered on the session bus; start gnome-keyring or another Secret Service "
    "and check it with secret-tool";
constexpr std::string_view kTimeoutReason =
    "the Secret Service did not answer within {} ms; unlock the keyring and check it with secret-tool";

std::string read_failure(std::string_view reason) {
    return fmt::format("The system keyring is not available: {}.", reason);
}
std::string write_failure(std::string_view reason) {
    return fmt::format("Could not store the passphrase in the system keyring ({}). It was not written to a Quivenly file.",
                       reason);
}

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
constexpr const char* kUserName = "Quivenly";

}  // namespace

std::string keychain_target(std::string_view name) { return fmt::format("Quivenly:{}", name); }

std::string decode_secret_bytes(std::string_view bytes) {
    if (bytes.empty()) return {};
    bool utf16 = bytes.size() % 2 == 0;
    for (std::size_t i = 0; utf16 && i < bytes.size(); i += 2) {
        utf16 = bytes[i] != '\0' && bytes[i + 1] == '\0';
    }
    if (!utf16) return json::to_valid_utf8(bytes);
    // Every unit has a zero high byte, so each is one code point below 256.
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        append_utf8(out, static_cast<unsigned char>(bytes[i]));
    }
    return out;
}

// ---- Secret Service ------------------------------------------------------

namespace {

// What one bounded call came back with.
struct Outcome {
    enum Kind { kOk, kNoService, kFailed } kind = kOk;
    std::optional<std::string> bytes;  // a lookup's secret
    std::string message;               // kFailed: the service's own text
};

const SecretSchema* schema() {
    // Built field by field: the struct has reserved members a brace list
    // would have to spell out. DONT_MATCH_NAME finds entries stored without
    // our schema (secret-tool stores with none).
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = "io.quivenly.Credential";
        v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        v.attributes[0].name = "target";
        v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        v.attributes[1].name = "user";
        v.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return v;
    }();
    return &s;
}

bool is_no_service_error(const GError* e) {
    if (e->domain == S().g_dbus_error_quark()) {
        return e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
               e->code == G_DBUS_ERROR_SPAWN_FAILED || e->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
               e->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
               e->code == G_DBUS_ERROR_NO_SERVER || e->code == G_DBUS_ERROR_DISCONNECTED;
    }
    return false;
}

Outcome from_error(GError* e) {
    Outcome o;
    if (is_no_service_error(e)) {
        o.kind = Outcome::kNoService;
    } else {
        o.kind = Outcome::kFailed;
        o.message = e->message != nullptr ? e->message : "unknown error";
    }
    S().g_error_free(e);
    return o;
}

// Is anything on the session bus, running or activatable, that speaks the
// Secret Service? Asking first turns a missing service into a plain answer
// instead of an error buried in libsecret.
std::optional<Outcome> check_service(GCancellable* cancel, int timeout_ms) {
    GError* err = nullptr;
    GDBusConnection* bus = S().g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &err);
    if (bus == nullptr) {
        if (err != nullptr) S().g_error_free(err);
        return Outcome{Outcome::kNoService, std::nullopt, {}};
    }
    auto ask = [&](const char* method, GVariant* args, const char* reply_type) -> GVariant* {
        return S().g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", method, args, reinterpret_cast<const GVariantType*>(reply_type),
                                           G_DBUS_CALL_FLAGS_NONE, timeout_ms, cancel, &err);
    };
    std::optional<Outcome> verdict;
    GVariant* owner = ask("NameHasOwner", S().g_variant_new("(s)", kSecretsBusName), "(b)");
    if (owner == nullptr) {
        verdict = from_error(err);
        err = nullptr;
    } else {
        gboolean has_owner = FALSE;
        S().g_variant_get(owner, "(b)", &has_owner);
        S().g_variant_unref(owner);
        if (!has_owner) {
            GVariant* names = ask("ListActivatableNames", nullptr, "(as)");
            if (names == nullptr) {
                verdict = from_error(err);
                err = nullptr;
            } else {
                bool activatable = false;
                GVariantIter* iter = nullptr;
                const gchar* name = nullptr;
                S().g_variant_get(names, "(as)", &iter);
                while (S().g_variant_iter_loop(iter, "&s", &name)) {
                    if (name != nullptr && std::string_view(name) == kSecretsBusName) activatable = true;
                }
                S().g_variant_iter_free(iter);
                S().g_variant_unref(names);
                if (!activatable) verdict = Outcome{Outcome::kNoService, std::nullopt, {}};
            }
        }
    }
    S().g_object_unref(bus);
    return verdict;
}

// Runs `call` on a thread of its own and waits at most `timeout`. On time-out
// the call is cancelled; a call that ignores the cancel is left to finish on
// its own thread, which holds everything it touches.
Outcome run_bounded(std::function<Outcome(GCancellable*, int)> call, std::chrono::milliseconds timeout,
                    bool* timed_out) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        Outcome out;
        GCancellable* cancel = S().g_cancellable_new();
        ~Shared() { S().g_object_unref(cancel); }
    };
    auto shared = std::make_shared<Shared>();
    const int timeout_ms = static_cast<int>(timeout.count());
    std::thread worker([shared, call = std::move(call), timeout_ms] {
        Outcome o = call(shared->cancel, timeout_ms);
        std::lock_guard<std::mutex> g(shared->m);
        shared->out = std::move(o);
        shared->done = true;
        shared->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared->m);
    if (shared->cv.wait_for(lock, timeout, [&] { return shared->done; })) {
        lock.unlock();
        worker.join();
        *timed_out = false;
        return std::move(shared->out);
    }
    S().g_cancellable_cancel(shared->cancel);
    bool finished = shared->cv.wait_for(lock, std::chrono::seconds(1), [&] { return shared->done; });
    lock.unlock();
    if (finished) {
        worker.join();
    } else {
        // It ignored its cancel: it holds the shared outcome and ends
        // when the service answers, with nobody reading it.
        worker.detach();
    }
    *timed_out = true;
    return Outcome{Outcome::kFailed, std::nullopt, {}};
}

class SecretServiceKeychain : public Keychain {
public:
    explicit SecretServiceKeychain(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    Result<std::optional<std::string>> read_secret(std::string_view name) override {
        std::string target = keychain_target(name);
        Outcome o = bounded([target](GCancellable* cancel, int timeout_ms) -> Outcome {
            if (auto verdict = check_service(cancel, timeout_ms)) return *verdict;
            GError* err = nullptr;
            SecretValue* value = S().secret_password_lookup_binary_sync(schema(), cancel, &err, "target",
                                                                   target.c_str(), nullptr);
            if (err != nullptr) return from_error(err);
            Outcome ok;
            if (value != nullptr) {
                gsize len = 0;
                const gchar* bytes = S().secret_value_get(value, &len);
                ok.bytes = std::string(bytes, len);
                S().secret_value_unref(value);
            }
            return ok;
        });
        if (o.kind != Outcome::kOk) return make_error(read_failure(reason(o)));
        if (!o.bytes) return std::optional<std::string>{};
        std::string text = decode_secret_bytes(*o.bytes);
        if (text.empty()) return std::optional<std::string>{};
        return std::optional<std::string>(std::move(text));
    }

    Status write_secret(std::string_view name, std::string_view secret) override {
        if (secret.empty()) return {};
        std::string target = keychain_target(name);
        std::string bytes(secret);
        Outcome o = bounded([target, bytes](GCancellable* cancel, int timeout_ms) -> Outcome {
            if (auto verdict = check_service(cancel, timeout_ms)) return *verdict;
            GError* err = nullptr;
            // Whatever else holds this target (an entry made by secret-tool
            // carries other attributes) goes first, so one entry remains.
            S().secret_password_clear_sync(schema(), cancel, &err, "target", target.c_str(), nullptr);
            if (err != nullptr) return from_error(err);
            SecretValue* value = S().secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
            gboolean stored = S().secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, target.c_str(),
                                                                value, cancel, &err, "target", target.c_str(),
                                                                "user", kUserName, nullptr);
            S().secret_value_unref(value);
            if (err != nullptr) return from_error(err);
            if (!stored) return Outcome{Outcome::kFailed, std::nullopt, "the item was not stored"};
            return Outcome{};
        });
        if (o.kind != Outcome::kOk) return make_error(write_failure(reason(o)));
        return {};
    }

    Status delete_secret(std::string_view name) override {
        std::string target = keychain_target(name);
        Outcome o = bounded([target](GCancellable* cancel, int timeout_ms) -> Outcome {
            if (auto verdict = check_service(cancel, timeout_ms)) return *verdict;
            GError* err = nullptr;
            S().secret_password_clear_sync(schema(), cancel, &err, "target", target.c_str(), nullptr);
            if (err != nullptr) return from_error(err);
            return Outcome{};
        });
        if (o.kind != Outcome::kOk) return make_error(read_failure(reason(o)));
        return {};
    }

private:
    Outcome bounded(std::function<Outcome(GCancellable*, int)> call) {
        if (secret_lib() == nullptr)
            return Outcome{Outcome::kFailed, std::nullopt, "the libsecret library could not be loaded"};
        bool timed_out = false;
        Outcome o = run_bounded(std::move(call), timeout_, &timed_out);
        if (timed_out) o.message = fmt::format(fmt::runtime(kTimeoutReason), timeout_.count());
        return o;
    }

    static std::string reason(const Outcome& o) {
        if (o.kind == Outcome::kNoService) return std::string(kNoServiceReason);
        return o.message;
    }

    std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<Keychain> make_secret_service_keychain(std::chrono::milliseconds timeout) {
    return std::make_unique<SecretServiceKeychain>(timeout);
}

// ---- in memory -----------------------------------------------------------

Result<std::optional<std::string>> MemoryKeychain::read_secret(std::string_view name) {
    std::lock_guard<std::mutex> g(mutex_);
    if (unavailable_) return make_error(read_failure(kNoServiceReason));
    auto it = entries_.find(keychain_target(name));
    if (it == entries_.end()) return std::optional<std::string>{};
    std::string text = decode_secret_bytes(it->second);
    if (text.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(text));
}

Status MemoryKeychain::write_secret(std::string_view name, std::string_view secret) {
    if (secret.empty()) return {};
    std::lock_guard<std::mutex> g(mutex_);
    if (unavailable_) return make_error(write_failure(kNoServiceReason));
    entries_[keychain_target(name)] = std::string(secret);
    return {};
}

Status MemoryKeychain::delete_secret(std::string_view name) {
    std::lock_guard<std::mutex> g(mutex_);
    if (unavailable_) return make_error(read_failure(kNoServiceReason));
    entries_.erase(keychain_target(name));
    return {};
}

void MemoryKeychain::make_unavailable(bool unavailable) {
    std::lock_guard<std::mutex> g(mutex_);
    unavailable_ = unavailable;
}

void MemoryKeychain::put_raw(std::string target, std::string bytes) {
    std::lock_guard<std::mutex> g(mutex_);
    entries_[std::move(target)] = std::move(bytes);
}

std::map<std::string, std::string> MemoryKeychain::entries() const {
    std::lock_guard<std::mutex> g(mutex_);
    return entries_;
}

// ---- the process's keychain ------------------------------------------------

namespace {
std::mutex g_keychain_mutex;
std::shared_ptr<Keychain> g_keychain;
}  // namespace

std::shared_ptr<Keychain> system_keychain() {
    std::lock_guard<std::mutex> g(g_keychain_mutex);
    if (!g_keychain) g_keychain = make_secret_service_keychain();
    return g_keychain;
}

void set_system_keychain(std::shared_ptr<Keychain> keychain) {
    std::lock_guard<std::mutex> g(g_keychain_mutex);
    g_keychain = std::move(keychain);
}

Result<std::optional<std::string>> keychain_read_secret(std::string_view name) {
    return system_keychain()->read_secret(name);
}

Status keychain_write_secret(std::string_view name, std::string_view secret) {
    return system_keychain()->write_secret(name, secret);
}

}  // namespace qv::platform
