// Arbitrary bytes from a serial peer into the XMODEM, YMODEM and ZMODEM
// receivers: each must end (the line runs dry like a silent peer) without a
// crash or a hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/serial/modem.hpp"

namespace {

class Replay final : public qv::platform::SerialIo {
public:
    Replay(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    qv::Result<std::size_t> read(std::uint8_t* buf, std::size_t n) override {
        if (pos_ == n_) return qv::make_error("timed out", qv::platform::kTimedOutCode);
        std::size_t k = std::min(n, n_ - pos_);
        std::memcpy(buf, d_ + pos_, k);
        pos_ += k;
        return k;
    }
    using qv::platform::SerialIo::write_all;
    qv::Status write_all(const std::uint8_t*, std::size_t) override { return {}; }
    qv::Status flush() override { return {}; }
    qv::Status set_read_timeout(std::chrono::milliseconds) override { return {}; }
    std::chrono::milliseconds read_timeout() const override { return std::chrono::milliseconds(200); }
    qv::Status set_baud(std::uint32_t) override { return {}; }
    std::uint32_t baud() const override { return 9600; }
    qv::Status clear_input() override { return {}; }
    qv::Status set_break() override { return {}; }
    qv::Status clear_break() override { return {}; }
    qv::Result<qv::platform::ModemLines> modem_lines() override { return qv::platform::ModemLines{}; }

private:
    const std::uint8_t* d_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace modem = qv::runtime::modem;
    { Replay r(data, size); (void)modem::xmodem_receive_file(r); }
    { Replay r(data, size); (void)modem::ymodem_receive_file(r); }
    { Replay r(data, size); (void)modem::zmodem_receive_file(r); }
    {
        Replay r(data, size);
        auto f = modem::ymodem_receive_file(r);
        if (f.ok()) (void)modem::safe_received_name(f->name);
    }
    return 0;
}
