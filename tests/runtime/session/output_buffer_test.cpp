#include "runtime/session/output_buffer.hpp"

#include <deque>
#include <random>

#include <gtest/gtest.h>

using qv::runtime::KeptOutput;
using qv::runtime::OutputBuffer;

namespace {

constexpr std::size_t kCap = OutputBuffer::kCapacity;

// Byte at stream position p: a pattern that does not repeat with the ring's size.
std::uint8_t at(std::uint64_t p) { return static_cast<std::uint8_t>((p * 131 + p / 251) & 0xff); }

std::vector<std::uint8_t> stream(std::uint64_t from, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = at(from + i);
    return v;
}

}  // namespace

TEST(OutputBuffer, KeepsTheNewestBytesAcrossWrapsAndOversizedChunks) {
    OutputBuffer buf;
    std::deque<std::uint8_t> model;
    std::mt19937 rng(7);
    const std::size_t sizes[] = {0, 1, 4095, kCap - 1, kCap, kCap + 3, 70000};
    std::uint64_t total = 0;
    for (int round = 0; round < 60; ++round) {
        const std::size_t n = round < 7 ? sizes[round] : rng() % 90000;
        auto chunk = stream(total, n);
        EXPECT_EQ(buf.append(chunk), static_cast<std::uint64_t>(round + 1));
        total += n;
        model.insert(model.end(), chunk.begin(), chunk.end());
        while (model.size() > kCap) model.pop_front();
        ASSERT_EQ(buf.total(), total);
        auto all = buf.read_from(0);
        ASSERT_EQ(all.cursor, total);
        ASSERT_TRUE(std::equal(all.bytes.begin(), all.bytes.end(), model.begin(), model.end())) << "round " << round;
    }
    EXPECT_EQ(buf.copy().bytes.size(), kCap);
}

TEST(OutputBuffer, CursorReadsFromAnyPosition) {
    OutputBuffer live;
    for (int i = 0; i < 1000; ++i) (void)live.append(stream(i * 600ull, 600));
    const KeptOutput kept = live.copy();
    ASSERT_EQ(kept.total, 600000u);
    ASSERT_EQ(kept.seq, 1000u);
    const std::uint64_t start = 600000 - kCap;  // oldest byte still held
    struct Case {
        const char* name;
        std::uint64_t cursor;
        std::size_t size;
    } cases[] = {
        {"zero: all that is held", 0, kCap},
        {"below the start", start - 1, kCap},
        {"at the start", start, kCap},
        {"inside", 599000, 1000},
        {"at total", 600000, 0},
        {"above total", 700000, 0},
        {"max cursor", UINT64_MAX, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& r : {live.read_from(c.cursor), kept.read_from(c.cursor)}) {
            EXPECT_EQ(r.cursor, 600000u);
            ASSERT_EQ(r.bytes.size(), c.size);
            EXPECT_EQ(r.bytes, stream(600000 - c.size, c.size));
        }
    }
}

TEST(OutputBuffer, StorageGrowsWithTheOutput) {
    OutputBuffer buf;
    EXPECT_EQ(buf.storage(), 0u);
    (void)buf.append(stream(0, 60));  // a banner and a prompt
    EXPECT_EQ(buf.storage(), OutputBuffer::kFirstStorage);
    (void)buf.append(stream(60, 5000));
    EXPECT_EQ(buf.storage(), 2 * OutputBuffer::kFirstStorage);
    for (std::uint64_t total = 5060; total < 2 * kCap; total += 70000) (void)buf.append(stream(total, 70000));
    EXPECT_EQ(buf.storage(), kCap);
    // Growing kept every byte in order, also across the wrap.
    const auto all = buf.read_from(0);
    EXPECT_EQ(all.bytes, stream(all.cursor - kCap, kCap));
}

TEST(OutputBuffer, ATapGetsEveryByteTheRingDropsAndCountsWhatItCouldNotHold) {
    OutputBuffer buf;
    const auto first = stream(0, 1000);
    buf.append(first);
    auto [held, tap] = buf.read_and_tap();
    EXPECT_EQ(held.cursor, 1000u);
    EXPECT_EQ(held.bytes, first);
    // Ten times the ring's size goes by unread: the tap holds all of it, in order.
    std::uint64_t pos = 1000;
    for (int i = 0; i < 80; ++i) {
        buf.append(stream(pos, kCap / 8));
        pos += kCap / 8;
    }
    EXPECT_EQ(buf.held(), kCap);
    auto got = buf.take(*tap);
    EXPECT_EQ(got.lost, 0u);
    const auto want = stream(1000, static_cast<std::size_t>(pos - 1000));
    ASSERT_EQ(got.bytes.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), reinterpret_cast<const std::uint8_t*>(got.bytes.data())));
    EXPECT_TRUE(buf.take(*tap).bytes.empty());

    // Past its capacity a chunk is counted, not queued; later ones fit again once read.
    const std::vector<std::uint8_t> big(OutputBuffer::kTapCapacity, 'x');
    buf.append(big);
    buf.append(stream(0, 10));
    got = buf.take(*tap);
    EXPECT_EQ(got.bytes.size(), OutputBuffer::kTapCapacity);
    EXPECT_EQ(got.lost, 10u);
    buf.append(stream(0, 10));
    EXPECT_EQ(buf.take(*tap).bytes.size(), 10u);

    buf.close_tap(tap);
    buf.append(stream(0, 10));
    EXPECT_TRUE(buf.take(*tap).bytes.empty());
}
