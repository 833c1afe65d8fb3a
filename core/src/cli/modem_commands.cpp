// The serial file transfer and port list commands.
#include "cli/modem_commands.hpp"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "cli/connect_options.hpp"
#include "cli/output.hpp"
#include "cli/transfer_files.hpp"
#include "base/json.hpp"
#include "runtime/serial/modem.hpp"
#include "runtime/serial/serial_ports.hpp"

namespace qv::cli {

namespace {

constexpr std::string_view kUsage = "Usage: quivenly {} send|recv --serial /dev/ttyUSB0 --file router1.txt";
constexpr std::string_view kPassSerial = "Pass --serial with the serial port.";
constexpr std::string_view kPassFile = "Pass --file with the file to copy.";
constexpr std::string_view kNoPorts = "No serial ports found.";
constexpr std::string_view kFallbackName = "router1.txt";
constexpr std::uint32_t kDefaultBaud = 9600;
// Each read of a transfer waits this long for the other side.
constexpr std::chrono::seconds kTransferReadTimeout{3};

int fail(std::string_view text, int status) {
    write_err(std::string(text) + "\n");
    return status;
}

runtime::SerialListingRoots listing_roots() {
    runtime::SerialListingRoots roots;
    if (const char* sys = std::getenv("QUIVENLY_TEST_SYSFS"); sys && *sys) roots.sys = sys;
    return roots;
}

std::string as_string(const runtime::modem::Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

std::string announced_file_name(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.empty() || !json::is_valid_utf8(name)) return std::string(kFallbackName);
    return name;
}

int run_modem_transfer(const Args& args) {
    const std::string& word = args.front();
    const auto words = positional_args(args);
    const std::string direction = words.empty() ? std::string() : words.front();
    if (direction != "send" && direction != "recv") return fail(fmt::format(fmt::runtime(kUsage), word), 2);
    auto port_name = option_value(args, "--serial");
    if (!port_name) port_name = option_value(args, "--device");
    if (!port_name) return fail(kPassSerial, 2);
    const auto file = option_value(args, "--file");
    if (!file) return fail(kPassFile, 2);
    const auto baud_text = option_value(args, "--baud");
    const std::uint32_t baud = baud_text ? parse_u32(*baud_text).value_or(kDefaultBaud) : kDefaultBaud;

    auto port = runtime::open_serial_port(*port_name, baud, 8, "none", "1", "none", listing_roots());
    if (!port) return fail(port.error().message, 1);
    if (auto st = (*port)->set_read_timeout(kTransferReadTimeout); !st.ok()) return fail(st.error().message, 1);
    runtime::modem::SerialStream& line = **port;

    if (direction == "send") {
        auto data = read_local_file(*file);
        if (!data) return fail(data.error().message, 1);
        const runtime::modem::Bytes bytes(data->begin(), data->end());
        Status sent;
        if (word == "xmodem") sent = runtime::modem::xmodem_send_data(line, bytes);
        else if (word == "ymodem") sent = runtime::modem::ymodem_send_file(line, announced_file_name(*file), bytes);
        else sent = runtime::modem::zmodem_send_file(line, announced_file_name(*file), bytes);
        if (!sent.ok()) return fail(sent.error().message, 1);
    } else {
        // The file named by --file receives the data, whatever name the
        // sender announced; it is replaced only once the transfer is whole.
        Result<std::string> got = make_error(std::string());
        if (word == "xmodem") {
            auto r = runtime::modem::xmodem_receive_file(line);
            got = r ? Result<std::string>(as_string(*r)) : Result<std::string>(r.take_error());
        } else {
            auto r = word == "ymodem" ? runtime::modem::ymodem_receive_file(line)
                                      : runtime::modem::zmodem_receive_file(line);
            got = r ? Result<std::string>(as_string(r->data)) : Result<std::string>(r.take_error());
        }
        if (!got) return fail(got.error().message, 1);
        if (auto st = write_received_file(*file, *got); !st.ok()) return fail(st.error().message, 1);
    }
    write_out("copied\n");
    return 0;
}

int list_serial_ports_command(const Args& args) {
    const auto ports = runtime::list_serial_ports(has_flag(args, "--all"), listing_roots());
    if (ports.empty()) {
        write_out(std::string(kNoPorts) + "\n");
        return 0;
    }
    std::string out;
    for (const auto& p : ports) out += p.detail.empty() ? p.name + "\n" : p.name + "  " + p.detail + "\n";
    write_out(out);
    return 0;
}

}  // namespace qv::cli
