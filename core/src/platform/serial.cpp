// Serial lines on termios and the sysfs port listing.
#include "platform/serial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

// The kernel's termios2 (asm/termbits.h cannot be included beside glibc's
// termios.h). TCGETS2/TCSETS2 from sys/ioctl.h name this struct.
struct termios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};

namespace qv::platform {

namespace {

constexpr tcflag_t kCbaud = 0010017;   // CBAUD | CBAUDEX
constexpr tcflag_t kBother = 0010000;  // rate in c_ispeed/c_ospeed

Error os_error(int err) { return make_error(os_error_text(err)); }

Error timed_out() { return make_error("timed out", kTimedOutCode); }

// The shortest a writer waits for a line that takes nothing, however short
// the read time-out (a transfer polls with none).
constexpr std::chrono::milliseconds kLeastWriteStall{1000};

}  // namespace

Error write_stalled(std::chrono::milliseconds stall) {
    const auto ms = stall.count();
    return make_error(ms % 1000 == 0
                          ? fmt::format("The serial line took no bytes for {} s: the device stopped reading.", ms / 1000)
                          : fmt::format("The serial line took no bytes for {} ms: the device stopped reading.", ms),
                      kWriteStalledCode);
}

namespace {

std::optional<speed_t> standard_speed(std::uint32_t baud) {
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return std::nullopt;
    }
}

Status check_baud(std::uint32_t baud) {
    if (baud == 0 || baud > kMaxSerialBaud) {
        return make_error(fmt::format("Baud rate {} is not supported; use 1 to {}.", baud, kMaxSerialBaud));
    }
    return {};
}

// Any rate the table lacks goes through termios2 with BOTHER.
Status set_custom_speed(int fd, std::uint32_t baud) {
    termios2 t2{};
    if (ioctl(fd, TCGETS2, &t2) != 0) return os_error(errno);
    t2.c_cflag &= ~kCbaud;
    t2.c_cflag |= kBother;
    t2.c_ispeed = baud;
    t2.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &t2) != 0) return os_error(errno);
    return {};
}

std::string read_trimmed(const std::filesystem::path& p) {
    std::ifstream in(p);
    if (!in) return {};
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::optional<std::uint16_t> read_hex16(const std::filesystem::path& p) {
    auto s = read_trimmed(p);
    if (s.empty() || s.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return static_cast<std::uint16_t>(v);
}

std::string subsystem_of(const std::filesystem::path& dir) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(dir / "subsystem", ec);
    if (ec) return {};
    return target.filename().string();
}

// Raw mode with the profile's framing and flow control. Reads never block in
// the kernel (VMIN = VTIME = 0): poll() carries the time-out.
termios build_termios(termios t, const SerialSettings& s) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (s.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    if (s.parity == Parity::Odd) t.c_cflag |= PARENB | PARODD;
    if (s.parity == Parity::Even) t.c_cflag |= PARENB;
    if (s.stop_bits == StopBits::Two) t.c_cflag |= CSTOPB;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    if (s.parity != Parity::None) t.c_iflag |= INPCK;
    if (s.flow == FlowControl::Hardware) t.c_cflag |= CRTSCTS;
    if (s.flow == FlowControl::Software) t.c_iflag |= IXON | IXOFF;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (auto sp = standard_speed(s.baud)) cfsetspeed(&t, *sp);
    return t;
}

LineSettingsReadback decode_flags(tcflag_t cflag, tcflag_t iflag) {
    LineSettingsReadback r;
    switch (cflag & CSIZE) {
    case CS5: r.data_bits = 5; break;
    case CS6: r.data_bits = 6; break;
    case CS7: r.data_bits = 7; break;
    default: r.data_bits = 8; break;
    }
    if (cflag & PARENB) r.parity = (cflag & PARODD) ? Parity::Odd : Parity::Even;
    r.stop_bits = (cflag & CSTOPB) ? StopBits::Two : StopBits::One;
    r.rtscts = cflag & CRTSCTS;
    r.xonxoff = (iflag & IXON) && (iflag & IXOFF);
    return r;
}

}  // namespace

std::string os_error_text(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

Status SerialIo::send_break(std::chrono::nanoseconds d) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    auto ns = static_cast<long long>(until.tv_nsec) + d.count();
    until.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    until.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (auto s = set_break(); !s) return s;
    // Absolute deadline: a signal that interrupts the sleep cannot stretch or
    // shorten the break.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    return clear_break();
}

