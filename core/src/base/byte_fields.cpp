// Bounds-checked binary fields.
#include "base/byte_fields.hpp"

namespace qv {

std::optional<std::uint64_t> FieldReader::unsigned_of(std::size_t width) {
    if (data_.size() < width) {
        ok_ = false;
        return std::nullopt;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t at = order_ == ByteOrder::Big ? i : width - 1 - i;
        v = (v << 8) | static_cast<unsigned char>(data_[at]);
    }
    data_.remove_prefix(width);
    return v;
}

std::optional<std::uint8_t> FieldReader::u8() {
    const auto v = unsigned_of(1);
    if (!v) return std::nullopt;
    return static_cast<std::uint8_t>(*v);
}

std::optional<std::uint32_t> FieldReader::u32() {
    const auto v = unsigned_of(4);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint64_t> FieldReader::u64() { return unsigned_of(8); }

std::optional<std::string_view> FieldReader::string() {
    if (data_.size() < 4) {
        ok_ = false;
        return std::nullopt;
    }
    FieldReader length(data_.substr(0, 4), order_);
    const std::uint32_t n = *length.u32();
    if (n > data_.size() - 4) {
        ok_ = false;
        return std::nullopt;
    }
    const std::string_view s = data_.substr(4, n);
    data_.remove_prefix(4 + static_cast<std::size_t>(n));
    return s;
}

std::optional<std::string_view> FieldReader::bytes(std::size_t n) {
    if (n > data_.size()) {
        ok_ = false;
        return std::nullopt;
    }
    const std::string_view s = data_.substr(0, n);
    data_.remove_prefix(n);
    return s;
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_u64(std::string& out, std::uint64_t v) {
    put_u32(out, static_cast<std::uint32_t>(v >> 32));
    put_u32(out, static_cast<std::uint32_t>(v));
}

void put_string(std::string& out, std::string_view s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}

void put_mpint(std::string& out, std::string_view magnitude) {
    while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
    const bool pad = !magnitude.empty() && (static_cast<unsigned char>(magnitude.front()) & 0x80) != 0;
    put_u32(out, static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
    if (pad) out.push_back('\0');
    out.append(magnitude);
}

}  // namespace qv
