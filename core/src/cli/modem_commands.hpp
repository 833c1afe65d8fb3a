// `quivenly xmodem|ymodem|zmodem send|recv` copies one file over a serial
// port; `quivenly ports` lists the machine's serial ports. No session.
#pragma once

#include <filesystem>
#include <string>

#include "cli/args.hpp"

namespace qv::cli {

// 0 "copied"; 1 the port or the local file failed, or the transfer did;
// 2 no send/recv word, no port, no file.
int run_modem_transfer(const Args& args);

// The name the sender announces: the last part of the path when it is
// UTF-8, else "router1.txt".
std::string announced_file_name(const std::string& path);

// Always 0. Where the listing looks comes from QUIVENLY_TEST_SYSFS when set
// (a test aid), else /sys.
int list_serial_ports_command(const Args& args);

}  // namespace qv::cli
