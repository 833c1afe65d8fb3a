// Telnet option handling: the receive scan and the byte builders.
#include "runtime/transport/telnet.hpp"

#include <cstring>

namespace qv::runtime {

using namespace telnet_byte;

namespace {

void put3(std::string& out, unsigned char a, unsigned char b, unsigned char c) {
    out.push_back(static_cast<char>(a));
    out.push_back(static_cast<char>(b));
    out.push_back(static_cast<char>(c));
}

void put_size_byte(std::string& out, unsigned char b) {
    out.push_back(static_cast<char>(b));
    if (b == IAC) out.push_back(static_cast<char>(IAC));
}

// Each answer goes out once per change of our stance, so a device that
// repeats a request cannot start a negotiation loop.
void handle_option(TelnetState& s, unsigned char verb, unsigned char o, std::string& reply) {
    switch (verb) {
    case DO:
        if (o == OPT_TTYPE || o == OPT_NAWS) {
            if (!s.will_sent[o]) {
                put3(reply, IAC, WILL, o);
                s.will_sent[o] = true;
            }
            s.wont_sent[o] = false;
            if (o == OPT_NAWS) {
                s.naws_on = true;
                reply += telnet_naws_bytes(s.cols, s.rows);
            }
        } else if (!s.wont_sent[o]) {
            put3(reply, IAC, WONT, o);
            s.wont_sent[o] = true;
            s.will_sent[o] = false;
        }
        break;
    case DONT:
        s.will_sent[o] = false;
        if (o == OPT_NAWS) s.naws_on = false;
        break;
    case WILL:
        if (o == OPT_BINARY || o == OPT_ECHO || o == OPT_SGA) {
            if (!s.do_sent[o]) {
                put3(reply, IAC, DO, o);
                s.do_sent[o] = true;
            }
            s.dont_sent[o] = false;
        } else if (!s.dont_sent[o]) {
            put3(reply, IAC, DONT, o);
            s.dont_sent[o] = true;
            s.do_sent[o] = false;
        }
        break;
    case WONT:
        s.do_sent[o] = false;
        break;
    default:
        break;
    }
}

void subneg_add(TelnetState& s, const char* p, std::size_t count) {
    std::size_t room = TelnetState::kSubnegKeep - s.subneg.size();
    s.subneg.append(p, count < room ? count : room);
}

void finish_subneg(TelnetState& s, std::string& reply) {
    if (s.subneg.size() >= 2 && static_cast<unsigned char>(s.subneg[0]) == OPT_TTYPE &&
        static_cast<unsigned char>(s.subneg[1]) == TTYPE_SEND) {
        put3(reply, IAC, SB, OPT_TTYPE);
        reply.push_back(static_cast<char>(TTYPE_IS));
        // Sent as it stands: terminal type names never hold 255.
        reply += s.terminal_type;
        reply.push_back(static_cast<char>(IAC));
        reply.push_back(static_cast<char>(SE));
    }
    s.in_subneg = false;
    s.subneg.clear();
}

// Scans `buf` from its start; returns how many bytes were consumed. Runs of
// plain bytes are found with memchr and copied in one go.
std::size_t scan(TelnetState& s, std::string_view buf, TelnetOutput& out) {
    const char* base = buf.data();
    const auto* p = reinterpret_cast<const unsigned char*>(base);
    const std::size_t len = buf.size();
    std::size_t n = 0;
    while (n < len) {
        const void* hit = std::memchr(p + n, IAC, len - n);
        const std::size_t m = hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - p) : len;
        if (s.in_subneg)
            subneg_add(s, base + n, m - n);
        else
            out.data.append(base + n, m - n);
        n = m;
        if (n + 1 >= len) break;  // nothing left, or a lone IAC waits for its verb
        const unsigned char c = p[n + 1];
        if (s.in_subneg) {
            if (c == IAC) {
                subneg_add(s, base + n, 1);
                n += 2;
            } else if (c == SE) {
                finish_subneg(s, out.reply);
                n += 2;
            } else {
                subneg_add(s, base + n, 1);
                n += 1;
            }
            continue;
        }
        if (c == IAC) {
            out.data.push_back(static_cast<char>(IAC));
            n += 2;
        } else if (c == SB) {
            s.in_subneg = true;
            s.subneg.clear();
            n += 2;
        } else if (c >= WILL && c <= DONT) {
            if (n + 2 >= len) break;  // the option byte has not arrived
            handle_option(s, c, p[n + 2], out.reply);
            n += 3;
        } else {
            n += 2;  // NOP, BRK, GA, a stray SE: dropped
        }
    }
    return n;
}

}  // namespace

TelnetState telnet_new() { return TelnetState{}; }

void telnet_set_terminal_type(TelnetState& state, std::string_view text) {
    if (!text.empty()) state.terminal_type.assign(text);
}

std::string telnet_initial_offer(TelnetState& state) {
    std::string out;
    put3(out, IAC, WILL, OPT_NAWS);
    put3(out, IAC, WILL, OPT_TTYPE);
    put3(out, IAC, DO, OPT_SGA);
    state.will_sent[OPT_NAWS] = true;
    state.will_sent[OPT_TTYPE] = true;
    state.do_sent[OPT_SGA] = true;
    return out;
}

void telnet_receive_into(TelnetState& state, std::string_view chunk, TelnetOutput& out) {
    if (state.pending.empty()) {
        std::size_t n = scan(state, chunk, out);
        state.pending.assign(chunk.substr(n));
        return;
    }
    // Rare: the previous chunk ended inside a command (at most two bytes).
    std::string buf;
    buf.reserve(state.pending.size() + chunk.size());
    buf += state.pending;
    buf += chunk;
    std::size_t n = scan(state, buf, out);
    state.pending.assign(std::string_view(buf).substr(n));
}

TelnetOutput telnet_receive(TelnetState& state, std::string_view chunk) {
    TelnetOutput out;
    telnet_receive_into(state, chunk, out);
    return out;
}

std::string telnet_escape_iac(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t n = 0;
    while (n < bytes.size()) {
        const void* hit = std::memchr(bytes.data() + n, IAC, bytes.size() - n);
        const std::size_t m = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data()) : bytes.size();
        out.append(bytes.data() + n, m - n);
        if (m == bytes.size()) break;
        out.push_back(static_cast<char>(IAC));
        out.push_back(static_cast<char>(IAC));
        n = m + 1;
    }
    return out;
}

std::string telnet_naws_bytes(std::uint16_t cols, std::uint16_t rows) {
    std::string out;
    put3(out, IAC, SB, OPT_NAWS);
    put_size_byte(out, static_cast<unsigned char>(cols >> 8));
    put_size_byte(out, static_cast<unsigned char>(cols & 0xFF));
    put_size_byte(out, static_cast<unsigned char>(rows >> 8));
    put_size_byte(out, static_cast<unsigned char>(rows & 0xFF));
    out.push_back(static_cast<char>(IAC));
    out.push_back(static_cast<char>(SE));
    return out;
}

std::string telnet_nop_bytes() { return std::string{static_cast<char>(IAC), static_cast<char>(NOP)}; }

std::string telnet_break_bytes() { return std::string{static_cast<char>(IAC), static_cast<char>(BRK)}; }

}  // namespace qv::runtime
