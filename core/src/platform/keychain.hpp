// The operating system's credential store: named secrets kept outside every
// file the program writes. On Linux that is the Secret Service (gnome-keyring,
// KeePassXC) reached over D-Bus through libsecret; tests use the in-memory one.
//
// Entries carry the attribute target = "Quivenly:" + name (and user =
// "Quivenly"), so `secret-tool store --label=x target Quivenly:NAME` and
// `secret-tool lookup target Quivenly:NAME` see the same entries.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qv::platform {

class Keychain {
public:
    virtual ~Keychain() = default;

    // The secret kept under `name`, absent when there is none or it is empty.
    // An error means the store itself could not be asked.
    virtual Result<std::optional<std::string>> read_secret(std::string_view name) = 0;
    // Replaces the entry under `name`. An empty secret writes nothing.
    virtual Status write_secret(std::string_view name, std::string_view secret) = 0;
    // Removes the entry under `name`; no entry is not an error.
    virtual Status delete_secret(std::string_view name) = 0;
};

// "Quivenly:" + name.
std::string keychain_target(std::string_view name);

// Stored bytes as text: an even-length run of (non-zero byte, zero byte)
// pairs is UTF-16LE written by another tool; anything else is UTF-8 with
// invalid bytes replaced.
std::string decode_secret_bytes(std::string_view bytes);

// The Secret Service through libsecret. Every call, including the bus
// connection and any unlock prompt the service raises, is given up after
// `timeout` and reported as an error instead of hanging the caller.
std::unique_ptr<Keychain> make_secret_service_keychain(
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Entries in a map, for tests and for runs that must not touch the desktop's
// keyring. `make_unavailable` makes every call fail as a missing service does.
class MemoryKeychain : public Keychain {
public:
    Result<std::optional<std::string>> read_secret(std::string_view name) override;
    Status write_secret(std::string_view name, std::string_view secret) override;
    Status delete_secret(std::string_view name) override;

    void make_unavailable(bool unavailable = true);
    // Raw bytes under a full target, as another program would leave them.
    void put_raw(std::string target, std::string bytes);
    std::map<std::string, std::string> entries() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> entries_;  // target -> bytes
    bool unavailable_ = false;
};

// The process's keychain: the Secret Service unless replaced (tests, or a
// face that wants no desktop keyring).
std::shared_ptr<Keychain> system_keychain();
void set_system_keychain(std::shared_ptr<Keychain> keychain);

// The two calls the rest of the program makes, on the process's keychain.
Result<std::optional<std::string>> keychain_read_secret(std::string_view name);
Status keychain_write_secret(std::string_view name, std::string_view secret);

}  // namespace qv::platform
