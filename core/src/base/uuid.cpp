// Version-4 UUIDs from the operating system's random source.
#include "base/uuid.hpp"

#include <array>

#include "base/text.hpp"

namespace qv::runtime {

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    os_random_bytes(b);  // ends the process when no random source answers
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
