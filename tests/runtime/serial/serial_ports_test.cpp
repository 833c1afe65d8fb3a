// Port listing on fake sysfs trees, the sort order, the line-setting checks,
// the open-failure texts, and opening a real pty.
#include "runtime/serial/serial_ports.hpp"

#include <gtest/gtest.h>

#include "support/serial_peer.hpp"

namespace fs = std::filesystem;
using qv::runtime::SerialListingRoots;
using qv::SerialPortInfo;

namespace {

// A tiny /sys: class/tty/<name> links to a device folder under devices/,
// whose ancestors carry the bus.
class FakeSysfs {
public:
    FakeSysfs() { fs::create_directories(root() / "class" / "tty"); }
    fs::path root() const { return dir_.path; }

    fs::path add_device(const std::string& rel, const std::string& subsystem) {
        fs::path d = root() / "devices" / rel;
        fs::create_directories(d);
        fs::create_directories(root() / "bus" / subsystem);
        std::error_code ec;
        fs::create_directory_symlink(root() / "bus" / subsystem, d / "subsystem", ec);
        return d;
    }
    void add_tty(const std::string& name, const fs::path& device, const std::string& type = {}) {
        fs::path t = root() / "class" / "tty" / name;
        fs::create_directories(t);
        if (!device.empty()) fs::create_directory_symlink(device, t / "device");
        if (!type.empty()) write(t / "type", type + "\n");
    }
    static void write(const fs::path& p, const std::string& s) {
        std::ofstream(p) << s;
    }

private:
    qv::testing::TempDir dir_;
};

std::vector<std::string> names(const std::vector<SerialPortInfo>& v) {
    std::vector<std::string> out;
    for (const auto& p : v) out.push_back(p.name);
    return out;
}

}  // namespace

TEST(SerialListing, FakeSysfsTree) {
    FakeSysfs sys;
    auto pnp = sys.add_device("pnp0/00:04", "pnp");
    sys.add_tty("ttyS0", pnp / "tty", "4");
    fs::create_directories(pnp / "tty");
    auto platform_dev = sys.add_device("platform/serial8250", "platform");
    sys.add_tty("ttyS1", platform_dev, "0");
    sys.add_tty("ttyS10", platform_dev, "");  // no type file: not present
    auto usb_dev = sys.add_device("pci0000:00/0000:00:14.0/usb1/1-2", "usb");
    FakeSysfs::write(usb_dev / "idVendor", "0403\n");
    FakeSysfs::write(usb_dev / "idProduct", "6001\n");
    FakeSysfs::write(usb_dev / "manufacturer", "FTDI\n");
    FakeSysfs::write(usb_dev / "product", "FT232R USB UART\n");
    auto usb_if = sys.add_device("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", "usb");
    auto usb_port = sys.add_device("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", "usb-serial");
    sys.add_tty("ttyUSB0", usb_port);
    auto acm = sys.add_device("pci0000:00/0000:00:14.0/usb1/1-3", "usb");
    FakeSysfs::write(acm / "idVendor", "2341\n");
    FakeSysfs::write(acm / "idProduct", "0043\n");
    auto acm_if = sys.add_device("pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0", "usb");
    sys.add_tty("ttyACM0", acm_if);
    auto pci = sys.add_device("pci0000:00/0000:00:16.3", "pci");
    sys.add_tty("ttyS4", pci, "4");
    auto bt = sys.add_device("virtual/bt/hci0", "bluetooth");
    sys.add_tty("rfcomm0", bt);
    sys.add_tty("tty0", {});  // a virtual console: no device, never listed
    (void)usb_if;

    SerialListingRoots roots{sys.root()};
    auto ports = qv::runtime::list_serial_ports(false, roots);
    std::vector<SerialPortInfo> expect = {
        {"/dev/ttyACM0", "USB 2341:0043", 0x2341, 0x0043, false},
        {"/dev/ttyUSB0", "FTDI · FT232R USB UART · USB 0403:6001", 0x0403, 0x6001, true},
        {"/dev/rfcomm0", "Bluetooth", std::nullopt, std::nullopt, false},
        {"/dev/ttyS0", "Serial device", std::nullopt, std::nullopt, false},
        {"/dev/ttyS4", "PCI serial", std::nullopt, std::nullopt, false},
    };
    EXPECT_EQ(ports, expect);
    EXPECT_EQ(qv::runtime::preferred_serial_port(ports), "/dev/ttyUSB0");

    // --all shows the ttyS ports the kernel reports without a UART as well.
    auto all = qv::runtime::list_serial_ports(true, roots);
    EXPECT_EQ(names(all), (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/rfcomm0", "/dev/ttyS0",
                                                    "/dev/ttyS1", "/dev/ttyS4", "/dev/ttyS10"}));

    // No sysfs at all: an empty list, never a failure.
    EXPECT_TRUE(qv::runtime::list_serial_ports(false, SerialListingRoots{sys.root() / "nowhere"}).empty());
}

