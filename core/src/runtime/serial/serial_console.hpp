// Blocking helpers around a serial console: the read step, Enter and wake
// decisions, the exit sequence when a serial tab closes, end-of-session and
// time-out texts, the read timing trace, the process console, and the
// capture-interface listing through "dumpcap -D".
#pragma once

#include "net/capture.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial.hpp"
#include "base/result.hpp"

namespace qv::runtime {

// A serial port shared by the session's reader, the closer and the wake
// probe. `lock` guards I/O on `port`; `probe_busy` lets one prober at a time
// in without waiting.
struct SharedSerialPort {
    std::mutex lock;
    std::unique_ptr<platform::SerialIo> port;
    std::atomic<bool> probe_busy{false};
    // The session the port belongs to, so a close can be waited for until
    // the device is released; set before the port is first closed.
    std::string owner;
};

// Waits until no port of session `owner` is still being closed in the
// background (the device released, so it can be opened again), at most
// until `deadline`; false when it passed first.
bool wait_serial_port_released(std::string_view owner, std::chrono::steady_clock::time_point deadline);

// Set once any serial close has begun; the serial worker reads it.
extern std::atomic<bool> serial_close_started;
// Milliseconds since the epoch of the last traced read.
extern std::atomic<std::uint64_t> last_read_ms;

inline constexpr std::size_t kSerialScreenBytes = 800;

using SerialSink = std::function<void(const std::uint8_t*, std::size_t)>;

bool any_line_is_credential_prompt(const std::string& text);
bool last_line_is_credential_prompt(const std::string& text);

// One 450 ms read into the screen (cut to its last 800 bytes) and the sink;
// answers whether the screen's last line is a credential question.
bool serial_read_step(platform::SerialIo& port, std::string& screen, const SerialSink& sink);

bool hold_bare_enter(const std::string& input, const std::string& screen);
bool hold_enter_at_login(const std::string& input, const std::string& screen);
// "\r" to wake a quiet console, or "" when it is at a prompt or waited too
// little.
std::string wake_cr_for_serial(std::uint64_t wait_ms, const std::string& screen);

void set_serial_read_timeout(platform::SerialIo& port, std::uint64_t seconds, std::uint32_t nanos, bool trace);

// Records the read's time and returns its trace stage: "serial read N"
// within 2 s of the last one, else "serial burst N".
std::string note_serial_read(std::size_t byte_count);

// Leaves the device at a neutral prompt (out of configuration mode), drains
// briefly and hands the port to a background thread that closes it.
void serial_close_sequence(const std::shared_ptr<SharedSerialPort>& shared, const std::string& screen);
// The bytes serial_close_sequence writes for this screen.
std::string serial_close_bytes(const std::string& screen);

struct SessionEndText {
    std::string text;
    bool by_user = false;
    bool clean = false;

    bool operator==(const SessionEndText&) const = default;
};
SessionEndText session_ended_text(bool by_user, bool clean, const std::string& target, const std::string& detail);

std::string serial_timeout_text();
std::string prompt_timeout_text(const std::string& screen);

// The controlling terminal, opened once for reading and once for writing, for
// password input without echo.
struct ConsoleHandles {
    int in = -1;
    int out = -1;
};
Result<ConsoleHandles> open_console();

using net::CaptureInterface;
using net::parse_capture_interfaces;
Result<std::vector<CaptureInterface>> list_capture_interfaces(const std::string& dumpcap_path);

}  // namespace qv::runtime
