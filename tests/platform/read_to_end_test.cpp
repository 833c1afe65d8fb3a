#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/atomic_file.hpp"

namespace qv::platform {
namespace {

// The bytes a writer thread puts into a pipe, read to the end under a limit.
ReadToEnd read_pipe(const std::string& bytes, std::size_t limit, std::string& out) {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    std::thread writer([&] {
        // A refused pipe's writer gets EPIPE, not a signal that ends the test.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const ssize_t n = ::write(p[1], rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(p[1]);
    });
    const ReadToEnd end = read_to_end(p[0], out, limit);
    ::close(p[0]);
    writer.join();
    return end;
}

TEST(ReadToEnd, TakesEverythingUpToTheLimitAndRefusesMore) {
    const std::string big(200000, 'x');  // several reads' worth
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t limit;
        bool too_large;
    };
    const Case cases[] = {
        {"empty", "", 0, false},
        {"no limit", big, SIZE_MAX, false},
        {"exactly the limit", big, big.size(), false},
        {"one byte over", big, big.size() - 1, true},
        {"over at the first read", "abc", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        const ReadToEnd end = read_pipe(c.bytes, c.limit, out);
        EXPECT_EQ(end.error, 0);
        EXPECT_EQ(end.too_large, c.too_large);
        if (!c.too_large) {
            EXPECT_EQ(out, c.bytes);
        }
        EXPECT_LE(out.size(), c.limit);
    }
    // What the caller had already is kept and counts toward the limit.
    std::string out = "ab";
    EXPECT_TRUE(read_pipe("cd", 4, out).ok());
    EXPECT_EQ(out, "abcd");
    out = "ab";
    EXPECT_TRUE(read_pipe("cde", 4, out).too_large);
}

TEST(ReadToEnd, AReadThatFailsGivesItsError) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    std::string out;
    const ReadToEnd end = read_to_end(p[1], out);  // the writing end cannot be read
    EXPECT_EQ(end.error, EBADF);
    EXPECT_FALSE(end.ok());
    ::close(p[0]);
    ::close(p[1]);
}

}  // namespace
}  // namespace qv::platform
