// ZMODEM sender and receiver: hex, 16-bit and 32-bit CRC headers, ZDLE
// escapes, streamed data subpackets with repositioning, and the peer's cancel.
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/json.hpp"
#include "runtime/serial/modem.hpp"

namespace qv::runtime::modem {

namespace {

constexpr std::uint8_t ZHEX = 'B', ZBIN32 = 'C';
constexpr std::uint8_t ZCRCQ = 'j', ZRUB0 = 'l', ZRUB1 = 'm';
constexpr std::uint8_t XON = 0x11, XOFF = 0x13;
constexpr std::uint8_t ZSINIT = 2, ZACK = 3, ZSKIP = 5, ZNAK = 6, ZABORT = 7, ZFERR = 12, ZCRC = 13,
                       ZCHALLENGE = 14, ZCAN = 16, ZFREECNT = 17, ZCOMMAND = 18;
// ZRINIT capabilities (its ZF0).
constexpr std::uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANFC32 = 0x20;
constexpr std::uint8_t ZCBIN = 1;  // ZFILE's ZF0: binary, no conversion
// Data bytes per subpacket sent, and the most a received one may carry.
constexpr std::size_t kSubpacket = 1024;
constexpr std::size_t kLongestSubpacket = 8192;
// Bytes skipped while looking for a header before giving up on the peer.
constexpr std::size_t kGarbage = 4096;
constexpr int kRetries = 10;
// How long the sender's closing "OO" may take to arrive.
constexpr std::chrono::milliseconds kOverAndOut{300};

std::array<std::uint32_t, 256> make_crc32_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
const std::array<std::uint32_t, 256> kCrc32 = make_crc32_table();

// CRC-32 as ZMODEM uses it: reflected 0xEDB88320, all ones in, inverted out.
std::uint32_t crc32_of(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0xFFFFFFFFu) {
    for (std::size_t i = 0; i < n; ++i) crc = kCrc32[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

bool flow_byte(std::uint8_t c) { return (c & 0x7F) == XON || (c & 0x7F) == XOFF; }

// Reads the line through a buffer; notes five CANs in a row, which is how a
// peer cancels.
class Reader {
public:
    explicit Reader(SerialStream& s) : s_(s) {}

    Result<std::uint8_t> get() {
        while (at_ == len_) {
            auto r = s_.read(buf_.data(), buf_.size());
            if (!r) {
                if (platform::is_timed_out(r.error())) return make_error(text::kNoAnswer);
                return r.take_error();
            }
            at_ = 0;
            len_ = *r;
            if (len_ > 0) heard_ = true;
        }
        const std::uint8_t c = buf_[at_++];
        cans_ = c == CAN ? cans_ + 1 : 0;
        return c;
    }
    // Whether the peer has begun a header (or a cancel), without waiting
    // for it; the line ends and XON behind its last header are dropped.
    bool pending() {
        do {
            while (at_ < len_) {
                const std::uint8_t c = buf_[at_];
                if (c == ZPAD || c == (ZPAD | 0x80) || c == CAN) return true;
                ++at_;
            }
        } while (refill_now());
        return false;
    }
    bool cancelled() const { return cans_ >= 5; }
    // Reads whatever has arrived, without waiting, looking for a cancel.
    bool cancel_waiting() {
        do {
            while (at_ < len_) {
                cans_ = buf_[at_++] == CAN ? cans_ + 1 : 0;
                if (cancelled()) return true;
            }
        } while (refill_now());
        return false;
    }
    bool heard() const { return heard_; }
    SerialStream& line() { return s_; }

private:
    // Takes what the line holds now, without waiting; false when nothing.
    bool refill_now() {
        const auto kept = s_.read_timeout();
        if (!s_.set_read_timeout(std::chrono::milliseconds(0))) return false;
        auto r = s_.read(buf_.data(), buf_.size());
        (void)s_.set_read_timeout(kept);
        if (!r || *r == 0) return false;
        at_ = 0;
        len_ = *r;
        heard_ = true;
        return true;
    }

    SerialStream& s_;
    std::array<std::uint8_t, 4096> buf_{};
    std::size_t at_ = 0, len_ = 0;
    int cans_ = 0;
    bool heard_ = false;
};

Error cancelled_error() { return make_error(text::kZmodemCancelled); }

// One ZDLE-decoded unit: a byte (0..255), or 0x100 plus a frame end.
constexpr int kFrameEnd = 0x100;
Result<int> read_unit(Reader& r) {
    for (;;) {
        auto c = r.get();
        if (!c) return c.take_error();
        if (flow_byte(*c)) continue;
        if (*c != ZDLE) return static_cast<int>(*c);
        break;
    }
    for (;;) {
        auto c = r.get();
        if (!c) return c.take_error();
        if (r.cancelled()) return cancelled_error();
        if (*c == ZDLE || flow_byte(*c)) continue;
        switch (*c) {
        case ZCRCE:
        case ZCRCG:
        case ZCRCQ:
        case ZCRCW: return kFrameEnd | *c;
        case ZRUB0: return 0x7F;
        case ZRUB1: return 0xFF;
        default: break;
        }
        if ((*c & 0x60) == 0x40) return static_cast<int>(*c ^ 0x40);
        return make_error(text::kDataCrc);
    }
}

struct Header {
    std::uint8_t type = 0;
    std::array<std::uint8_t, 4> p{};
    bool crc32 = false;
    std::uint32_t pos() const {
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
};

int hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Result<Header> read_hex_header(Reader& r) {
    std::array<std::uint8_t, 7> v{};
    for (auto& byte : v) {
        int value = 0;
        for (int half = 0; half < 2; ++half) {
            auto c = r.get();
            if (!c) return c.take_error();
            const int h = hex_value(*c);
            if (h < 0) return make_error(text::kHeaderCrc);
            value = value * 16 + h;
        }
        byte = static_cast<std::uint8_t>(value);
    }
    if (crc16(v.data(), 5) != static_cast<std::uint16_t>((v[5] << 8) | v[6])) return make_error(text::kHeaderCrc);
    return Header{v[0], {v[1], v[2], v[3], v[4]}, false};
}

// `n` escaped bytes that may not hold a frame end (`damaged` if one does).
Status read_plain(Reader& r, std::uint8_t* out, std::size_t n, const char* damaged) {
    for (std::size_t i = 0; i < n; ++i) {
        auto u = read_unit(r);
        if (!u) return u.take_error();
        if (*u & kFrameEnd) return make_error(damaged);
        out[i] = static_cast<std::uint8_t>(*u);
    }
    return {};
}

std::uint32_t little_endian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Result<Header> read_binary_header(Reader& r, bool wide) {
    std::array<std::uint8_t, 9> v{};
    if (auto st = read_plain(r, v.data(), wide ? 9 : 7, text::kHeaderCrc); !st) return st.take_error();
    if (wide) {
        if (~crc32_of(v.data(), 5) != little_endian32(v.data() + 5)) return make_error(text::kHeaderCrc);
    } else if (crc16(v.data(), 5) != static_cast<std::uint16_t>((v[5] << 8) | v[6])) {
        return make_error(text::kHeaderCrc);
    }
    return Header{v[0], {v[1], v[2], v[3], v[4]}, wide};
}

// The next header of any form; what comes before it is line noise.
Result<Header> read_header(Reader& r) {
    for (std::size_t skipped = 0; skipped < kGarbage; ++skipped) {
        auto c = r.get();
        if (!c) return c.take_error();
        if (r.cancelled()) return cancelled_error();
        if (*c != ZPAD && *c != (ZPAD | 0x80)) continue;
        do {
            c = r.get();
            if (!c) return c.take_error();
        } while (*c == ZPAD || *c == (ZPAD | 0x80));
        if (*c != ZDLE) continue;
        c = r.get();
        if (!c) return c.take_error();
        if (*c == ZBIN) return read_binary_header(r, false);
        if (*c == ZBIN32) return read_binary_header(r, true);
        if (*c == ZHEX) return read_hex_header(r);
    }
    return make_error(text::kNoHeader);
}

struct Subpacket {
    Bytes data;
    std::uint8_t end = 0;
};

Result<Subpacket> read_subpacket(Reader& r, bool wide) {
    Subpacket sp;
    for (;;) {
        auto u = read_unit(r);
        if (!u) return u.take_error();
        if (*u & kFrameEnd) {
            sp.end = static_cast<std::uint8_t>(*u & 0xFF);
            break;
        }
        if (sp.data.size() >= kLongestSubpacket) return make_error(text::kDataCrc);
        sp.data.push_back(static_cast<std::uint8_t>(*u));
    }
    std::array<std::uint8_t, 4> crc{};
    if (auto st = read_plain(r, crc.data(), wide ? 4 : 2, text::kDataCrc); !st) return st.take_error();
    if (wide) {
        const std::uint32_t want = ~crc32_of(&sp.end, 1, crc32_of(sp.data.data(), sp.data.size()));
        if (want != little_endian32(crc.data())) return make_error(text::kDataCrc);
    } else {
        const std::uint16_t want = crc16(&sp.end, 1, crc16(sp.data.data(), sp.data.size()));
        if (want != static_cast<std::uint16_t>((crc[0] << 8) | crc[1])) return make_error(text::kDataCrc);
    }
    return sp;
}

Bytes header_args(std::uint32_t arg) {
    return {static_cast<std::uint8_t>(arg), static_cast<std::uint8_t>(arg >> 8), static_cast<std::uint8_t>(arg >> 16),
            static_cast<std::uint8_t>(arg >> 24)};
}

// A hex header, as a receiver sends its answers: line ends after it, and
// an XON except after ZACK and ZFIN.
Status send_hex(SerialStream& s, std::uint8_t type, std::uint32_t arg) {
    Bytes raw{type};
    const Bytes a = header_args(arg);
    raw.insert(raw.end(), a.begin(), a.end());
    const std::uint16_t crc = crc16(raw.data(), raw.size());
    raw.push_back(static_cast<std::uint8_t>(crc >> 8));
    raw.push_back(static_cast<std::uint8_t>(crc));
    std::string text = "**\x18" "B";
    for (std::uint8_t b : raw) text += fmt::format("{:02x}", b);
    text += "\r\x8a";
    if (type != ZACK && type != ZFIN) text.push_back(static_cast<char>(XON));
    return write_serial_bytes(s, Bytes(text.begin(), text.end()));
}

// Flags travel in the last argument byte first (ZF0 is the fourth).
std::uint32_t flags_arg(std::uint8_t zf0) { return static_cast<std::uint32_t>(zf0) << 24; }

// Tells the peer to stop: eight CANs, then as many backspaces to clear
// them from a terminal that shows them.
void send_cancel(SerialStream& s) {
    Bytes b(8, CAN);
    b.insert(b.end(), 8, 0x08);
    (void)write_serial_bytes(s, b);
}

bool retry_worth(const Error& e) {
    return e.message == text::kNoAnswer || e.message == text::kHeaderCrc || e.message == text::kNoHeader ||
           e.message == text::kDataCrc;
}

// The sender's first subpacket: the name, NUL, then its size in decimal
// (and more fields this side does not use).
std::optional<std::uint64_t> announced_size(const Bytes& info) {
    auto nul = std::find(info.begin(), info.end(), 0);
    if (nul == info.end()) return std::nullopt;
    std::uint64_t v = 0;
    bool any = false;
    for (auto it = nul + 1; it != info.end() && *it >= '0' && *it <= '9'; ++it) {
        if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + (*it - '0');
        any = true;
    }
    return any ? std::optional<std::uint64_t>(v) : std::nullopt;
}

}  // namespace

Result<ReceivedFile> zmodem_receive_file(SerialStream& s) {
    Reader r(s);
    const std::uint32_t rinit = flags_arg(CANFDX | CANOVIO | CANFC32);  // buffer 0: stream freely
    if (auto st = send_hex(s, ZRINIT, rinit); !st) return st.take_error();
    ReceivedFile f;
    bool have_file = false;
    bool file_done = false;
    std::optional<std::uint64_t> announced;
    std::uint64_t offset = 0;
    int tries = 0;
    auto fail = [&](Error e) -> Result<ReceivedFile> {
        if (e.message != text::kZmodemCancelled && r.heard()) send_cancel(s);
        return e;
    };
    for (;;) {
        auto h = read_header(r);
        if (!h) {
            if (!retry_worth(h.error()) || ++tries >= kRetries) {
                if (h.error().message == text::kNoAnswer && r.heard()) return fail(make_error(text::kNoHeader));
                return fail(h.take_error());
            }
            // Ask again for what is missing.
            Status st = !have_file || file_done ? send_hex(s, ZRINIT, rinit) : send_hex(s, ZRPOS, offset);
            if (!st) return st.take_error();
            continue;
        }
        tries = 0;
        switch (h->type) {
        case ZRQINIT:
            if (auto st = send_hex(s, ZRINIT, rinit); !st) return st.take_error();
            break;
        case ZSINIT: {
            auto sp = read_subpacket(r, h->crc32);
            if (!sp && !retry_worth(sp.error())) return fail(sp.take_error());
            if (auto st = send_hex(s, sp ? ZACK : ZNAK, 0); !st) return st.take_error();
            break;
        }
        case ZFILE: {
            auto sp = read_subpacket(r, h->crc32);
            if (!sp) {
                if (!retry_worth(sp.error())) return fail(sp.take_error());
                if (auto st = send_hex(s, ZNAK, 0); !st) return st.take_error();
                break;
            }
            if (file_done) {
                // One file per receive: the rest of a batch is declined.
                if (auto st = send_hex(s, ZSKIP, 0); !st) return st.take_error();
                break;
            }
            if (!have_file) {
                f.name = json::to_valid_utf8(std::string(sp->data.begin(),
                                                         std::find(sp->data.begin(), sp->data.end(), 0)));
                announced = announced_size(sp->data);
                have_file = true;
            }
            if (auto st = send_hex(s, ZRPOS, static_cast<std::uint32_t>(offset)); !st) return st.take_error();
            break;
        }
        case ZDATA: {
            if (file_done) {
                // The sender missed the ZRINIT that ended the file.
                if (auto st = send_hex(s, ZRINIT, rinit); !st) return st.take_error();
                break;
            }
            if (!have_file) break;
            if (h->pos() != static_cast<std::uint32_t>(offset)) {
                if (auto st = send_hex(s, ZRPOS, static_cast<std::uint32_t>(offset)); !st) return st.take_error();
                break;
            }
            for (;;) {
                auto sp = read_subpacket(r, h->crc32);
                if (!sp) {
                    if (!retry_worth(sp.error())) return fail(sp.take_error());
                    // Damaged: from the last good byte again.
                    if (auto st = send_hex(s, ZRPOS, static_cast<std::uint32_t>(offset)); !st)
                        return st.take_error();
                    break;
                }
                f.data.insert(f.data.end(), sp->data.begin(), sp->data.end());
                offset += sp->data.size();
                if (sp->end == ZCRCW || sp->end == ZCRCQ) {
                    if (auto st = send_hex(s, ZACK, static_cast<std::uint32_t>(offset)); !st)
                        return st.take_error();
                }
                if (sp->end == ZCRCW || sp->end == ZCRCE) break;
            }
            break;
        }
        case ZEOF:
            // An end at another offset is a stale one: the data after a
            // reposition is still coming.
            if (file_done) {
                if (auto st = send_hex(s, ZRINIT, rinit); !st) return st.take_error();
                break;
            }
            if (!have_file || h->pos() != static_cast<std::uint32_t>(offset)) break;
            if (announced && *announced != offset)
                return fail(make_error(fmt::format(fmt::runtime(text::kShortTransfer), offset, *announced)));
            file_done = true;
            if (auto st = send_hex(s, ZRINIT, rinit); !st) return st.take_error();
            break;
        case ZFIN: {
            if (auto st = send_hex(s, ZFIN, 0); !st) return st.take_error();
            if (!file_done) return make_error(text::kZmodemIncomplete);
            // The sender's "OO"; it may be gone, which does no harm.
            const auto kept = s.read_timeout();
            if (s.set_read_timeout(kOverAndOut)) {
                for (int i = 0; i < 2 && r.get(); ++i) {
                }
                (void)s.set_read_timeout(kept);
            }
            return f;
        }
        case ZFREECNT:
            if (auto st = send_hex(s, ZACK, 0xFFFFFFFFu); !st) return st.take_error();
            break;
        case ZCOMMAND:
            return fail(make_error(text::kZmodemCommand));
        case ZCAN:
        case ZABORT:
        case ZFERR: return cancelled_error();
        default: break;
        }
    }
}

Status zmodem_send_file(SerialStream& s, const std::string& name, const Bytes& data) {
    Reader r(s);
    auto fail = [&](Error e) -> Status {
        if (e.message != text::kZmodemCancelled && r.heard()) send_cancel(s);
        return e;
    };
    // A receiver that cancels stops reading, so a write that stalls may
    // have the cancel waiting behind it.
    auto stalled = [&](Status st) -> Status {
        if (!st && st.error().code == platform::kWriteStalledCode && r.cancel_waiting()) return cancelled_error();
        return st;
    };
    // "rz" and a return start a receiver at a shell prompt; a receiver
    // already running skips them as noise.
    if (auto st = write_serial_bytes(s, {'r', 'z', '\r'}); !st) return stalled(std::move(st));
    if (auto st = send_hex(s, ZRQINIT, 0); !st) return stalled(std::move(st));

    std::optional<Header> rinit;
    for (int tries = 0; !rinit;) {
        auto h = read_header(r);
        if (!h) {
            if (!retry_worth(h.error()) || ++tries >= kRetries) {
                if (h.error().message == text::kNoAnswer && r.heard()) return fail(make_error(text::kNoHeader));
                return fail(h.take_error());
            }
            if (auto st = send_hex(s, ZRQINIT, 0); !st) return stalled(std::move(st));
            continue;
        }
        if (h->type == ZRINIT) rinit = *h;
        else if (h->type == ZCHALLENGE) (void)send_hex(s, ZACK, h->pos());
        else if (h->type == ZCAN || h->type == ZABORT) return cancelled_error();
    }
    // A receiver with a buffer limit, or one that cannot take data while it
    // writes, gets one subpacket at a time, each acknowledged.
    const std::uint16_t buffer = static_cast<std::uint16_t>(rinit->p[0] | (rinit->p[1] << 8));
    const bool one_at_a_time = buffer != 0 || (rinit->p[3] & CANOVIO) == 0;

    Bytes info(name.begin(), name.end());
    info.push_back(0);
    const std::string size = std::to_string(data.size());
    info.insert(info.end(), size.begin(), size.end());
    info.push_back(0);

    std::optional<std::uint64_t> start;
    for (int tries = 0; !start;) {
        if (auto st = zmodem_send_header(s, ZFILE, flags_arg(ZCBIN)); !st) return stalled(std::move(st));
        if (auto st = zmodem_send_subpacket(s, info, ZCRCW); !st) return stalled(std::move(st));
        // Answers to what came before (a second ZRINIT) are passed over; the
        // file header goes again only when the receiver is silent or asks.
        for (;;) {
            auto h = read_header(r);
            if (!h) {
                if (!retry_worth(h.error()) || ++tries >= kRetries) return fail(h.take_error());
                break;
            }
            if (h->type == ZRPOS) {
                start = std::min<std::uint64_t>(h->pos(), data.size());
                break;
            }
            if (h->type == ZSKIP) return make_error(text::kZmodemSkipped);
            if (h->type == ZCAN || h->type == ZABORT || h->type == ZFERR) return cancelled_error();
            if (h->type == ZCRC) {
                (void)zmodem_send_header(s, ZCRC, ~crc32_of(data.data(), data.size()));
                continue;
            }
            if (h->type == ZNAK) {
                if (++tries >= kRetries) return fail(make_error(text::kNoHeader));
                break;
            }
        }
    }
    std::uint64_t pos = *start;

    for (int tries = 0;;) {
        if (auto st = zmodem_send_header(s, ZDATA, static_cast<std::uint32_t>(pos)); !st) return stalled(std::move(st));
        bool repositioned = false;
        do {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kSubpacket, data.size() - pos));
            const bool last = pos + n == data.size();
            const std::uint8_t end = last ? ZCRCE : (one_at_a_time ? ZCRCW : ZCRCG);
            const Bytes chunk(data.begin() + static_cast<std::ptrdiff_t>(pos),
                              data.begin() + static_cast<std::ptrdiff_t>(pos + n));
            if (auto st = zmodem_send_subpacket(s, chunk, end); !st) return stalled(std::move(st));
            pos += n;
            // The receiver speaks while data streams only when something is
            // wrong: a reposition after damage, or a cancel.
            if (end == ZCRCG && r.pending()) {
                auto h = read_header(r);
                if (h && h->type == ZRPOS) {
                    pos = std::min<std::uint64_t>(h->pos(), data.size());
                    repositioned = true;
                } else if (h && (h->type == ZCAN || h->type == ZABORT || h->type == ZFERR)) {
                    return cancelled_error();
                } else if (!h && h.error().message == text::kZmodemCancelled) {
                    return cancelled_error();
                }
            }
            if (end == ZCRCW) {
                auto h = read_header(r);
                if (!h) return fail(h.take_error());
                if (h->type == ZRPOS) {
                    pos = std::min<std::uint64_t>(h->pos(), data.size());
                    repositioned = true;
                } else if (h->type == ZCAN || h->type == ZABORT || h->type == ZFERR) {
                    return cancelled_error();
                }
            }
        } while (!repositioned && pos < data.size());
        if (repositioned) continue;

        if (auto st = zmodem_send_header(s, ZEOF, static_cast<std::uint32_t>(data.size())); !st) return stalled(std::move(st));
        std::optional<std::uint8_t> answer;
        while (!answer) {
            auto h = read_header(r);
            if (!h) {
                if (!retry_worth(h.error()) || ++tries >= kRetries) return fail(h.take_error());
                if (auto st = zmodem_send_header(s, ZEOF, static_cast<std::uint32_t>(data.size())); !st) return stalled(std::move(st));
                continue;
            }
            if (h->type == ZACK) continue;
            answer = h->type;
            if (h->type == ZRPOS) pos = std::min<std::uint64_t>(h->pos(), data.size());
        }
        if (*answer == ZRINIT) break;
        if (*answer == ZRPOS) {
            if (++tries >= kRetries) return fail(make_error(text::kDataCrc));
            continue;
        }
        if (*answer == ZSKIP) return make_error(text::kZmodemSkipped);
        if (*answer == ZCAN || *answer == ZABORT || *answer == ZFERR) return cancelled_error();
    }

    for (int tries = 0;;) {
        if (auto st = send_hex(s, ZFIN, 0); !st) return stalled(std::move(st));
        auto h = read_header(r);
        if (h && h->type == ZFIN) break;
        if (h && (h->type == ZCAN || h->type == ZABORT)) return cancelled_error();
        // The file is whole at the receiver's ZRINIT; a lost ZFIN answer
        // only leaves the peer to time out.
        if (!h && (!retry_worth(h.error()) || ++tries >= kRetries)) return {};
    }
    return stalled(write_serial_bytes(s, {'O', 'O'}));
}

}  // namespace qv::runtime::modem
