// The SSH wire encoding inside key files (RFC 4251 section 5): big-endian
// uint32, length-prefixed strings and mpints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::ssh {

class BlobReader {
public:
    explicit BlobReader(std::string_view data) : data_(data) {}

    std::optional<std::uint32_t> u32() {
        if (data_.size() < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data_[i]);
        data_.remove_prefix(4);
        return v;
    }
    std::optional<std::string_view> string() {
        auto n = u32();
        if (!n || *n > data_.size()) return std::nullopt;
        std::string_view s = data_.substr(0, *n);
        data_.remove_prefix(*n);
        return s;
    }
    std::optional<std::string_view> bytes(std::size_t n) {
        if (n > data_.size()) return std::nullopt;
        std::string_view s = data_.substr(0, n);
        data_.remove_prefix(n);
        return s;
    }
    std::string_view rest() const { return data_; }
    bool empty() const { return data_.empty(); }

private:
    std::string_view data_;
};

inline void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

inline void put_string(std::string& out, std::string_view s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}

// An unsigned big-endian magnitude as an mpint: leading zero bytes dropped,
// one zero byte added when the top bit is set.
inline void put_mpint(std::string& out, std::string_view magnitude) {
    while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
    const bool pad = !magnitude.empty() && (static_cast<unsigned char>(magnitude.front()) & 0x80) != 0;
    put_u32(out, static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
    if (pad) out.push_back('\0');
    out.append(magnitude);
}

}  // namespace qv::ssh
