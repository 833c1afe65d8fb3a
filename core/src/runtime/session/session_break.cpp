// The caller's side of a break; the run loop sends it on the connection.
#include "runtime/session/session_break.hpp"

#include <fmt/format.h>

#include "runtime/session/keepalive.hpp"
#include "runtime/session/registry_texts.hpp"

namespace qv::runtime {

namespace {

struct BreakDone {
    std::string text;
    std::string protocol;
    std::uint64_t duration_ms = 0;
};

Result<BreakDone> run_break(SessionRuntime& runtime, std::string_view id, std::optional<std::uint32_t> duration_ms) {
    auto ms = break_duration_check(duration_ms ? std::optional<std::uint64_t>(*duration_ms) : std::nullopt);
    if (!ms) return ms.take_error();
    // The map lock is held for this lookup alone.
    auto protocol = runtime.session_protocol(id);
    if (!protocol) return protocol.take_error();
    const std::string name(protocol_display_name(*protocol));

    auto [reply, answer] = one_shot<Result<std::string>>();
    if (auto s = runtime.send_session_command(id, cmd::Break{static_cast<std::uint32_t>(*ms), std::move(reply)}); !s)
        return s.take_error();
    Result<std::string> got = std::string();
    if (answer.recv(got) != RecvStatus::Ready) return make_error(std::string(texts::kBreakSessionClosed));
    if (!got) return got.take_error();
    // The marker is a courtesy: a session that went meanwhile loses nothing.
    (void)runtime.send_session_command(id, cmd::Note{break_marker(name, *ms)});
    return BreakDone{std::string(texts::kBreakSent), name, *ms};
}

}  // namespace

std::string break_marker(std::string_view protocol_name, std::uint64_t duration_ms) {
    return fmt::format("[break] {} {} ms\n", protocol_name, duration_ms);
}

Result<std::string> send_session_break(SessionRuntime& runtime, std::string_view id,
                                       std::optional<std::uint32_t> duration_ms) {
    auto done = run_break(runtime, id, duration_ms);
    if (!done) return done.take_error();
    return std::move(done->text);
}

Result<TransportCheck> send_session_break_check(SessionRuntime& runtime, std::string_view id,
                                                std::optional<std::uint32_t> duration_ms) {
    auto done = run_break(runtime, id, duration_ms);
    if (!done) return done.take_error();
    TransportCheck check;
    check.ok = true;
    check.transport = std::move(done->protocol);
    check.duration_ms = static_cast<std::uint32_t>(done->duration_ms);
    check.detail = std::move(done->text);
    return check;
}

}  // namespace qv::runtime