SerialPort::SerialPort(int fd, std::string path, SerialSettings s)
    : fd_(fd), path_(std::move(path)), settings_(s), timeout_(s.read_timeout) {
    rx_.reserve(4096);
}

SerialPort::~SerialPort() {
    if (fd_ >= 0) {
        flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

Result<std::unique_ptr<SerialPort>> SerialPort::open(const std::string& path,
                                                     const SerialSettings& settings) {
    if (settings.data_bits < 5 || settings.data_bits > 8) return os_error(EINVAL);
    if (auto s = check_baud(settings.baud); !s) return s.take_error();
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    if (!isatty(fd)) {
        int err = errno == EBADF ? EBADF : ENOTTY;
        ::close(fd);
        return os_error(err);
    }
    // A tty already held with TIOCEXCL refuses the open with EBUSY for
    // everyone but root; the flock covers root and programs that lock but do
    // not set TIOCEXCL. Either way the reader is told the port is busy.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        return os_error(err == EWOULDBLOCK ? EBUSY : err);
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        int err = errno;
        ::close(fd);
        return os_error(err);
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        int err = errno;
        ::close(fd);
        return os_error(err);
    }
    std::unique_ptr<SerialPort> port(new SerialPort(fd, path, settings));
    if (auto s = port->apply(settings); !s) return s.take_error();
    return port;
}

Status SerialPort::apply(const SerialSettings& s) {
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return os_error(errno);
    t = build_termios(t, s);
    auto std_speed = standard_speed(s.baud);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return os_error(errno);
    if (!std_speed) {
        if (auto st = set_custom_speed(fd_, s.baud); !st) return st;
    }
    return {};
}

Result<std::size_t> SerialPort::read(std::uint8_t* buf, std::size_t n) {
    if (n == 0) return std::size_t{0};
    if (rx_pos_ < rx_.size()) {
        std::size_t k = std::min(n, rx_.size() - rx_pos_);
        std::memcpy(buf, rx_.data() + rx_pos_, k);
        rx_pos_ += k;
        return k;
    }
    rx_.clear();
    rx_pos_ = 0;
    auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (r == 0) return timed_out();
        if (p.revents & POLLNVAL) return os_error(EBADF);
        // Read straight into the caller's buffer when it is large; small
        // reads fill our own buffer so the next bytes cost no syscall.
        std::uint8_t* dst = n >= 4096 ? buf : rx_.data();
        std::size_t cap = n >= 4096 ? n : rx_.capacity();
        if (dst == rx_.data()) rx_.resize(cap);
        ssize_t got = ::read(fd_, dst, cap);
        if (got < 0) {
            int err = errno;
            if (dst == rx_.data()) rx_.clear();
            if (err == EINTR || err == EAGAIN) continue;
            return os_error(err);
        }
        if (got == 0) {
            if (dst == rx_.data()) rx_.clear();
            // POLLHUP with nothing to read: the other end has gone.
            if (p.revents & (POLLHUP | POLLERR)) return os_error(EIO);
            continue;
        }
        if (dst == buf) return static_cast<std::size_t>(got);
        rx_.resize(static_cast<std::size_t>(got));
        std::size_t k = std::min(n, rx_.size());
        std::memcpy(buf, rx_.data(), k);
        rx_pos_ = k;
        return k;
    }
}

Status SerialPort::write_all(const std::uint8_t* data, std::size_t n) {
    // A device that stops reading (a peer gone, flow control held) must not
    // hold the writer forever: each piece has to leave within the stall
    // limit, and any progress starts the limit again.
    const auto stall = write_stall_limit();
    auto until = std::chrono::steady_clock::now() + stall;
    while (n > 0) {
        auto w = write_some(data, n);
        if (!w) return w.take_error();
        if (*w > 0) {
            data += *w;
            n -= *w;
            until = std::chrono::steady_clock::now() + stall;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return write_stalled(stall);
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) return os_error(errno);
        if (p.revents & POLLNVAL) return os_error(EBADF);
    }
    return {};
}

std::chrono::milliseconds SerialPort::write_stall_limit() const {
    return std::max(timeout_, kLeastWriteStall);
}

