// Paced typing with echo waits, shared by the window's paced send and the
// local API's send route.
#include "runtime/session/echo_wait.hpp"

#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "runtime/session/session_runtime.hpp"
#include "runtime/typing/pace.hpp"

namespace qv::runtime {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kEchoWait = 8s;
constexpr auto kEchoPoll = 15ms;

Status send_bytes(SessionRuntime& rt, std::string_view id, std::string_view bytes) {
    return rt.send_session_input(id, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

Status wait_for_echo(SessionRuntime& rt, std::string_view id, std::string_view data, const EchoPacing& pacing) {
    auto protocol = rt.session_protocol(id);
    if (!protocol) return protocol.take_error();
    const std::string ending(session_line_ending(*protocol));
    const std::string text = with_session_line_endings(data, ending);
    const auto pace = pace_options(*protocol, pacing.line_delay_ms, pacing.char_delay_ms, pacing.wait_for_echo);
    if (!needs_paced_send(text, pace)) return send_bytes(rt, id, text);

    std::vector<std::string> lines;
    if (auto parts = multiline_parts(text)) {
        lines = std::move(*parts);
    } else {
        std::string one = text;
        while (!one.empty() && (one.back() == '\r' || one.back() == '\n')) one.pop_back();
        lines.push_back(std::move(one));
    }
    std::uint64_t cursor = 0;
    if (auto end = rt.session_output_end(id)) cursor = *end;
    // The echo text grows over every line of the call: a device that echoes
    // two lines in one burst satisfies both.
    std::string echo;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string bytes = line + ending;
        if (pace.char_delay_ms > 0) {
            for (char c : bytes) {
                if (auto st = send_bytes(rt, id, std::string_view(&c, 1)); !st) return st;
                std::this_thread::sleep_for(std::chrono::milliseconds(pace.char_delay_ms));
            }
        } else if (auto st = send_bytes(rt, id, bytes); !st) {
            return st;
        }
        if (pace.wait_for_echo && !line.empty()) {
            const auto until = Clock::now() + kEchoWait;
            for (;;) {
                if (auto r = rt.read_session_output(id, cursor)) {
                    cursor = r->cursor;
                    echo += json::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(r->bytes.data()),
                                                                 r->bytes.size()));
                }
                if (echo.find(line) != std::string::npos) break;
                if (Clock::now() >= until)
                    return make_error(fmt::format("Timed out waiting for the device to echo \"{}\".", line));
                rt.wait_session_output(id, cursor, kEchoPoll);
            }
        }
        if (i + 1 < lines.size() && pace.line_delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pace.line_delay_ms));
    }
    return {};
}

}  // namespace qv::runtime
