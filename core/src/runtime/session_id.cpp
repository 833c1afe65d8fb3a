// Version-4 UUIDs from OpenSSL's random generator.
#include "runtime/session_id.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>

namespace qv::runtime {

std::string new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        // An id anyone could guess would let another caller address the
        // session; without a random source there is nothing safe to do.
        std::fputs("quivenly: the operating system random source failed\n", stderr);
        std::abort();
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kHex[b[i] >> 4]);
        s.push_back(kHex[b[i] & 0x0f]);
    }
    return s;
}

}  // namespace qv::runtime
