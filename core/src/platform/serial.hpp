// Serial lines on termios: opening a tty with its line settings, timed reads,
// break, modem lines, and the listing of the machine's serial ports from sysfs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace qv::platform {

enum class Parity : std::uint8_t { None, Odd, Even };
enum class StopBits : std::uint8_t { One, Two };
enum class FlowControl : std::uint8_t { None, Software, Hardware };

// The fastest rate a termios2 BOTHER request is offered; USB bridges top out
// around here and the kernel accepts nothing sensible beyond it.
inline constexpr std::uint32_t kMaxSerialBaud = 12'000'000;

struct SerialSettings {
    std::uint32_t baud = 9600;
    std::uint8_t data_bits = 8;  // 5..8
    Parity parity = Parity::None;
    StopBits stop_bits = StopBits::One;
    FlowControl flow = FlowControl::None;
    std::chrono::milliseconds read_timeout{200};
};

// Error code carried by a read that waited its whole time-out for nothing.
inline constexpr const char* kTimedOutCode = "timed_out";

inline bool is_timed_out(const Error& e) { return e.code == kTimedOutCode; }
// A write that made no progress for the stall limit.
inline constexpr const char* kWriteStalledCode = "write_stalled";
Error write_stalled(std::chrono::milliseconds stall);

// "Description (os error N)" for an errno value, the form every serial error
// text takes so one classifier reads them all.
std::string os_error_text(int err);

struct ModemLines {
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool cd = false;
};

// What the console helpers, the wake probe and the transfers need of a serial
// line. SerialPort is the real one; tests put a recording port in front of it.
class SerialIo {
public:
    virtual ~SerialIo() = default;

    // Waits up to the read time-out for at least one byte, then returns what
    // is there (at most n). A wait that ends with nothing is the error
    // "timed out" with code kTimedOutCode.
    virtual Result<std::size_t> read(std::uint8_t* buf, std::size_t n) = 0;
    // Writes everything, or fails with code kWriteStalledCode once the line
    // has taken nothing for a while: a stopped device never holds it.
    virtual Status write_all(const std::uint8_t* data, std::size_t n) = 0;
    // Never waits: writes what the line takes now (maybe 0 bytes). The
    // default is for ports that never hold a writer back.
    virtual Result<std::size_t> write_some(const std::uint8_t* data, std::size_t n) {
        if (auto s = write_all(data, n); !s) return s.take_error();
        return n;
    }
    // Waits until everything written has left the line.
    virtual Status flush() = 0;
    // flush, but gives up after `limit` (a line held by flow control never
    // drains); true when the line drained.
    virtual bool drain_for(std::chrono::milliseconds limit) {
        (void)limit;
        return flush().ok();
    }
    virtual Status set_read_timeout(std::chrono::milliseconds t) = 0;
    virtual std::chrono::milliseconds read_timeout() const = 0;
    virtual Status set_baud(std::uint32_t baud) = 0;
    virtual std::uint32_t baud() const = 0;
    // Drops bytes received and not yet read.
    virtual Status clear_input() = 0;
    virtual Status set_break() = 0;
    virtual Status clear_break() = 0;
    virtual Result<ModemLines> modem_lines() = 0;

    Status write_all(const std::string& s) {
        return write_all(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    }
    // Holds a break for exactly `d`: set, sleep to an absolute deadline, clear.
    Status send_break(std::chrono::nanoseconds d);
};

class SerialPort final : public SerialIo {
public:
    // Opens `path` exclusively: O_NOCTTY|O_NONBLOCK for the open itself (so a
    // line without carrier cannot hang it), then blocking; TIOCEXCL plus an
    // advisory flock, so a second opener is told "busy" even when it is root.
    static Result<std::unique_ptr<SerialPort>> open(const std::string& path,
                                                    const SerialSettings& settings);
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    Result<std::size_t> read(std::uint8_t* buf, std::size_t n) override;
    using SerialIo::write_all;
    Status write_all(const std::uint8_t* data, std::size_t n) override;
    Result<std::size_t> write_some(const std::uint8_t* data, std::size_t n) override;
    Status flush() override;
    bool drain_for(std::chrono::milliseconds limit) override;
    Status set_read_timeout(std::chrono::milliseconds t) override;
    std::chrono::milliseconds read_timeout() const override { return timeout_; }
    Status set_baud(std::uint32_t baud) override;
    std::uint32_t baud() const override { return settings_.baud; }
    Status clear_input() override;
    Status set_break() override;
    Status clear_break() override;
    Result<ModemLines> modem_lines() override;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // How long write_all waits for a line that takes nothing: the read
    // time-out, but never less than a second.
    std::chrono::milliseconds write_stall_limit() const;

private:
    SerialPort(int fd, std::string path, SerialSettings s);
    Status apply(const SerialSettings& s);

    int fd_;
    std::string path_;
    SerialSettings settings_;
    std::chrono::milliseconds timeout_;
    // Bytes already taken from the kernel and not yet handed out: a transfer
    // reads one byte at a time, and one syscall per byte would cap it.
    std::vector<std::uint8_t> rx_;
    std::size_t rx_pos_ = 0;
};

// Line settings as the kernel holds them for an open tty, read back through
// TCGETS2 so rates set with BOTHER come back exact.
struct LineSettingsReadback {
    std::uint32_t ispeed = 0;
    std::uint32_t ospeed = 0;
    int data_bits = 8;
    Parity parity = Parity::None;
    StopBits stop_bits = StopBits::One;
    bool rtscts = false;
    bool xonxoff = false;
};
Result<LineSettingsReadback> read_line_settings(int fd);
// What SerialPort::open hands the kernel for these settings. A pty keeps
// speed, stop bits and flow control but always reports CS8 without parity,
// so this is where data bits and parity can be checked.
LineSettingsReadback requested_line_settings(const SerialSettings& s);

// One tty the kernel shows with a device behind it.
enum class SerialKind : std::uint8_t { Unknown, Usb, Pci, Bluetooth };

struct SerialEnumEntry {
    std::string path;  // /dev/<name>
    SerialKind kind = SerialKind::Unknown;
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    std::string manufacturer;  // USB only, may be empty
    std::string product;       // USB only, may be empty
};

// Walks <sys_root>/class/tty/*/device. Ports appear under /dev whatever the
// root, so tests can hand in a small fake tree. Errors give an empty list.
std::vector<SerialEnumEntry> enumerate_serial_ports(const std::filesystem::path& sys_root = "/sys");

}  // namespace qv::platform
