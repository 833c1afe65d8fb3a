// XMODEM-CRC (128- and 1024-byte blocks), single-file YMODEM batch and
// ZMODEM over one opened serial line. Every call blocks; the port's read
// time-out is the only clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial.hpp"
#include "base/result.hpp"
#include "runtime/serial/serial_texts.hpp"

namespace qv::runtime::modem {

using Bytes = std::vector<std::uint8_t>;
using SerialStream = platform::SerialIo;

inline constexpr std::uint8_t SOH = 0x01;
inline constexpr std::uint8_t STX = 0x02;
inline constexpr std::uint8_t EOT = 0x04;
inline constexpr std::uint8_t ACK = 0x06;
inline constexpr std::uint8_t NAK = 0x15;
inline constexpr std::uint8_t CAN = 0x18;
inline constexpr std::uint8_t C = 0x43;
inline constexpr std::uint8_t SUB = 0x1A;
inline constexpr std::uint8_t ZPAD = 0x2A;
inline constexpr std::uint8_t ZDLE = 0x18;
inline constexpr std::uint8_t ZBIN = 0x41;
inline constexpr std::uint8_t ZCRCE = 0x68;
inline constexpr std::uint8_t ZCRCG = 0x69;
inline constexpr std::uint8_t ZCRCW = 0x6B;

inline constexpr std::uint8_t ZRQINIT = 0;
inline constexpr std::uint8_t ZRINIT = 1;
inline constexpr std::uint8_t ZFILE = 4;
inline constexpr std::uint8_t ZFIN = 8;
inline constexpr std::uint8_t ZRPOS = 9;
inline constexpr std::uint8_t ZDATA = 10;
inline constexpr std::uint8_t ZEOF = 11;

// The texts a transfer fails with.
namespace text = serial_text;

struct ReceivedFile {
    std::string name;  // as the peer sent it; see safe_received_name
    Bytes data;
};

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
std::uint16_t crc16(const std::uint8_t* data, std::size_t n, std::uint16_t crc = 0);
inline std::uint16_t crc16(const Bytes& b) { return crc16(b.data(), b.size()); }

// Building blocks.
Result<std::uint8_t> read_serial_byte(SerialStream& s);
Status write_serial_bytes(SerialStream& s, const Bytes& b);
Status wait_for_byte(SerialStream& s, std::uint8_t wanted);
Result<std::uint16_t> read_crc16(SerialStream& s);
Bytes xmodem_block_bytes(std::uint8_t number, const std::uint8_t* data, std::size_t n);
Status xmodem_block(SerialStream& s, std::uint8_t number, const std::uint8_t* data, std::size_t n);
Bytes zmodem_escape(const Bytes& b);
Bytes zmodem_header_bytes(std::uint8_t type, std::uint32_t arg);
Status zmodem_send_header(SerialStream& s, std::uint8_t type, std::uint32_t arg);
Bytes zmodem_subpacket_bytes(const Bytes& data, std::uint8_t frame_end);
Status zmodem_send_subpacket(SerialStream& s, const Bytes& data, std::uint8_t frame_end);

// The 128 data bytes of a YMODEM block 0: name, NUL, decimal size, NUL, zeros.
Result<Bytes> ymodem_header_data(const std::string& name, std::uint64_t size);

// Transfers.
Status xmodem_send_data(SerialStream& s, const Bytes& data);
Result<Bytes> xmodem_receive_data(SerialStream& s);
Result<Bytes> xmodem_receive_file(SerialStream& s);
Result<Bytes> ymodem_receive_block0(SerialStream& s);
Result<ReceivedFile> ymodem_receive_file(SerialStream& s);
Result<ReceivedFile> zmodem_receive_file(SerialStream& s);
Status ymodem_send_file(SerialStream& s, const std::string& name, const Bytes& data);
Status zmodem_send_file(SerialStream& s, const std::string& name, const Bytes& data);

// A received name is the peer's text: only its last path part is ever used to
// name a file here, and "", ".", ".." are refused with a sentence.
Result<std::string> safe_received_name(const std::string& peer_name);

}  // namespace qv::runtime::modem
