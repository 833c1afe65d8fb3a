// Telnet receive decoding of a 64 MiB device stream (about 1 % of its bytes
// in Telnet commands), fed in socket-sized reads, beside memchr finding every
// IAC in the same bytes. Goal: decoding at least half as fast as memchr.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "runtime/transport/telnet.hpp"

namespace {

template <class F>
double best_seconds(int rounds, F&& f) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

// Show-command output lines with Telnet commands between them: doubled
// 255s, NOPs, option requests and TTYPE subnegotiations.
std::string recorded_stream(std::size_t size) {
    static const char* lines[] = {
        "GigabitEthernet0/1 is up, line protocol is up\r\n",
        "  Hardware is iGbE, address is 0050.56bf.1a2b (bia 0050.56bf.1a2b)\r\n",
        "  MTU 1500 bytes, BW 1000000 Kbit/sec, DLY 10 usec,\r\n",
        "     reliability 255/255, txload 1/255, rxload 1/255\r\n",
        "  5 minute input rate 2000 bits/sec, 3 packets/sec\r\n",
        "     1234567 packets input, 98765432 bytes, 0 no buffer\r\n",
    };
    const std::string cmds[] = {
        std::string("\xff\xff", 2),
        std::string("\xff\xf1", 2),
        std::string("\xff\xfd\x01", 3),
        std::string("\xff\xfb\x03", 3),
        std::string("\xff\xfa\x18\x01\xff\xf0", 6),
    };
    std::mt19937 rng(7);
    std::string s;
    s.reserve(size + 256);
    std::size_t command_bytes = 0;
    while (s.size() < size) {
        s += lines[rng() % 6];
        // Keep command bytes near 1 % of the stream.
        if (command_bytes * 100 < s.size()) {
            const auto& c = cmds[rng() % 5];
            s += c;
            command_bytes += c.size();
        }
    }
    s.resize(size);
    return s;
}

}  // namespace

int main() {
    constexpr std::size_t kSize = 64u << 20;
    constexpr std::size_t kRead = 16 * 1024;
    const std::string stream = recorded_stream(kSize);
    const std::size_t iacs = static_cast<std::size_t>(std::count(stream.begin(), stream.end(), '\xff'));

    std::size_t found = 0;
    auto run_memchr = [&] {
        found = 0;
        for (std::size_t pos = 0; pos < stream.size(); pos += kRead) {
            const char* p = stream.data() + pos;
            const char* end = p + std::min(kRead, stream.size() - pos);
            while (const void* hit = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p))) {
                ++found;
                p = static_cast<const char*>(hit) + 1;
            }
        }
    };

    std::size_t data_bytes = 0, reply_bytes = 0;
    auto run_decode = [&] {
        auto state = qv::runtime::telnet_new();
        qv::runtime::telnet_initial_offer(state);
        qv::runtime::TelnetOutput out;
        out.data.reserve(kRead);
        data_bytes = reply_bytes = 0;
        for (std::size_t pos = 0; pos < stream.size(); pos += kRead) {
            out.data.clear();
            out.reply.clear();
            qv::runtime::telnet_receive_into(state, std::string_view(stream).substr(pos, kRead), out);
            data_bytes += out.data.size();
            reply_bytes += out.reply.size();
        }
    };

    // Rounds alternate so both sides see the same machine load; best of each.
    double memchr_s = 1e30, decode_s = 1e30;
    for (int round = 0; round < 9; ++round) {
        memchr_s = std::min(memchr_s, best_seconds(1, run_memchr));
        decode_s = std::min(decode_s, best_seconds(1, run_decode));
    }

    const double mib = static_cast<double>(kSize) / (1 << 20);
    const double ratio = memchr_s / decode_s;
    const std::size_t command_bytes = kSize - data_bytes;
    std::printf("stream          %.0f MiB, %zu bytes in Telnet commands (%.2f %%), %zu IAC, %zu-byte reads\n", mib,
                command_bytes, 100.0 * static_cast<double>(command_bytes) / static_cast<double>(kSize), iacs, kRead);
    std::printf("memchr (IAC)    %8.1f MiB/s  (%zu found)\n", mib / memchr_s, found);
    std::printf("telnet_receive  %8.1f MiB/s  (%zu data bytes, %zu reply bytes)\n", mib / decode_s, data_bytes,
                reply_bytes);
    std::printf("ratio           %.2fx memchr (goal >= 0.50x): %s\n", ratio, ratio >= 0.5 ? "met" : "MISSED");
    return ratio >= 0.5 ? 0 : 1;
}