TEST(SerialListing, SortOrderAndPreferredPort) {
    auto p = [](std::string name, bool pref = false) { return SerialPortInfo{std::move(name), "", {}, {}, pref}; };
    struct Case {
        const char* name;
        std::vector<SerialPortInfo> in;
        std::vector<std::string> out;
    } cases[] = {
        {"numbers by value", {p("COM10"), p("COM2"), p("COM1")}, {"COM1", "COM2", "COM10"}},
        {"usb first, then by number", {p("/dev/ttyS10"), p("/dev/ttyUSB0"), p("/dev/ttyS2")},
         {"/dev/ttyUSB0", "/dev/ttyS2", "/dev/ttyS10"}},
        {"preferred before the rest", {p("COM1"), p("COM9", true)}, {"COM9", "COM1"}},
        {"a prefix first, text compared by bytes", {p("ttyA"), p("tty1"), p("tty")}, {"tty", "tty1", "ttyA"}},
        {"case folded", {p("/dev/TTYS3"), p("/dev/ttyS1")}, {"/dev/ttyS1", "/dev/TTYS3"}},
        {"huge numbers saturate", {p("COM99999999999999999999999"), p("COM5")}, {"COM5", "COM99999999999999999999999"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::stable_sort(c.in.begin(), c.in.end(), qv::runtime::compare_serial_ports);
        EXPECT_EQ(names(c.in), c.out);
    }
    EXPECT_EQ(qv::runtime::preferred_serial_port({p("COM1"), p("COM2")}), "COM1");
    EXPECT_EQ(qv::runtime::preferred_serial_port({}), "");
}

TEST(SerialOpen, LineSettingChecks) {
    struct Case {
        const char* name;
        std::uint8_t bits;
        const char* parity;
        const char* stop;
        const char* flow;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"data bits 9 before parity", 9, "bogus", "1", "none", "Data bits must be 5, 6, 7, or 8."},
        {"data bits 4", 4, "none", "1", "none", "Data bits must be 5, 6, 7, or 8."},
        {"parity EVEN", 8, "EVEN", "1", "none", nullptr},
        {"parity mark", 8, "mark", "1", "none", "Parity must be none, even, or odd."},
        {"stop bits ONE", 8, "n", "ONE", "none", "Stop bits must be 1 or 2."},
        {"stop bits two", 8, "n", "two", "none", nullptr},
        {"flow XonXoff", 8, "n", "1", "XonXoff", nullptr},
        {"flow dtr", 8, "n", "1", "dtr", "Flow control must be none, xonxoff, or rtscts."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = qv::runtime::parse_serial_settings(9600, c.bits, c.parity, c.stop, c.flow);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, c.error);
        } else {
            EXPECT_TRUE(r.ok()) << r.error().message;
        }
    }
    auto even = qv::runtime::parse_serial_settings(9600, 7, "EVEN", "2", "XonXoff");
    ASSERT_TRUE(even.ok());
    EXPECT_EQ(even->parity, qv::platform::Parity::Even);
    EXPECT_EQ(even->flow, qv::platform::FlowControl::Software);
    EXPECT_EQ(even->stop_bits, qv::platform::StopBits::Two);
    EXPECT_EQ(even->read_timeout, std::chrono::milliseconds(200));
}