Result<std::size_t> SerialPort::write_some(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return std::size_t{0};
    // The descriptor blocks (reads wait through poll); this one write must
    // not, so it is made non-blocking for its duration.
    const int fl = fcntl(fd_, F_GETFL);
    if (fl < 0) return os_error(errno);
    if (fcntl(fd_, F_SETFL, fl | O_NONBLOCK) != 0) return os_error(errno);
    ssize_t w;
    do {
        w = ::write(fd_, data, n);
    } while (w < 0 && errno == EINTR);
    const int err = errno;
    (void)fcntl(fd_, F_SETFL, fl);
    if (w < 0) {
        if (err == EAGAIN) return std::size_t{0};
        return os_error(err);
    }
    return static_cast<std::size_t>(w);
}

bool SerialPort::drain_for(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return flush().ok();
        if (queued <= 0) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        ::usleep(2000);
    }
}

Status SerialPort::flush() {
    while (tcdrain(fd_) != 0) {
        if (errno != EINTR) return os_error(errno);
    }
    return {};
}

Status SerialPort::set_read_timeout(std::chrono::milliseconds t) {
    timeout_ = t.count() < 0 ? std::chrono::milliseconds(0) : t;
    return {};
}

Status SerialPort::set_baud(std::uint32_t baud) {
    if (auto s = check_baud(baud); !s) return s;
    SerialSettings s = settings_;
    s.baud = baud;
    if (auto st = apply(s); !st) return st;
    settings_ = s;
    return {};
}

Status SerialPort::clear_input() {
    rx_.clear();
    rx_pos_ = 0;
    if (tcflush(fd_, TCIFLUSH) != 0) return os_error(errno);
    return {};
}

Status SerialPort::set_break() {
    if (ioctl(fd_, TIOCSBRK) != 0) return os_error(errno);
    return {};
}

Status SerialPort::clear_break() {
    if (ioctl(fd_, TIOCCBRK) != 0) return os_error(errno);
    return {};
}

Result<ModemLines> SerialPort::modem_lines() {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return os_error(errno);
    ModemLines m;
    m.cts = bits & TIOCM_CTS;
    m.dsr = bits & TIOCM_DSR;
    m.ri = bits & TIOCM_RI;
    m.cd = bits & TIOCM_CD;
    return m;
}

Result<LineSettingsReadback> read_line_settings(int fd) {
    termios2 t2{};
    if (ioctl(fd, TCGETS2, &t2) != 0) return os_error(errno);
    LineSettingsReadback r = decode_flags(t2.c_cflag, t2.c_iflag);
    r.ispeed = t2.c_ispeed;
    r.ospeed = t2.c_ospeed;
    return r;
}

LineSettingsReadback requested_line_settings(const SerialSettings& s) {
    termios t = build_termios(termios{}, s);
    LineSettingsReadback r = decode_flags(t.c_cflag, t.c_iflag);
    r.ispeed = r.ospeed = s.baud;
    return r;
}

std::vector<SerialEnumEntry> enumerate_serial_ports(const std::filesystem::path& sys_root) {
    namespace fs = std::filesystem;
    std::vector<SerialEnumEntry> out;
    std::error_code ec;
    fs::path class_dir = sys_root / "class" / "tty";
    fs::directory_iterator it(class_dir, ec);
    if (ec) return out;
    for (const auto& entry : it) {
        const fs::path tty = entry.path();
        // Virtual consoles and ptys have no device behind them.
        if (!fs::exists(tty / "device", ec)) continue;
        fs::path dev = fs::canonical(tty / "device", ec);
        if (ec) continue;
        SerialEnumEntry e;
        e.path = "/dev/" + tty.filename().string();
        // Walk up to the first ancestor that says what bus carries the port.
        for (fs::path p = dev; !p.empty() && p != p.root_path() && p != sys_root; p = p.parent_path()) {
            if (fs::exists(p / "idVendor", ec) && fs::exists(p / "idProduct", ec)) {
                e.kind = SerialKind::Usb;
                e.vid = read_hex16(p / "idVendor");
                e.pid = read_hex16(p / "idProduct");
                e.manufacturer = read_trimmed(p / "manufacturer");
                e.product = read_trimmed(p / "product");
                break;
            }
            std::string s = subsystem_of(p);
            if (s == "bluetooth") {
                e.kind = SerialKind::Bluetooth;
                break;
            }
            if (s == "pci") {
                e.kind = SerialKind::Pci;
                break;
            }
        }
        if (e.kind == SerialKind::Unknown && tty.filename().string().rfind("rfcomm", 0) == 0) {
            e.kind = SerialKind::Bluetooth;
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace qv::platform
