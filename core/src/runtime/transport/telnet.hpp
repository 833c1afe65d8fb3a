// Telnet option handling as a pure byte-level state machine: answers the
// device's negotiation, reports terminal type and window size, strips Telnet
// commands from received data and escapes what we send (RFC 854, 1073, 1091).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::runtime {

// Byte strings travel as std::string throughout the runtime: contiguous,
// cheap to append to, and what sockets and the output buffer take.
namespace telnet_byte {
inline constexpr unsigned char IAC = 255;
inline constexpr unsigned char DONT = 254;
inline constexpr unsigned char DO = 253;
inline constexpr unsigned char WONT = 252;
inline constexpr unsigned char WILL = 251;
inline constexpr unsigned char SB = 250;
inline constexpr unsigned char BRK = 243;
inline constexpr unsigned char NOP = 241;
inline constexpr unsigned char SE = 240;

inline constexpr unsigned char OPT_BINARY = 0;
inline constexpr unsigned char OPT_ECHO = 1;
inline constexpr unsigned char OPT_SGA = 3;
inline constexpr unsigned char OPT_TTYPE = 24;
inline constexpr unsigned char OPT_NAWS = 31;

inline constexpr unsigned char TTYPE_IS = 0;
inline constexpr unsigned char TTYPE_SEND = 1;
}  // namespace telnet_byte

// One per Telnet connection; a reconnect builds a new one.
struct TelnetState {
    // Unconsumed tail of the previous chunk: at most an incomplete command
    // (IAC, IAC + verb), put in front of the next chunk.
    std::string pending;
    // Body of the subnegotiation being received. Only its first bytes decide
    // anything (TTYPE SEND), so no more than kSubnegKeep bytes are kept: a
    // device that opens SB and never closes it cannot grow our memory.
    std::string subneg;
    std::string terminal_type = "xterm-256color";
    std::array<bool, 256> will_sent{};
    std::array<bool, 256> wont_sent{};
    std::array<bool, 256> do_sent{};
    std::array<bool, 256> dont_sent{};
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    bool in_subneg = false;
    // The device accepted window-size reports (DO NAWS, no DONT since).
    bool naws_on = false;

    static constexpr std::size_t kSubnegKeep = 64;
};

// What one received chunk turned into. `reply` goes back to the device
// before `data` is used further.
struct TelnetOutput {
    std::string data;
    std::string reply;
};

TelnetState telnet_new();

// Empty text leaves the type unchanged.
void telnet_set_terminal_type(TelnetState& state, std::string_view text);

// IAC WILL NAWS, IAC WILL TTYPE, IAC DO SGA; sent right after connecting.
std::string telnet_initial_offer(TelnetState& state);

// Any split of a stream gives the same data and replies as the whole stream.
TelnetOutput telnet_receive(TelnetState& state, std::string_view chunk);

// Same, appending to caller-owned buffers (the hot path reuses them).
void telnet_receive_into(TelnetState& state, std::string_view chunk, TelnetOutput& out);

// Every 255 doubled.
std::string telnet_escape_iac(std::string_view bytes);

// IAC SB NAWS cols(be16) rows(be16) IAC SE, a size byte of 255 doubled.
std::string telnet_naws_bytes(std::uint16_t cols, std::uint16_t rows);

std::string telnet_nop_bytes();
std::string telnet_break_bytes();

}  // namespace qv::runtime
