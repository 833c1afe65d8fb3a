// XMODEM/YMODEM/ZMODEM wire formats, receivers and senders.
#include "runtime/serial/modem.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/json.hpp"

namespace qv::runtime::modem {

namespace {

constexpr std::size_t kBlock = 128;
constexpr std::size_t kBlock1K = 1024;

std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t c = static_cast<std::uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? static_cast<std::uint16_t>((c << 1) ^ 0x1021) : static_cast<std::uint16_t>(c << 1);
        t[i] = c;
    }
    return t;
}

const std::array<std::uint16_t, 256> kCrcTable = make_crc_table();

std::uint64_t parse_size_digits(const std::uint8_t* p, std::size_t n, bool& ok) {
    std::uint64_t v = 0;
    std::size_t digits = 0;
    ok = false;
    for (std::size_t i = 0; i < n && p[i] >= '0' && p[i] <= '9'; ++i, ++digits) {
        std::uint64_t d = p[i] - '0';
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
        v = v * 10 + d;
    }
    ok = digits > 0;
    return v;
}

// Bytes up to the first NUL as UTF-8 text, invalid sequences replaced.
std::string name_from(const std::uint8_t* p, std::size_t n) {
    std::size_t end = 0;
    while (end < n && p[end] != 0) ++end;
    return json::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(p), end));
}

Bytes header_raw(std::uint8_t type, std::uint32_t arg) {
    Bytes b{type, static_cast<std::uint8_t>(arg), static_cast<std::uint8_t>(arg >> 8),
            static_cast<std::uint8_t>(arg >> 16), static_cast<std::uint8_t>(arg >> 24)};
    std::uint16_t crc = crc16(b);
    b.push_back(static_cast<std::uint8_t>(crc >> 8));
    b.push_back(static_cast<std::uint8_t>(crc));
    return b;
}

void escape_into(Bytes& out, std::uint8_t c) {
    if ((c & 0x60) == 0) {
        out.push_back(ZDLE);
        out.push_back(c ^ 0x40);
    } else {
        out.push_back(c);
    }
}

}  // namespace

