// The rules every session transport shares.
#include "runtime/transport/transport.hpp"

#include <algorithm>

#include "runtime/session/session_texts.hpp"

namespace qv::runtime {

Result<CheckResult> SessionTransport::run_remote_command(std::chrono::milliseconds, std::string_view, bool) {
    return make_error(std::string(texts::kRemoteOnlySsh));
}

Status send_data(SessionTransport& transport, std::string_view bytes) { return transport.write_data(bytes); }

Status resize_transport(SessionTransport& transport, std::uint16_t cols, std::uint16_t rows) {
    return transport.resize(std::max<std::uint16_t>(cols, 1), std::max<std::uint16_t>(rows, 1));
}

Status send_keepalive(SessionTransport& transport, const KeepaliveAction& action) {
    using K = KeepaliveAction::Kind;
    switch (action.kind) {
    case K::SendPayload: return send_data(transport, action.payload);
    case K::SshIgnore:
        if (transport.protocol() == Protocol::Ssh) return transport.write_protocol_keepalive();
        return {};
    case K::TelnetNop:
        if (transport.protocol() == Protocol::Telnet) return transport.write_protocol_keepalive();
        return {};
    case K::None: break;
    }
    return {};
}

Result<CheckResult> run_remote_command(std::chrono::milliseconds limit, SessionTransport& transport,
                                       std::string_view command, bool pty) {
    // Only SSH has a second channel; the others are not touched.
    if (transport.protocol() != Protocol::Ssh) return make_error(std::string(texts::kRemoteOnlySsh));
    return transport.run_remote_command(limit, command, pty);
}

Result<CheckResult> run_check_command(SessionTransport& transport, std::string_view command) {
    return run_remote_command(std::chrono::milliseconds(1500), transport, command);
}

void close_transport(SessionTransport& transport) noexcept { transport.close(); }

}  // namespace qv::runtime
