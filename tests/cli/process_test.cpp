// Process-wide start-up steps: thread stacks, the crash handler, the kept
// standard input, the interrupt cell and the program log.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <re2/re2.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/process.hpp"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

std::size_t this_thread_stack() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

std::size_t std_thread_stack() {
    std::size_t size = 0;
    std::thread([&] { size = this_thread_stack(); }).join();
    return size;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::path fresh_dir(const char* name) {
    const fs::path dir = fs::path(::testing::TempDir()) / (std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    return dir;
}

TEST(MinStack, StdThreadsGetTheFloorOrTheNamedSize) {
    unsetenv("QUIVENLY_MIN_STACK");
    apply_min_stack_env();
    EXPECT_STREQ(std::getenv("QUIVENLY_MIN_STACK"), "16777216");
    EXPECT_GE(std_thread_stack(), kMinThreadStack);

    setenv("QUIVENLY_MIN_STACK", "33554432", 1);
    apply_min_stack_env();
    EXPECT_GE(std_thread_stack(), 33554432u);
    EXPECT_STREQ(std::getenv("QUIVENLY_MIN_STACK"), "33554432");
}

TEST(CrashHandler, BrokenPipeReportEndsQuietlyWithZero) {
    EXPECT_EXIT(panic_hook("failed printing to stdout: Broken Pipe (os error 32)"), ::testing::ExitedWithCode(0),
                "^$");
    EXPECT_EXIT(panic_hook("write: OS ERROR 32"), ::testing::ExitedWithCode(0), "^$");
}

TEST(CrashHandler, UncaughtExceptionIsReportedAndLogged) {
    // The child starts a thread: re-run the test binary rather than fork a
    // process that may already have threads.
    // The re-run child inherits the parent's folder through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* inherited = std::getenv("QUIVENLY_LOG_DIR");
    const fs::path dir = inherited != nullptr ? fs::path(inherited) : fresh_dir("qv-crash-exc");
    setenv("QUIVENLY_LOG_DIR", dir.c_str(), 1);
    EXPECT_EXIT(
        {
            run_process_once_init();
            // Escapes a thread's function, so nothing can catch it.
            std::thread([] { throw std::runtime_error("boom at step 3"); }).join();
        },
        ::testing::KilledBySignal(SIGABRT), "panic: uncaught exception: boom at step 3\n");
    const std::string log = read_all(dir / "quivenly.log");
    EXPECT_TRUE(RE2::FullMatch(log, "\xEF\xBB\xBF\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d panic: uncaught "
                                    "exception: boom at step 3\n"))
        << log;
    unsetenv("QUIVENLY_LOG_DIR");
    fs::remove_all(dir);
}

TEST(CrashHandler, FatalSignalIsReportedOnceAndLogged) {
    const fs::path dir = fresh_dir("qv-crash-sig");
    setenv("QUIVENLY_LOG_DIR", dir.c_str(), 1);
    EXPECT_EXIT(
        {
            run_process_once_init();
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "^panic: fatal signal SIGSEGV \\(invalid memory access\\)\n$");
    const std::string log = read_all(dir / "quivenly.log");
    EXPECT_TRUE(RE2::FullMatch(log, "\xEF\xBB\xBF\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d panic: fatal signal "
                                    "SIGSEGV \\(invalid memory access\\)\n"))
        << log;
    unsetenv("QUIVENLY_LOG_DIR");
    fs::remove_all(dir);
}

// Crashes in a child allowed to dump core into `dir`; whether it dumped.
bool crash_dumps_core(const fs::path& dir, bool with_handler) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(3);
        struct rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &unlimited);
        if (with_handler) run_process_once_init();
        std::raise(SIGSEGV);
        _exit(4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WCOREDUMP(status);
}

TEST(CrashHandler, ACrashLeavesNoCoreFile) {
    const fs::path dir = fresh_dir("qv-core");
    fs::create_directories(dir);
    // Without the handler this machine must dump, or the check proves nothing.
    if (!crash_dumps_core(dir, false)) {
        fs::remove_all(dir);
        GTEST_SKIP() << "core dumps are off on this machine";
    }
    fs::remove_all(dir);
    fs::create_directories(dir);
    EXPECT_FALSE(crash_dumps_core(dir, true)) << "a core file would hold the secrets in memory";
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

TEST(KeptStdin, PipeAndFileAreKeptTerminalAndNullAreNot) {
    const int saved = dup(0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "show ver\n", 9), 9);
    close(p[1]);
    dup2(p[0], 0);
    close(p[0]);
    capture_stdin_handle();
    const int kept = kept_stdin_fd();
    ASSERT_GE(kept, 0);
    EXPECT_NE(fcntl(kept, F_GETFD) & FD_CLOEXEC, 0) << "the copy must not leak into child processes";
    char buf[16] = {};
    EXPECT_EQ(read(kept, buf, sizeof buf), 9);
    EXPECT_STREQ(buf, "show ver\n");

    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    close(null);
    capture_stdin_handle();
    EXPECT_EQ(kept_stdin_fd(), -1);
    EXPECT_EQ(fcntl(kept, F_GETFD), -1) << "the earlier copy is closed when replaced";

    const fs::path file = fresh_dir("qv-stdin.txt");
    std::ofstream(file) << "x";
    const int f = open(file.c_str(), O_RDONLY);
    dup2(f, 0);
    close(f);
    capture_stdin_handle();
    EXPECT_GE(kept_stdin_fd(), 0);
    fs::remove(file);

    dup2(saved, 0);
    close(saved);
}

TEST(Interrupt, SignalRecordsAndExitUsesTheRecord) {
    EXPECT_EXIT(exit_with_code(7), ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            install_interrupt_handler();
            std::raise(SIGTERM);
            exit_with_code(interrupt_status() == 130 ? 0 : 5);
        },
        ::testing::ExitedWithCode(130), "");
    install_interrupt_handler();
    std::raise(SIGINT);
    EXPECT_EQ(interrupt_status(), 130);
    record_interrupt(0);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

}  // namespace
}  // namespace qv::cli
