#include "base/byte_fields.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

using namespace std::string_literals;

TEST(ByteFields, WrittenFieldsReadBackInOrder) {
    std::string out;
    out.push_back(static_cast<char>(0xAB));
    put_u32(out, 0x01020304u);
    put_u64(out, 0x1122334455667788ull);
    put_string(out, "ssh-ed25519");
    put_string(out, "");
    put_mpint(out, "\x00\x00\x80\x01"s);  // leading zeros go, a zero byte keeps it positive
    put_mpint(out, "\x00\x7f"s);
    put_mpint(out, ""s);
    EXPECT_EQ(out.substr(0, 5), "\xAB\x01\x02\x03\x04"s);

    FieldReader r(out);
    EXPECT_EQ(r.u8(), 0xAB);
    EXPECT_EQ(r.u32(), 0x01020304u);
    EXPECT_EQ(r.u64(), 0x1122334455667788ull);
    EXPECT_EQ(r.string(), "ssh-ed25519");
    EXPECT_EQ(r.string(), "");
    EXPECT_EQ(r.string(), "\x00\x80\x01"s);
    EXPECT_EQ(r.string(), "\x7f"s);
    EXPECT_EQ(r.string(), ""s);
    EXPECT_TRUE(r.empty());
    EXPECT_TRUE(r.ok());

    const std::string le = "\x04\x03\x02\x01\x0A\x0D\x0D\x0A"s;
    FieldReader little(le, ByteOrder::Little);
    EXPECT_EQ(little.u32(), 0x01020304u);
    EXPECT_EQ(little.u32(), 0x0A0D0D0Au);
}

// Every field the buffer does not hold in full: nothing read, nothing
// consumed, and the reader says so from then on.
TEST(ByteFields, ShortAndOversizedFieldsReadAsNothing) {
    struct Case {
        const char* name;
        std::string data;
        int field;  // 0 u8, 1 u32, 2 u64, 3 string, 4 bytes(5)
    };
    const Case cases[] = {
        {"empty u8", "", 0},
        {"three bytes for a u32", "\x00\x00\x01"s, 1},
        {"seven bytes for a u64", "\x00\x00\x00\x00\x00\x00\x01"s, 2},
        {"no length at all", "", 3},
        {"part of a length", "\x00\x00"s, 3},
        {"length past the end", "\x00\x00\x00\x05" "abcd"s, 3},
        {"length near 4 GiB", "\xff\xff\xff\xff" "abcd"s, 3},
        {"fewer bytes than asked", "abcd", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FieldReader r(c.data);
        bool read = true;
        switch (c.field) {
            case 0: read = r.u8().has_value(); break;
            case 1: read = r.u32().has_value(); break;
            case 2: read = r.u64().has_value(); break;
            case 3: read = r.string().has_value(); break;
            default: read = r.bytes(5).has_value(); break;
        }
        EXPECT_FALSE(read);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.rest(), c.data);
    }
    // A length that just fits is taken; the next read that does not fit is not.
    const std::string fits = "\x00\x00\x00\x02" "ab" "\x00"s;
    FieldReader exact(fits);
    EXPECT_EQ(exact.string(), "ab");
    EXPECT_TRUE(exact.ok());
    EXPECT_FALSE(exact.u32());
    EXPECT_FALSE(exact.ok());
    EXPECT_EQ(exact.u8(), 0);  // the byte that is there still reads
}

}  // namespace
}  // namespace qv
