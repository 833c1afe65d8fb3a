// Binary fields read off the front of a buffer and written onto the end of
// one: unsigned integers (big-endian unless asked), uint32-length-prefixed
// strings and SSH mpints (RFC 4251 section 5). Every read is bounds-checked:
// a field the buffer does not hold in full reads as nothing and consumes
// nothing, and the reader remembers that one came up short.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

enum class ByteOrder { Big, Little };

class FieldReader {
public:
    explicit FieldReader(std::string_view data, ByteOrder order = ByteOrder::Big) : data_(data), order_(order) {}
    // The reader keeps a view: a string that ends with the statement would
    // leave it reading freed memory.
    explicit FieldReader(std::string&&, ByteOrder = ByteOrder::Big) = delete;

    std::optional<std::uint8_t> u8();
    std::optional<std::uint32_t> u32();
    std::optional<std::uint64_t> u64();
    // A uint32 length, then that many bytes.
    std::optional<std::string_view> string();
    std::optional<std::string_view> bytes(std::size_t n);

    std::string_view rest() const { return data_; }
    bool empty() const { return data_.empty(); }
    // False once any read found the buffer too short for its field.
    bool ok() const { return ok_; }

private:
    std::optional<std::uint64_t> unsigned_of(std::size_t width);

    std::string_view data_;
    ByteOrder order_;
    bool ok_ = true;
};

void put_u32(std::string& out, std::uint32_t v);
void put_u64(std::string& out, std::uint64_t v);
// A uint32 length, then the bytes.
void put_string(std::string& out, std::string_view s);
// An unsigned big-endian magnitude as an mpint: leading zero bytes dropped,
// one zero byte added when the top bit is set.
void put_mpint(std::string& out, std::string_view magnitude);

}  // namespace qv
