// Serial wake and baud autosense.
#include "runtime/serial/serial_wake.hpp"

#include <array>
#include <ctime>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "runtime/serial/serial_console.hpp"
#include "base/json.hpp"
#include "runtime/serial/serial_text.hpp"

namespace qv::runtime {

namespace {

using std::chrono::milliseconds;

constexpr std::array<std::uint32_t, 5> kAutosenseBauds = {9600, 19200, 38400, 57600, 115200};
constexpr std::array<milliseconds, 4> kWakeSteps = {milliseconds(400), milliseconds(800), milliseconds(1600),
                                                    milliseconds(3200)};
constexpr milliseconds kStepCap(1500);
constexpr milliseconds kDrain(150);

Deadline min_deadline(Deadline a, Deadline b) { return a < b ? a : b; }

// Reads and drops input for `d` (or until `until`); answers whether any
// byte came.
Result<bool> drain(platform::SerialIo& port, milliseconds d, Deadline until) {
    Deadline end = min_deadline(SteadyClock::now() + d, until);
    bool seen = false;
    std::uint8_t buf[512];
    for (;;) {
        auto left = std::chrono::duration_cast<milliseconds>(end - SteadyClock::now());
        if (left.count() <= 0) return seen;
        (void)port.set_read_timeout(left);
        auto r = port.read(buf, sizeof buf);
        if (!r) {
            if (platform::is_timed_out(r.error())) return seen;
            return r.take_error();
        }
        if (*r > 0) seen = true;
    }
}

// Clears the probe flag when a speed step ends, however it ends.
struct ProbeFlag {
    std::atomic<bool>& flag;
    bool held = false;
    bool take() {
        bool expected = false;
        held = flag.compare_exchange_strong(expected, true);
        return held;
    }
    ~ProbeFlag() {
        if (held) flag = false;
    }
};

}  // namespace

void trace_stage(bool trace, const std::string& text) {
    if (!trace) return;
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::string line = fmt::format("{:02}:{:02}:{:02}.{:03} stage {}\n", tm.tm_hour, tm.tm_min, tm.tm_sec, ms, text);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::optional<Deadline> earlier_deadline(std::chrono::nanoseconds d, std::optional<Deadline> deadline) {
    auto now = SteadyClock::now();
    auto target = now + std::chrono::duration_cast<SteadyClock::duration>(d);
    if (!deadline) return target;
    if (*deadline <= now) return std::nullopt;
    return min_deadline(target, *deadline);
}

Result<std::string> serial_read_until(platform::SerialIo& port, Deadline step, Deadline overall, bool trace) {
    const Deadline end = min_deadline(step, overall);
    const auto saved = port.read_timeout();
    std::string raw;
    std::uint8_t buf[1024];
    while (SteadyClock::now() < end) {
        auto left = std::chrono::duration_cast<milliseconds>(end - SteadyClock::now());
        auto ask = std::min(left, milliseconds(150));
        (void)port.set_read_timeout(ask + milliseconds(80));
        auto r = port.read(buf, sizeof buf);
        if (!r) {
            if (platform::is_timed_out(r.error())) continue;
            (void)port.set_read_timeout(saved);
            return r.take_error();
        }
        raw.append(reinterpret_cast<const char*>(buf), *r);
        if (looks_like_plain_output(json::to_valid_utf8(raw))) {
            trace_stage(trace, fmt::format("read until plain {}", raw.size()));
            break;
        }
    }
    (void)port.set_read_timeout(saved);
    return json::to_valid_utf8(raw);
}

Status serial_break_bounded(platform::SerialIo& port, Deadline deadline, bool trace) {
    auto left = deadline - SteadyClock::now();
    std::chrono::nanoseconds hold = milliseconds(400);
    if (left < hold) hold = left.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
                                             : std::chrono::nanoseconds(0);
    auto st = port.send_break(hold);
    trace_stage(trace, "break bounded");
    return st;
}

Result<WakeProbe> serial_wake_probe(SharedSerialPort& shared, std::uint32_t configured_baud, bool autosense,
                                    bool wake, Deadline overall, bool trace) {
    WakeProbe result;
    std::lock_guard<std::mutex> io(shared.lock);
    if (!shared.port) return make_error("The serial port is closed.");
    platform::SerialIo& port = *shared.port;
    bool seen = false;

    if (autosense) {
        bool stopped = false;
        for (std::uint32_t baud : kAutosenseBauds) {
            if (SteadyClock::now() >= overall) break;
            const Deadline step = min_deadline(SteadyClock::now() + kStepCap, overall);
            ProbeFlag flag{shared.probe_busy};
            if (!flag.take()) {
                trace_stage(trace, "probe lock busy");
                stopped = true;
                break;
            }
            (void)port.clear_input();
            if (auto st = port.set_baud(baud); !st) return st.take_error();
            // Bytes that arrive right after a speed change are line noise.
            if (auto d = drain(port, kDrain, step); !d) return d.take_error();
            if (auto st = port.write_all("\r"); !st) return st.take_error();
            (void)port.flush();
            trace_stage(trace, fmt::format("probe baud {}", baud));
            std::this_thread::sleep_for(milliseconds(40));
            auto text = serial_read_until(port, step, overall, trace);
            if (!text) return text.take_error();
            if (!text->empty()) seen = true;
            result.text += *text;
            if (looks_like_plain_output(*text)) {
                result.baud = baud;
                result.answered = true;
                break;
            }
        }
        if (!result.answered && !stopped) {
            if (auto st = port.set_baud(configured_baud); !st) return st.take_error();
        }
        if (stopped) return result;
    }

    if (wake && !result.answered) {
        for (std::size_t i = 0; i < kWakeSteps.size(); ++i) {
            if (SteadyClock::now() >= overall) break;
            const Deadline step = min_deadline(SteadyClock::now() + std::min(kWakeSteps[i], kStepCap), overall);
            auto d = drain(port, kDrain, step);
            if (!d) return d.take_error();
            seen = seen || *d;
            if (i == 2) {
                if (seen) {
                    if (auto st = serial_break_bounded(port, step, trace); !st) return st.take_error();
                } else {
                    trace_stage(trace, "skip break silent");
                }
            } else {
                if (auto st = port.write_all("\r"); !st) return st.take_error();
                (void)port.flush();
                trace_stage(trace, "probe wake cr");
            }
            auto text = serial_read_until(port, step, overall, trace);
            if (!text) return text.take_error();
            if (!text->empty()) seen = true;
            result.text += *text;
            if (looks_like_plain_output(*text)) {
                result.answered = true;
                break;
            }
        }
    }
    return result;
}

}  // namespace qv::runtime
