// Connection slots, libssh log routing and the session callbacks.
#include "ssh/ssh_callbacks.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "base/text.hpp"
#include "ssh/ssh_client_config.hpp"

namespace qv::ssh {

namespace {

thread_local ConnectionSlots* t_route = nullptr;

void log_callback(int /*priority*/, const char* /*function*/, const char* buffer, void* /*userdata*/) {
    if (buffer != nullptr) route_library_log_line(buffer);
}

ssh_channel on_agent_channel(ssh_session session, void* userdata) {
    auto* slots = static_cast<ConnectionSlots*>(userdata);
    slots->agent_channels.fetch_add(1);
    // Without a server for it the open is refused: libssh answers it with a failure.
    return slots->agent_opener ? slots->agent_opener(session) : nullptr;
}

}  // namespace

void note_negotiated_algorithms(ConnectionSlots& slots, const NegotiatedCrypto& crypto) {
    slots.negotiated.put(crypto);
    slots.key_exchanges.fetch_add(1);
    if (auto notice = legacy_device_notice(crypto.kex, crypto.hostKey, crypto.cipher, crypto.mac))
        slots.legacy_notice.put(std::move(*notice));
}

void on_server_disconnect(ConnectionSlots& slots, const std::optional<std::string>& server_description,
                          std::string_view error_text) {
    std::string reason;
    if (server_description) {
        std::string_view d = trim_unicode(*server_description);
        reason = d.empty() ? std::string("The server disconnected.") : "The server disconnected: " + std::string(d);
    } else {
        reason = std::string(error_text);
    }
    if (!reason.empty()) slots.close_reason.put_if_empty(std::move(reason));
}

LibraryLogRoute::LibraryLogRoute(ConnectionSlots* slots) : previous_(t_route) { t_route = slots; }
LibraryLogRoute::~LibraryLogRoute() { t_route = previous_; }

void install_library_logging() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
    // libssh keeps its log callback and level per thread, and every session
    // runs on a thread of its own: each thread sets them for itself.
    thread_local bool installed = false;
    if (installed) return;
    installed = true;
    ssh_set_log_callback(log_callback);
    // The "Negotiated ..." line is written at the protocol level; nothing
    // per packet is logged at this level.
    ssh_set_log_level(SSH_LOG_PROTOCOL);
}

void route_library_log_line(std::string_view line) {
    ConnectionSlots* slots = t_route;
    if (slots == nullptr) return;
    if (slots->library_log) slots->library_log(line);
    if (auto crypto = parse_negotiated_line(line)) note_negotiated_algorithms(*slots, *crypto);
}

void init_session_callbacks(ssh_callbacks_struct& cb, ConnectionSlots& slots) {
    cb = {};
    cb.userdata = &slots;
    cb.channel_open_request_auth_agent_function = on_agent_channel;
    ssh_callbacks_init(&cb);
}

}  // namespace qv::ssh
