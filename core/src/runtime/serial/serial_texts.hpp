// Every sentence the serial layer shows a person, in one place. Templates
// take their slots through fmt ("{}").
#pragma once

namespace qv::runtime::serial_text {

// Line settings.
inline constexpr const char* kDataBits = "Data bits must be 5, 6, 7, or 8.";
inline constexpr const char* kParity = "Parity must be none, even, or odd.";
inline constexpr const char* kStopBits = "Stop bits must be 1 or 2.";
inline constexpr const char* kFlow = "Flow control must be none, xonxoff, or rtscts.";

// Open failures.
inline constexpr const char* kPermission =
    "\n\nQuivenly could not open the serial device. "
    "On Linux, the serial port may be busy or may need membership of the dialout group.";
inline constexpr const char* kDisappeared = "The serial device {} disappeared. It may have been unplugged.\n\n";
inline constexpr const char* kThatPort = "That serial port";
inline constexpr const char* kNotFound = "{} was not found.\n\n{}\nList them with: quivenly ports";
inline constexpr const char* kAvailable = "Available ports: {}.";
inline constexpr const char* kNoPorts = "No serial ports were found.";
inline constexpr const char* kBusy = "\n\nThe port looks busy. Close any other terminal that has it open and try again.";
inline constexpr const char* kCheckSettings =
    "\n\nCheck the device path and the line settings. A switch console is often 9600 8N1.";
inline constexpr const char* kCouldNotOpen = "The serial port could not be opened.";

// Session end and waits.
inline constexpr const char* kDisconnected = "Disconnected.";
inline constexpr const char* kEnded = "The session ended.";
inline constexpr const char* kDroppedDetail = "Connection to {} dropped. {}";
inline constexpr const char* kDropped = "Connection to {} dropped.";
inline constexpr const char* kSerialTimeout =
    "Timed out waiting for the serial port. Check the baud rate, or turn on baud autosense and wake.";
inline constexpr const char* kPromptTimeout = "Timed out waiting for the prompt.";

// Capture interfaces.
inline constexpr const char* kDumpcapNotRun = "dumpcap -D could not be run ({}).";
inline constexpr const char* kDumpcapFailed = "dumpcap -D failed. {}";
inline constexpr const char* kDumpcapSilent = "dumpcap produced no output";

// Transfers.
inline constexpr const char* kNoAnswer = "The serial peer did not answer.";
inline constexpr const char* kUnexpectedByte = "The serial peer sent an unexpected modem byte.";
inline constexpr const char* kCancelled = "The sender cancelled the XMODEM transfer.";
inline constexpr const char* kBlockOutOfOrder =
    "A block arrived out of order, so part of the file is missing. The transfer was cancelled and nothing was "
    "written.";
inline constexpr const char* kShortTransfer =
    "The transfer ended after {} of {} bytes. Nothing was written.";
inline constexpr const char* kNoHeader = "No ZMODEM header arrived.";
inline constexpr const char* kZmodemCancelled = "The peer cancelled the ZMODEM transfer.";
inline constexpr const char* kZmodemSkipped = "The receiver skipped the file, so nothing was copied.";
inline constexpr const char* kZmodemIncomplete =
    "The sender ended the ZMODEM transfer before a whole file arrived. Nothing was written.";
inline constexpr const char* kZmodemCommand =
    "The sender asked to run a command on this machine. Quivenly does not run commands a peer sends, so the "
    "transfer was cancelled.";
inline constexpr const char* kHeaderCrc = "The ZMODEM header CRC did not match.";
inline constexpr const char* kDataCrc = "The ZMODEM data CRC did not match.";
inline constexpr const char* kNameTooLong =
    "The file name and size do not fit in one YMODEM header block. Use a shorter file name.";
inline constexpr const char* kBadReceivedName =
    "The peer sent the file name \"{}\", which cannot name a file here. Choose the output file name yourself.";

}  // namespace qv::runtime::serial_text
