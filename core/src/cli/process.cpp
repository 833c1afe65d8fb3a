// Start-up steps, crash handling and process-wide cells of the command line.
#include "cli/process.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/store.hpp"
#include "runtime/logs/program_log.hpp"
#include "runtime/session/stop_request.hpp"
#include "base/text.hpp"

namespace qv::cli {

namespace {

std::atomic<int> g_interrupt{0};
std::atomic<int> g_kept_stdin{-1};
std::atomic<bool> g_crash_reported{false};
std::terminate_handler g_previous_terminate = nullptr;

// Captured once at start-up so the signal path needs no allocation, no
// locale and no environment lookups.
char g_log_dir[4096] = {};
char g_log_file[4096] = {};
long g_utc_offset_s = 0;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

bool mentions_broken_pipe(std::string_view report) {
    const std::string l = ascii_lower(report);
    return l.find("broken pipe") != std::string::npos || l.find("os error 32") != std::string::npos;
}

// A crash must not leave a core file: it would hold whatever passwords and
// keys were in memory.
void forbid_core_dump() {
    struct rlimit none{0, 0};
    struct rlimit cur{};
    if (getrlimit(RLIMIT_CORE, &cur) == 0) none.rlim_max = cur.rlim_max;
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void render_terminate_report(std::string& report) {
    std::exception_ptr ep = std::current_exception();
    if (!ep) {
        report = "terminate called without an active exception";
        return;
    }
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        report = std::string("uncaught exception: ") + e.what();
    } catch (...) {
        report = "uncaught exception of an unknown type";
    }
}

void on_terminate() {
    std::string report;
    render_terminate_report(report);
    if (!g_crash_reported.exchange(true)) panic_hook(report);
    forbid_core_dump();
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

// --- async-signal-safe helpers of the fatal-signal path ---

void put(int fd, const char* s) {
    std::size_t n = std::strlen(s);
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w <= 0) return;
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

void put2(char*& p, int v) {
    *p++ = static_cast<char>('0' + (v / 10) % 10);
    *p++ = static_cast<char>('0' + v % 10);
}

// "%Y-%m-%d %H:%M:%S" of the local time, from the offset captured at start.
void format_stamp(char* out) {
    long long t = static_cast<long long>(::time(nullptr)) + g_utc_offset_s;
    long long days = t / 86400;
    long long secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    if (m <= 2) ++y;
    char* p = out;
    const int year = static_cast<int>(y);
    put2(p, year / 100);
    put2(p, year % 100);
    *p++ = '-';
    put2(p, m);
    *p++ = '-';
    put2(p, d);
    *p++ = ' ';
    put2(p, static_cast<int>(secs / 3600));
    *p++ = ':';
    put2(p, static_cast<int>(secs / 60 % 60));
    *p++ = ':';
    put2(p, static_cast<int>(secs % 60));
    *p = '\0';
}

const char* signal_text(int sig) {
    switch (sig) {
        case SIGSEGV: return "fatal signal SIGSEGV (invalid memory access)";
        case SIGBUS: return "fatal signal SIGBUS (bad memory access)";
        case SIGFPE: return "fatal signal SIGFPE (arithmetic error)";
        case SIGILL: return "fatal signal SIGILL (illegal instruction)";
        case SIGABRT: return "fatal signal SIGABRT (aborted)";
        default: return "fatal signal";
    }
}

void on_fatal_signal(int sig) {
    if (!g_crash_reported.exchange(true)) {
        const char* what = signal_text(sig);
        put(STDERR_FILENO, "panic: ");
        put(STDERR_FILENO, what);
        put(STDERR_FILENO, "\n");
        if (g_log_file[0] != '\0') {
            ::mkdir(g_log_dir, 0700);
            int fd = ::open(g_log_file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                struct stat st{};
                if (::fstat(fd, &st) == 0 && st.st_size == 0) put(fd, "\xEF\xBB\xBF");
                char stamp[32];
                format_stamp(stamp);
                put(fd, stamp);
                put(fd, " panic: ");  // the program log's line form
                put(fd, what);
                put(fd, "\n");
                ::close(fd);
            }
        }
    }
    forbid_core_dump();
    // The handler was installed with SA_RESETHAND: the default action now
    // ends the process with this signal.
    ::raise(sig);
}

void install_alt_stack() {
    // Lets the handler run after a stack overflow on the main thread.
    static char stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = sizeof stack;
    sigaltstack(&ss, nullptr);
}

void once_init() {
    std::signal(SIGPIPE, SIG_IGN);

    const auto dir = store::resolve_log_dir().path;
    if (!dir.empty()) {
        const std::string folder = dir.string();
        const std::string file = (dir / "quivenly.log").string();
        if (file.size() < sizeof g_log_file) {
            std::memcpy(g_log_dir, folder.c_str(), folder.size() + 1);
            std::memcpy(g_log_file, file.c_str(), file.size() + 1);
        }
    }
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    g_utc_offset_s = tm.tm_gmtoff;

    g_previous_terminate = std::set_terminate(on_terminate);
    install_alt_stack();
    struct sigaction sa{};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
    for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
}

// Lock-free, so the handler may read it.
std::atomic<bool> g_interrupt_stops_sessions{true};

void on_interrupt(int) {
    g_interrupt.store(130);
    if (g_interrupt_stops_sessions.load()) runtime::request_session_stop();  // every live session ends as a close
}

}  // namespace

void apply_min_stack_env() {
    std::size_t size = kMinThreadStack;
    const char* env = std::getenv("QUIVENLY_MIN_STACK");
    if (env == nullptr) {
        setenv("QUIVENLY_MIN_STACK", "16777216", 0);
    } else {
        std::size_t named = 0;
        const char* end = env + std::strlen(env);
        auto [p, ec] = std::from_chars(env, end, named);
        if (ec == std::errc{} && p == end && named > 0) size = named;
    }
    size = std::max<std::size_t>(size, static_cast<std::size_t>(PTHREAD_STACK_MIN));
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0) return;
    pthread_attr_setstacksize(&attr, size);
    pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

void run_process_once_init() {
    static std::once_flag once;
    std::call_once(once, once_init);
}

void panic_hook(std::string_view report) {
    if (mentions_broken_pipe(report)) _exit(0);
    std::string line = "panic: ";
    line += report;
    runtime::write_log_line(store::resolve_log_dir().path, line);
    line += '\n';
    put(STDERR_FILENO, line.c_str());
}

void capture_stdin_handle() {
    struct stat st{};
    int dup = -1;
    if (::fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode))) {
        dup = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    }
    const int old = g_kept_stdin.exchange(dup);
    if (old >= 0) ::close(old);
}

int kept_stdin_fd() { return g_kept_stdin.load(); }

int interrupt_status() { return g_interrupt.load(); }
void record_interrupt(int status) { g_interrupt.store(status); }

void install_interrupt_handler(OnInterrupt what) {
    g_interrupt_stops_sessions.store(what == OnInterrupt::StopSessions);
    struct sigaction sa{};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void exit_with_code(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int recorded = g_interrupt.load();
    _exit(recorded != 0 ? recorded : code);
}

}  // namespace qv::cli
