// Serial console helpers.
#include "runtime/serial/serial_console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "exec/login_prompts.hpp"
#include "platform/child_process.hpp"
#include "exec/prompt_detect.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "runtime/serial/serial_text.hpp"
#include "runtime/serial/serial_texts.hpp"
#include "runtime/serial/serial_wake.hpp"

namespace qv::runtime {

namespace T = serial_text;

std::atomic<bool> serial_close_started{false};
std::atomic<std::uint64_t> last_read_ms{0};

namespace {

bool is_bare_enter(const std::string& input) { return input == "\r" || input == "\n" || input == "\r\n"; }

std::string last_line(const std::string& text) {
    auto lines = cr_lf_lines(text);
    return lines.empty() ? std::string() : std::string(lines.back());
}

// Owners of ports whose background close has not finished yet. Never
// destroyed: a detached close may still be running while the process exits
// and its static objects are torn down.
struct Releasing {
    std::mutex mutex;
    std::condition_variable released;
    std::multiset<std::string> owners;
};

Releasing& releasing() {
    static Releasing* const r = new Releasing;
    return *r;
}

// The port is dropped off the caller's thread so a slow close (a driver that
// waits out its output) never holds up the window; whoever needs the device
// back waits with wait_serial_port_released.
void background_close(std::shared_ptr<SharedSerialPort> shared, bool slow) {
    std::string owner = shared->owner;
    {
        std::lock_guard g(releasing().mutex);
        releasing().owners.insert(owner);
    }
    // Detached: it owns the port's last share and ends with the close.
    std::thread([shared = std::move(shared), slow, owner = std::move(owner)]() mutable {
        if (slow) std::this_thread::sleep_for(std::chrono::seconds(30));
        std::unique_ptr<platform::SerialIo> port;
        {
            std::lock_guard<std::mutex> g(shared->lock);
            port = std::move(shared->port);
        }
        port.reset();
        Releasing& r = releasing();
        {
            std::lock_guard g(r.mutex);
            if (auto it = r.owners.find(owner); it != r.owners.end()) r.owners.erase(it);
        }
        r.released.notify_all();
    }).detach();
}

std::string first_nonempty_line(const std::string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        auto piece = trim_unicode(std::string_view(text).substr(start, end - start));
        if (!piece.empty()) return std::string(piece);
        start = end + 1;
    }
    return {};
}

}  // namespace

bool wait_serial_port_released(std::string_view owner, std::chrono::steady_clock::time_point deadline) {
    Releasing& r = releasing();
    std::unique_lock lock(r.mutex);
    const std::string key(owner);
    return r.released.wait_until(lock, deadline, [&] { return r.owners.count(key) == 0; });
}

bool any_line_is_credential_prompt(const std::string& text) {
    for (auto line : cr_lf_lines(text)) {
        if (exec::looks_like_credential_prompt(line)) return true;
    }
    return false;
}

bool last_line_is_credential_prompt(const std::string& text) {
    auto lines = cr_lf_lines(text);
    return !lines.empty() && exec::looks_like_credential_prompt(lines.back());
}

bool serial_read_step(platform::SerialIo& port, std::string& screen, const SerialSink& sink) {
    (void)port.set_read_timeout(std::chrono::milliseconds(450));
    std::uint8_t buf[1024];
    auto r = port.read(buf, sizeof buf);
    if (!r || *r == 0) return last_line_is_credential_prompt(screen);
    screen += json::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(buf), *r));
    keep_last_bytes(screen, kSerialScreenBytes);
    if (sink) sink(buf, *r);
    return last_line_is_credential_prompt(screen);
}

bool hold_bare_enter(const std::string& input, const std::string& screen) {
    return is_bare_enter(input) && last_line_is_credential_prompt(screen);
}

bool hold_enter_at_login(const std::string& input, const std::string& screen) {
    if (!is_bare_enter(input)) return false;
    std::string l = ascii_lower(last_line(screen));
    bool login = l.find("password:") == std::string::npos && l.find("login:") != std::string::npos;
    bool user = l.find("username:") != std::string::npos ||
                (l.size() >= 5 && l.compare(l.size() - 5, 5, "user:") == 0);
    return login || user;
}

std::string wake_cr_for_serial(std::uint64_t wait_ms, const std::string& screen) {
    if (wait_ms < 400 || exec::trailing_login_prompt(screen)) return {};
    std::string l = last_line(screen);
    if (!l.empty()) {
        char c = l.back();
        if (c == '#' || c == '$' || c == '%' || c == '>') return {};
    }
    return "\r";
}

void set_serial_read_timeout(platform::SerialIo& port, std::uint64_t seconds, std::uint32_t nanos, bool trace) {
    std::uint64_t ms = seconds * 1000 + nanos / 1'000'000;
    (void)port.set_read_timeout(std::chrono::milliseconds(ms));
    if (trace) trace_stage(true, fmt::format("commtimeouts {}ms", ms));
}

