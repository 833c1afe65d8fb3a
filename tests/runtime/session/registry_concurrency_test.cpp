// Readers polling live output while the task streams: run under the tsan
// preset to check the registry's locking.
#include <atomic>
#include <thread>

#include "runtime/fake_session_task.hpp"
#include "runtime/registry_fixture.hpp"

using namespace qv::runtime;
using namespace qv::runtime::testing;
using namespace std::chrono_literals;

namespace {

std::uint8_t byte_at(std::uint64_t pos) { return static_cast<std::uint8_t>((pos ^ (pos >> 9)) * 29); }

class RegistryConcurrency : public RegistryTest {};

}  // namespace

TEST_F(RegistryConcurrency, EightReadersPollWhileAWriterStreamsTenMegabytes) {
    constexpr std::uint64_t kTotal = 10u << 20;
    constexpr std::size_t kChunk = 4096;
    constexpr int kReaders = 8;
    FakeSessionTask task;
    const std::string id = start_live_session(shared_rt(), qv::ConnectRequest{}, task);

    struct Seen {
        std::uint64_t bytes = 0;
        std::uint64_t wrong = 0;
        std::uint64_t cursor = 0;
        std::string end;
    };
    std::vector<Seen> seen(kReaders);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            Seen& s = seen[r];
            for (;;) {
                auto got = rt().read_session_output(id, s.cursor);
                if (!got) {
                    s.end = got.error().message;
                    return;
                }
                // The bytes end at the new cursor; check each against its position.
                const std::uint64_t first = got->cursor - got->bytes.size();
                for (std::size_t i = 0; i < got->bytes.size(); ++i)
                    if (got->bytes[i] != byte_at(first + i)) ++s.wrong;
                EXPECT_GE(got->cursor, s.cursor);
                s.bytes += got->bytes.size();
                s.cursor = got->cursor;
                (void)rt().session_output_ends();
                (void)rt().list_live_sessions();
                std::this_thread::sleep_for(80ms);
            }
        });
    }
    std::thread writer([&] {
        std::vector<std::uint8_t> chunk(kChunk);
        for (std::uint64_t pos = 0; pos < kTotal; pos += kChunk) {
            for (std::size_t i = 0; i < kChunk; ++i) chunk[i] = byte_at(pos + i);
            task.feed(chunk);
            if (pos % (256 * kChunk) == 0) {
                (void)rt().send_session_input(id, bytes_of(""));
                task.drain();  // keep the task's queue short
            }
        }
        task.end("The device closed the connection.");
    });
    writer.join();
    for (auto& t : readers) t.join();
    for (int r = 0; r < kReaders; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(seen[r].wrong, 0u);
        EXPECT_EQ(seen[r].cursor, kTotal);
        EXPECT_GT(seen[r].bytes, 0u);
        EXPECT_EQ(seen[r].end, "The device closed the connection.");
    }
}
