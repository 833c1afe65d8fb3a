// What libssh tells one connection while it runs: the slots its callbacks
// fill (close reason, negotiated algorithms, legacy notice, agent channels
// the server tried to open), and the routing of libssh's process-wide log
// callback to the connection whose thread is inside the library.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/session_records.hpp"

struct ssh_callbacks_struct;
typedef struct ssh_session_struct* ssh_session;
typedef struct ssh_channel_struct* ssh_channel;

namespace qv::ssh {

// A mutex-protected optional value shared by the callbacks and the connect
// step; callbacks only put or replace.
template <class T>
class Slot {
public:
    void put(T v) {
        std::lock_guard lock(mu_);
        value_ = std::move(v);
    }
    // True when the slot was empty and now holds `v`.
    bool put_if_empty(T v) {
        std::lock_guard lock(mu_);
        if (value_) return false;
        value_ = std::move(v);
        return true;
    }
    std::optional<T> get() const {
        std::lock_guard lock(mu_);
        return value_;
    }

private:
    mutable std::mutex mu_;
    std::optional<T> value_;
};

struct ConnectionSlots {
    Slot<std::string> close_reason;
    Slot<NegotiatedCrypto> negotiated;
    Slot<std::string> legacy_notice;
    std::atomic<std::uint32_t> agent_channels{0};
    // Serves a server-opened agent channel (the session asked for agent
    // forwarding): gives the new channel, or null to refuse it. Runs on the
    // connection's own thread, inside libssh.
    std::function<ssh_channel(ssh_session)> agent_opener;
    std::atomic<std::uint32_t> key_exchanges{0};
    // Every libssh line of this connection, for tracing (set before open).
    std::function<void(std::string_view)> library_log;
};

// After every key exchange (the first and each re-key).
void note_negotiated_algorithms(ConnectionSlots& slots, const NegotiatedCrypto& crypto);

// The end of the connection. `server_description` is set when the server
// sent a disconnect message; otherwise `error_text` is the library's reason.
// The first reason stays.
void on_server_disconnect(ConnectionSlots& slots, const std::optional<std::string>& server_description,
                          std::string_view error_text);

// While alive, libssh log lines written on this thread go to `slots`. One
// thread owns each connection, so a thread-local pointer is enough.
class LibraryLogRoute {
public:
    explicit LibraryLogRoute(ConnectionSlots* slots);
    ~LibraryLogRoute();
    LibraryLogRoute(const LibraryLogRoute&) = delete;
    LibraryLogRoute& operator=(const LibraryLogRoute&) = delete;

private:
    ConnectionSlots* previous_;
};

// Installs the log callback and the log level it needs, once per process.
void install_library_logging();
// One libssh log line, as the callback gets it (exposed for tests).
void route_library_log_line(std::string_view line);

// The session callbacks: a server-opened agent channel is counted, and
// served by `agent_opener` when one is set, else refused.
void init_session_callbacks(ssh_callbacks_struct& cb, ConnectionSlots& slots);

}  // namespace qv::ssh