std::string note_serial_read(std::size_t byte_count) {
    using namespace std::chrono;
    auto since = system_clock::now().time_since_epoch();
    std::uint64_t now = since.count() < 0 ? 0 : static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
    std::uint64_t prev = last_read_ms.exchange(now);
    std::uint64_t gap = now >= prev ? now - prev : 0;
    std::string stage = gap < 2000 ? fmt::format("serial read {}", byte_count)
                                   : fmt::format("serial burst {}", byte_count == 0 ? 1 : byte_count);
    return stage;
}

std::string serial_close_bytes(const std::string& screen) {
    if (trim_unicode(screen).empty() || exec::trailing_login_prompt(screen)) return {};
    std::string bytes("\x03\r\x1a\r", 4);
    // The last line as the device left it, cut at line feeds only.
    std::string_view rest = screen;
    auto lf = rest.rfind('\n');
    std::string_view line = lf == std::string_view::npos ? rest : rest.substr(lf + 1);
    if (line.find("(config") != std::string_view::npos) bytes += "end\r";
    return bytes;
}

void serial_close_sequence(const std::shared_ptr<SharedSerialPort>& shared, const std::string& screen) {
    using clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> guard(shared->lock, std::try_to_lock);
    if (guard.owns_lock() && shared->port) {
        platform::SerialIo& port = *shared->port;
        (void)port.set_read_timeout(std::chrono::milliseconds(200));
        std::string bytes = serial_close_bytes(screen);
        if (!bytes.empty()) {
            // A line that has stopped taking bytes (flow control held, a
            // hung device) gets the keys it takes within 200 ms: the close
            // never waits on it longer.
            const auto until = clock::now() + std::chrono::milliseconds(200);
            std::size_t sent = 0;
            while (sent < bytes.size() && clock::now() < until) {
                auto n = port.write_some(reinterpret_cast<const std::uint8_t*>(bytes.data()) + sent,
                                         bytes.size() - sent);
                if (!n) break;
                sent += *n;
                if (*n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            (void)port.drain_for(std::chrono::milliseconds(200));
        }
        // Drain what the device answers so it is not left in our buffer; at
        // most 600 ms, and 120 ms of quiet ends it early.
        const auto start = clock::now();
        auto last_data = start;
        (void)port.set_read_timeout(std::chrono::milliseconds(40));
        std::uint8_t buf[512];
        for (;;) {
            auto now = clock::now();
            if (now - start >= std::chrono::milliseconds(600)) break;
            auto r = port.read(buf, sizeof buf);
            now = clock::now();
            if (r && *r > 0) {
                last_data = now;
                continue;
            }
            if (now - last_data >= std::chrono::milliseconds(120)) break;
        }
        guard.unlock();
    }
    serial_close_started = true;
    const char* slow_env = std::getenv("QUIVENLY_TEST_SLOW_CLOSE");
    bool slow = slow_env != nullptr && std::string(slow_env) == "1";
    background_close(shared, slow);
}

SessionEndText session_ended_text(bool by_user, bool clean, const std::string& target, const std::string& detail) {
    if (by_user) return {T::kDisconnected, true, true};
    if (clean && detail.empty()) return {T::kEnded, false, true};
    if (!detail.empty()) return {fmt::format(fmt::runtime(T::kDroppedDetail), target, detail), false, false};
    return {fmt::format(fmt::runtime(T::kDropped), target), false, false};
}

std::string serial_timeout_text() {
    return T::kSerialTimeout;
}

std::string prompt_timeout_text(const std::string& screen) {
    std::size_t start = 0;
    while (start <= screen.size()) {
        std::size_t end = screen.find('\n', start);
        if (end == std::string::npos) end = screen.size();
        if (exec::at_input_prompt(std::string_view(screen).substr(start, end - start))) {
            return T::kPromptTimeout;
        }
        start = end + 1;
    }
    return serial_timeout_text();
}

Result<ConsoleHandles> open_console() {
    ConsoleHandles h;
    h.in = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (h.in < 0) return make_error(platform::os_error_text(errno));
    h.out = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (h.out < 0) {
        int err = errno;
        ::close(h.in);
        return make_error(platform::os_error_text(err));
    }
    return h;
}

Result<std::vector<CaptureInterface>> list_capture_interfaces(const std::string& dumpcap_path) {
    // The path is run as given, with one fixed argument: no shell, no search.
    auto run = platform::run_child(dumpcap_path, {dumpcap_path, "-D"});
    if (!run.started()) {
        return make_error(fmt::format(fmt::runtime(T::kDumpcapNotRun), platform::os_error_text(run.spawn_error)));
    }
    std::string out_text = std::move(run.out);
    std::string err_text = std::move(run.err);
    out_text = json::to_valid_utf8(out_text);
    err_text = json::to_valid_utf8(err_text);
    auto list = parse_capture_interfaces(out_text);
    if (run.status == 0 && !list.empty()) return list;
    std::string line = first_nonempty_line(err_text);
    if (line.empty()) line = first_nonempty_line(out_text);
    if (line.empty()) line = T::kDumpcapSilent;
    return make_error(fmt::format(fmt::runtime(T::kDumpcapFailed), line));
}

}  // namespace qv::runtime
