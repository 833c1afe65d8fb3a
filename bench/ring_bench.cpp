// Output ring: append throughput beside a plain memcpy of the same bytes, and
// the cost of reads from 1,000 cursors spread over the held window.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/session/output_buffer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main() {
    constexpr std::size_t kChunk = 4096;                 // a typical read from a socket
    constexpr std::size_t kTotal = std::size_t(2) << 30;  // 2 GiB through the ring
    std::vector<std::uint8_t> chunk(kChunk);
    for (std::size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<std::uint8_t>(i * 31);

    // memcpy into a buffer of the ring's size, wrapping the same way.
    std::vector<std::uint8_t> flat(qv::runtime::OutputBuffer::kCapacity);
    auto t0 = Clock::now();
    std::size_t at = 0;
    for (std::size_t done = 0; done < kTotal; done += kChunk) {
        std::memcpy(flat.data() + at, chunk.data(), kChunk);
        at = (at + kChunk) % flat.size();
    }
    const double memcpy_s = seconds_since(t0);
    volatile std::uint8_t sink = flat[at];
    (void)sink;

    qv::runtime::OutputBuffer ring;
    t0 = Clock::now();
    for (std::size_t done = 0; done < kTotal; done += kChunk) (void)ring.append(chunk);
    const double ring_s = seconds_since(t0);

    const double gb = double(kTotal) / 1e9;
    std::printf("append %zu-byte chunks: ring %.2f GB/s, memcpy %.2f GB/s, ratio %.2f (goal >= 0.5)\n", kChunk,
                gb / ring_s, gb / memcpy_s, memcpy_s / ring_s);

    // 1,000 readers, cursors from the oldest held byte to the end.
    constexpr int kReaders = 1000;
    const std::uint64_t total = ring.total();
    const std::uint64_t start = total - qv::runtime::OutputBuffer::kCapacity;
    std::size_t copied = 0;
    t0 = Clock::now();
    for (int r = 0; r < kReaders; ++r) {
        const std::uint64_t cursor = start + (qv::runtime::OutputBuffer::kCapacity * std::uint64_t(r)) / kReaders;
        copied += ring.read_from(cursor).bytes.size();
    }
    const double read_s = seconds_since(t0);
    t0 = Clock::now();
    std::vector<std::uint8_t> out;
    for (int r = 0; r < kReaders; ++r) {
        const std::size_t skip = (qv::runtime::OutputBuffer::kCapacity * std::size_t(r)) / kReaders;
        out.assign(flat.begin() + static_cast<std::ptrdiff_t>(skip), flat.end());
    }
    const double flat_s = seconds_since(t0);
    std::printf("read from %d cursors: %.1f us per read (%.2f GB/s copied), memcpy of the same bytes %.1f us\n",
                kReaders, read_s * 1e6 / kReaders, double(copied) / 1e9 / read_s, flat_s * 1e6 / kReaders);
    // A reader already at the end: what every 80 ms poll of an idle client costs.
    t0 = Clock::now();
    constexpr int kIdle = 1000000;
    for (int i = 0; i < kIdle; ++i) copied += ring.read_from(total).bytes.size();
    std::printf("read at the end: %.0f ns per read\n", seconds_since(t0) * 1e9 / kIdle);
    return 0;
}
