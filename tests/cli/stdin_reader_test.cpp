// The standard-input reader over a real pipe, and the watchdog's arithmetic
// and exit (in a child process, since it ends the process it runs in).
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/stdin_reader.hpp"
#include "cli/watchdog.hpp"
#include "exec/output_clock.hpp"
#include "platform/terminal_input.hpp"

namespace qv::cli {
namespace {

TEST(StdinReader, ChunksArriveInOrderAndTheEndIsSeen) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    auto rx = start_stdin_reader_on(p[0]);
    std::string sent;
    for (int i = 0; i < 10000; ++i) sent.push_back(static_cast<char>('a' + i % 26));
    std::thread writer([&] {
        ASSERT_EQ(write(p[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        close(p[1]);
    });
    std::string got;
    while (auto chunk = rx.recv()) {
        EXPECT_LE(chunk->size(), kStdinChunk);
        EXPECT_FALSE(chunk->empty());
        got.append(chunk->begin(), chunk->end());
    }
    writer.join();
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(rx.senders_gone());
    close(p[0]);
}

// A secret line is taken byte by byte, so what follows it stays in the pipe
// for the reader that types it into the device.
TEST(StdinReader, SecretLineLeavesTheRestOfThePipe) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string piped = "s3\r\nshow clock\nexit\n";
    ASSERT_EQ(write(p[1], piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
    close(p[1]);
    EXPECT_EQ(platform::read_secret_line(p[0]), "s3\r\n");
    auto rx = start_stdin_reader_on(p[0]);
    std::string rest;
    while (auto chunk = rx.recv()) rest.append(chunk->begin(), chunk->end());
    EXPECT_EQ(rest, "show clock\nexit\n");
    EXPECT_EQ(platform::read_secret_line(p[0]), std::nullopt);  // at the end: nothing
    close(p[0]);
}

TEST(StdinReader, NotStartedWithoutTheFlag) { EXPECT_FALSE(start_stdin_reader(false).has_value()); }

TEST(Watchdog, MessageAndSilence) {
    EXPECT_EQ(silence_message(10000), " quivenly: no session output for 10s, exiting");
    EXPECT_EQ(silence_message(10999), " quivenly: no session output for 10s, exiting");
    EXPECT_EQ(silence_ms(1000, 400), 0u);
    EXPECT_EQ(silence_ms(1000, 1400), 400u);
}

TEST(Watchdog, ZeroLimitOnlyResetsTheClock) {
    exec::last_output_ms().store(1);
    start_output_silence_watchdog(std::chrono::seconds(0), std::chrono::nanoseconds(0));
    EXPECT_GT(exec::last_output_ms().load(), 1u);
}

// The child keeps output coming for a while, then goes silent; it must end
// with 124 about one limit after the last output, not before.
TEST(Watchdog, EndsTheProcessAfterSilence) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(err[1], 2);
        start_output_silence_watchdog(std::chrono::seconds(1), std::chrono::nanoseconds(0));
        for (int i = 0; i < 6; ++i) {  // 1.5 s of output every 250 ms
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            exec::last_output_ms().store(static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count()));
        }
        std::this_thread::sleep_for(std::chrono::seconds(20));
        _exit(0);
    }
    close(err[1]);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    const auto took = std::chrono::steady_clock::now() - start;
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(err[0]);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 124);
    EXPECT_EQ(text, " quivenly: no session output for 1s, exiting\n");
    EXPECT_GE(took, std::chrono::milliseconds(2400));
}

}  // namespace
}  // namespace qv::cli