std::uint16_t crc16(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
    for (std::size_t i = 0; i < n; ++i) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

Result<std::uint8_t> read_serial_byte(SerialStream& s) {
    std::uint8_t b = 0;
    for (;;) {
        auto r = s.read(&b, 1);
        if (!r) {
            if (platform::is_timed_out(r.error())) return make_error(text::kNoAnswer);
            return r.take_error();
        }
        if (*r == 1) return b;
    }
}

Status write_serial_bytes(SerialStream& s, const Bytes& b) {
    if (auto st = s.write_all(b.data(), b.size()); !st) return st;
    // Waits for the bytes to leave, but no longer than they take at the
    // line's rate twice over plus the read time-out: a line held by flow
    // control never drains.
    const auto baud = std::max<std::uint32_t>(s.baud(), 50);
    const auto on_wire = std::chrono::milliseconds(b.size() * 10 * 1000 * 2 / baud);
    const auto limit = std::max(s.read_timeout(), std::chrono::milliseconds(1000)) + on_wire;
    if (!s.drain_for(limit)) return platform::write_stalled(limit);
    return {};
}

Status wait_for_byte(SerialStream& s, std::uint8_t wanted) {
    for (int i = 0; i < 8; ++i) {
        auto b = read_serial_byte(s);
        if (!b) return b.take_error();
        if (*b == wanted) return {};
    }
    return make_error(text::kUnexpectedByte);
}

Result<std::uint16_t> read_crc16(SerialStream& s) {
    auto hi = read_serial_byte(s);
    if (!hi) return hi.take_error();
    auto lo = read_serial_byte(s);
    if (!lo) return lo.take_error();
    return static_cast<std::uint16_t>((*hi << 8) | *lo);
}

Bytes xmodem_block_bytes(std::uint8_t number, const std::uint8_t* data, std::size_t n) {
    n = std::min(n, kBlock);
    Bytes b(3 + kBlock + 2, SUB);
    b[0] = SOH;
    b[1] = number;
    b[2] = static_cast<std::uint8_t>(255 - number);
    if (n > 0) std::memcpy(b.data() + 3, data, n);
    std::uint16_t crc = crc16(b.data() + 3, kBlock);
    b[3 + kBlock] = static_cast<std::uint8_t>(crc >> 8);
    b[4 + kBlock] = static_cast<std::uint8_t>(crc);
    return b;
}

Status xmodem_block(SerialStream& s, std::uint8_t number, const std::uint8_t* data, std::size_t n) {
    return write_serial_bytes(s, xmodem_block_bytes(number, data, n));
}

Bytes zmodem_escape(const Bytes& b) {
    Bytes out;
    out.reserve(b.size() + b.size() / 8 + 4);
    for (std::uint8_t c : b) escape_into(out, c);
    return out;
}

Bytes zmodem_header_bytes(std::uint8_t type, std::uint32_t arg) {
    Bytes out{ZPAD, ZDLE, ZBIN};
    for (std::uint8_t c : header_raw(type, arg)) escape_into(out, c);
    return out;
}

Status zmodem_send_header(SerialStream& s, std::uint8_t type, std::uint32_t arg) {
    return write_serial_bytes(s, zmodem_header_bytes(type, arg));
}

Bytes zmodem_subpacket_bytes(const Bytes& data, std::uint8_t frame_end) {
    std::uint16_t crc = crc16(data);
    crc = crc16(&frame_end, 1, crc);
    Bytes out = zmodem_escape(data);
    out.push_back(ZDLE);
    out.push_back(frame_end);
    escape_into(out, static_cast<std::uint8_t>(crc >> 8));
    escape_into(out, static_cast<std::uint8_t>(crc));
    return out;
}

Status zmodem_send_subpacket(SerialStream& s, const Bytes& data, std::uint8_t frame_end) {
    return write_serial_bytes(s, zmodem_subpacket_bytes(data, frame_end));
}

Result<Bytes> ymodem_header_data(const std::string& name, std::uint64_t size) {
    std::string head = name;
    head.push_back('\0');
    head += std::to_string(size);
    head.push_back('\0');
    if (head.size() > kBlock) return make_error(text::kNameTooLong);
    Bytes b(kBlock, 0);
    std::memcpy(b.data(), head.data(), head.size());
    return b;
}

Status xmodem_send_data(SerialStream& s, const Bytes& data) {
    if (auto st = wait_for_byte(s, C); !st) return st;
    std::uint8_t number = 1;
    for (std::size_t off = 0; off < data.size(); off += kBlock) {
        std::size_t n = std::min(kBlock, data.size() - off);
        if (auto st = xmodem_block(s, number, data.data() + off, n); !st) return st;
        if (auto st = wait_for_byte(s, ACK); !st) return st;
        ++number;  // one byte: 255 wraps to 0
    }
    if (auto st = write_serial_bytes(s, {EOT}); !st) return st;
    return wait_for_byte(s, ACK);
}

namespace {

// One block after its SOH or STX: number, complement, data, CRC. None: the
// block was damaged (the caller answers NAK).
struct Block {
    std::uint8_t number = 0;
    bool intact = false;
};

Result<Block> read_block_body(SerialStream& s, std::uint8_t* data, std::size_t size) {
    auto num = read_serial_byte(s);
    if (!num) return num.take_error();
    auto cpl = read_serial_byte(s);
    if (!cpl) return cpl.take_error();
    // A number without its complement was line noise, not a block: what
    // follows is read again as a fresh start.
    if ((*num ^ *cpl) != 0xFF) return Block{*num, false};
    std::size_t got = 0;
    while (got < size) {
        auto r = s.read(data + got, size - got);
        if (!r) {
            if (platform::is_timed_out(r.error())) return make_error(text::kNoAnswer);
            return r.take_error();
        }
        got += *r;
    }
    auto crc = read_crc16(s);
    if (!crc) return crc.take_error();
    return Block{*num, *crc == crc16(data, size)};
}

Status cancel_transfer(SerialStream& s) { return write_serial_bytes(s, {CAN, CAN, CAN, CAN, CAN}); }

}  // namespace

Result<Bytes> xmodem_receive_data(SerialStream& s) {
    if (auto st = write_serial_bytes(s, {C}); !st) return st.take_error();
    Bytes data;
    std::uint8_t expected = 1;
    // Blocks of 128 bytes (SOH) and of 1024 (STX), mixed as the sender likes.
    std::array<std::uint8_t, kBlock1K> block{};
    for (;;) {
        auto b = read_serial_byte(s);
        if (!b) return b.take_error();
        if (*b == SOH || *b == STX) {
            const std::size_t size = *b == STX ? kBlock1K : kBlock;
            auto got = read_block_body(s, block.data(), size);
            if (!got) return got.take_error();
            if (!got->intact) {
                if (auto st = write_serial_bytes(s, {NAK}); !st) return st.take_error();
                continue;
            }
            if (got->number == expected) {
                data.insert(data.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
                ++expected;
            } else if (got->number != static_cast<std::uint8_t>(expected - 1)) {
                // Neither the next block nor a repeat of the last: bytes are
                // missing, and going on would write a file with a hole.
                (void)cancel_transfer(s);
                return make_error(text::kBlockOutOfOrder);
            }
            if (auto st = write_serial_bytes(s, {ACK}); !st) return st.take_error();
        } else if (*b == EOT) {
            if (auto st = write_serial_bytes(s, {ACK}); !st) return st.take_error();
            return data;
        } else if (*b == CAN) {
            return make_error(text::kCancelled);
        }
    }
}

Result<Bytes> xmodem_receive_file(SerialStream& s) {
    auto d = xmodem_receive_data(s);
    if (!d) return d;
    Bytes& v = *d;
    while (!v.empty() && v.back() == SUB) v.pop_back();
    return d;
}

Result<Bytes> ymodem_receive_block0(SerialStream& s) {
    std::array<std::uint8_t, kBlock1K> raw{};
    for (;;) {
        std::uint8_t lead = 0;
        for (;;) {
            auto b = read_serial_byte(s);
            if (!b) return b.take_error();
            if (*b == CAN) return make_error(text::kCancelled);
            if (*b == SOH || *b == STX) {
                lead = *b;
                break;
            }
        }
        const std::size_t size = lead == STX ? kBlock1K : kBlock;
        auto got = read_block_body(s, raw.data(), size);
        if (!got) return got.take_error();
        if (got->intact && got->number == 0) {
            if (auto st = write_serial_bytes(s, {ACK}); !st) return st.take_error();
            return Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(size));
        }
        if (auto st = write_serial_bytes(s, {NAK}); !st) return st.take_error();
    }
}

Result<ReceivedFile> ymodem_receive_file(SerialStream& s) {
    if (auto st = write_serial_bytes(s, {C}); !st) return st.take_error();
    auto b0 = ymodem_receive_block0(s);
    if (!b0) return b0.take_error();
    if (auto st = write_serial_bytes(s, {ACK, C}); !st) return st.take_error();
    const Bytes& h = *b0;
    ReceivedFile f;
    // A block 0 with no NUL is taken whole as the name, with no size.
    f.name = name_from(h.data(), h.size());
    std::size_t nul = std::find(h.begin(), h.end(), 0) - h.begin();
    bool size_ok = false;
    std::uint64_t size = 0;
    if (nul < h.size()) size = parse_size_digits(h.data() + nul + 1, h.size() - nul - 1, size_ok);
    if (size_ok && size > 0) {
        auto d = xmodem_receive_data(s);
        if (!d) return d.take_error();
        f.data = std::move(*d);
        if (f.data.size() < size) {
            return make_error(fmt::format(fmt::runtime(text::kShortTransfer), f.data.size(), size));
        }
        f.data.resize(static_cast<std::size_t>(size));
    } else {
        if (auto st = wait_for_byte(s, EOT); !st) return st.take_error();
        if (auto st = write_serial_bytes(s, {ACK}); !st) return st.take_error();
    }
    if (auto st = write_serial_bytes(s, {C}); !st) return st.take_error();
    auto end = ymodem_receive_block0(s);
    if (!end) return end.take_error();
    if (auto st = write_serial_bytes(s, {ACK}); !st) return st.take_error();
    return f;
}

Status ymodem_send_file(SerialStream& s, const std::string& name, const Bytes& data) {
    auto head = ymodem_header_data(name, data.size());
    if (!head) return head.take_error();
    if (auto st = wait_for_byte(s, C); !st) return st;
    if (auto st = xmodem_block(s, 0, head->data(), head->size()); !st) return st;
    if (auto st = wait_for_byte(s, ACK); !st) return st;
    // One C after the block-0 ACK opens the data phase. A standard receiver
    // sends only that one; waiting for a second would stall until its retry.
    if (auto st = wait_for_byte(s, C); !st) return st;
    std::uint8_t number = 1;
    for (std::size_t off = 0; off < data.size(); off += kBlock) {
        std::size_t n = std::min(kBlock, data.size() - off);
        if (auto st = xmodem_block(s, number, data.data() + off, n); !st) return st;
        if (auto st = wait_for_byte(s, ACK); !st) return st;
        ++number;
    }
    if (auto st = write_serial_bytes(s, {EOT}); !st) return st;
    if (auto st = wait_for_byte(s, ACK); !st) return st;
    if (auto st = wait_for_byte(s, C); !st) return st;
    const Bytes empty(kBlock, 0);
    if (auto st = xmodem_block(s, 0, empty.data(), empty.size()); !st) return st;
    // The data was acknowledged at EOT. Receivers differ on answering the
    // end-of-batch block; silence or a closed line here is not a failure.
    auto last = wait_for_byte(s, ACK);
    if (!last && last.error().message == text::kUnexpectedByte) return last;
    return {};
}

Result<std::string> safe_received_name(const std::string& peer_name) {
    auto cut = peer_name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? peer_name : peer_name.substr(cut + 1);
    if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string::npos) {
        return make_error(fmt::format(fmt::runtime(text::kBadReceivedName), peer_name));
    }
    return base;
}

}  // namespace qv::runtime::modem
