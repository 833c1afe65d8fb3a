// SipHash-2-4 (Aumasson and Bernstein) for the registry's maps.
#include "base/keyed_map.hpp"

#include <array>

#include "base/text.hpp"

namespace qv {

namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

}  // namespace

KeyedHash::KeyedHash() {
    std::array<std::uint8_t, 16> key{};
    os_random_bytes(key);
    k0_ = load_le(key.data(), 8);
    k1_ = load_le(key.data() + 8, 8);
}

std::size_t KeyedHash::operator()(std::string_view s) const {
    SipState st{k0_ ^ 0x736f6d6570736575ULL, k1_ ^ 0x646f72616e646f6dULL,
                k0_ ^ 0x6c7967656e657261ULL, k1_ ^ 0x7465646279746573ULL};
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) st.absorb(load_le(p + i, 8));
    st.absorb(load_le(p + i, n - i) | (std::uint64_t(n & 0xff) << 56));
    st.v2 ^= 0xff;
    st.round();
    st.round();
    st.round();
    st.round();
    return static_cast<std::size_t>(st.v0 ^ st.v1 ^ st.v2 ^ st.v3);
}

}  // namespace qv