TEST(SerialOpen, FailureTexts) {
    const std::vector<std::string> two = {"/dev/ttyUSB0", "/dev/ttyS0"};
    const std::string check = "\n\nCheck the device path and the line settings. A switch console is often 9600 8N1.";
    struct Case {
        const char* name;
        std::string path;
        std::string description;
        std::vector<std::string> names;
        std::string text;
    } cases[] = {
        {"permission, tested before disappeared", "/dev/ttyS0", "Access is denied. (os error 5)", two,
         "Access is denied. (os error 5)\n\nQuivenly could not open the serial device. On Linux, the serial port may "
         "be busy or may need membership of the dialout group."},
        {"eacces", "/dev/ttyS0", "Permission denied (os error 13)", two,
         "Permission denied (os error 13)\n\nQuivenly could not open the serial device. On Linux, the serial port "
         "may be busy or may need membership of the dialout group."},
        {"disappeared", "/dev/ttyUSB1", "Input/output error (os error 5)", two,
         "The serial device /dev/ttyUSB1 disappeared. It may have been unplugged.\n\n/dev/ttyUSB1 was not "
         "found.\n\nAvailable ports: /dev/ttyUSB0, /dev/ttyS0.\nList them with: quivenly ports"},
        {"not found, blank path, no ports", "   ", "No such file or directory (os error 2)", {},
         "That serial port was not found.\n\nNo serial ports were found.\nList them with: quivenly ports"},
        {"busy", "/dev/ttyUSB0", "Device or resource busy (os error 16)", two,
         "Device or resource busy (os error 16)\n\nThe port looks busy. Close any other terminal that has it open "
         "and try again."},
        {"other, internals filtered", "/dev/ttyS0", "Inappropriate ioctl for device (os error 25)\nstage open\n{x}", two,
         "Inappropriate ioctl for device (os error 25)" + check},
        {"os error 22 is not os error 2", "/dev/ttyS0", "Invalid argument (os error 22)", two,
         "Invalid argument (os error 22)" + check},
        {"other, nothing left to show", "/dev/ttyS0", "  \n debug info \n", two,
         "The serial port could not be opened." + check},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qv::runtime::serial_open_failure_text(c.path, c.description, c.names), c.text);
    }
}

TEST(SerialOpen, OpensAPtyAndReportsMissingAndBusyPorts) {
    qv::testing::PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    auto port = qv::runtime::open_serial_port(dev.path(), 9600, 7, "EVEN", "2", "rtscts");
    ASSERT_TRUE(port.ok()) << port.error().message;
    // The pty keeps speed, stop bits and flow; it reports every line as CS8
    // without parity, so those two are checked in the platform tests.
    auto rb = qv::platform::read_line_settings(dev.master());
    ASSERT_TRUE(rb.ok());
    EXPECT_EQ(rb->ospeed, 9600u);
    EXPECT_EQ(rb->stop_bits, qv::platform::StopBits::Two);
    EXPECT_TRUE(rb->rtscts);
    EXPECT_EQ((*port)->read_timeout(), std::chrono::milliseconds(200));

    auto busy = qv::runtime::open_serial_port(dev.path(), 9600, 8, "none", "1", "none");
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().message, "Device or resource busy (os error 16)\n\nThe port looks busy. Close any other "
                                    "terminal that has it open and try again.");

    auto stop = qv::runtime::open_serial_port(dev.path(), 9600, 8, "none", "ONE", "none");
    ASSERT_FALSE(stop.ok());
    EXPECT_EQ(stop.error().message, "Stop bits must be 1 or 2.");

    qv::testing::PtyDevice other;
    auto fast = qv::runtime::open_serial_port(other.path(), 250000, 8, "n", "1", "none");
    ASSERT_TRUE(fast.ok()) << fast.error().message;
    EXPECT_EQ(qv::platform::read_line_settings(other.master())->ospeed, 250000u);

    const std::string missing = "/dev/ttyQV404";
    auto gone = qv::runtime::open_serial_port(missing, 9600, 8, "none", "1", "none");
    ASSERT_FALSE(gone.ok());
    std::vector<std::string> here;
    for (const auto& p : qv::runtime::list_serial_ports(false)) here.push_back(p.name);
    EXPECT_EQ(gone.error().message, qv::runtime::port_not_found_text(missing, here));
    EXPECT_EQ(qv::runtime::port_not_found_text(missing, {"/dev/ttyS0", "/dev/ttyUSB0"}),
              "/dev/ttyQV404 was not found.\n\nAvailable ports: /dev/ttyS0, /dev/ttyUSB0.\nList them with: quivenly "
              "ports");
}

TEST(SerialOpen, LineSummary) {
    struct Case {
        std::uint32_t baud;
        std::uint8_t bits;
        const char* parity;
        const char* stop;
        const char* flow;
        const char* text;
    } cases[] = {
        {9600, 8, "none", "1", "none", "9600 8N1 no flow"},
        {115200, 7, "EVEN", "2", "RtsCts", "115200 7E2 rts/cts"},
        {19200, 8, "odd", "1", "soft", "19200 8O1 xon/xoff"},
        {9600, 8, "o", "two", "bogus", "9600 8Ntwo no flow"},  // one-letter parity shows N
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qv::runtime::serial_line_summary(c.baud, c.bits, c.parity, c.stop, c.flow), c.text);
    }
}
