// CPU the exec engine spends reading one long reply, per MiB of reply, for
// replies of 1 to 16 MiB arriving in pieces of 512 B to 64 KiB. Each read
// hands the engine exactly one piece, as a device that sends a piece every
// few milliseconds would, so the figure is the engine's own work per piece
// and nothing else. Goal: CPU per MiB flat across reply sizes (the last
// column, 16 MiB against 1 MiB, near 1.0) and across piece sizes.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "exec/exec_engine.hpp"

namespace {

using qv::Result;
using qv::Status;

// A device at the IOS prompt that answers the one command with `size`
// bytes of 64-byte CR LF lines, `piece` bytes per read.
class PieceSession final : public qv::exec::ExecSession {
public:
    PieceSession(std::size_t size, std::size_t piece) : size_(size), piece_(piece) {}

    Result<std::string> read_new() override {
        if (!sent_) return std::string();
        if (!echoed_) {
            echoed_ = true;
            return std::string("show flood\r\n");
        }
        if (done_ < size_) {
            // Numbered lines, so the tail of the screen changes on every piece.
            std::string out;
            while (out.size() < piece_ && done_ < size_) {
                if (line_.empty()) {
                    line_ = "line " + std::to_string(done_ / 64);
                    line_.resize(62, '.');
                    line_ += "\r\n";
                }
                const std::size_t n = std::min(line_.size(), piece_ - out.size());
                out.append(line_, 0, n);
                line_.erase(0, n);
                done_ += n;
            }
            return out;
        }
        if (!prompted_) {
            prompted_ = true;
            return std::string("R1#");
        }
        return std::string();
    }
    Status send(std::string_view) override {
        sent_ = true;
        return {};
    }
    Status send_break(std::uint32_t) override { return {}; }
    void wait_output(std::chrono::milliseconds) override {}
    bool is_serial() const override { return false; }

private:
    std::size_t size_, piece_, done_ = 0;
    std::string line_;
    bool sent_ = false, echoed_ = false, prompted_ = false;
};

double thread_cpu_s() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds per MiB of one run; the output is checked whole.
double cpu_per_mib(std::size_t mib, std::size_t piece) {
    qv::exec::ExecRequest req;
    req.steps.push_back(qv::ScriptStep{qv::ScriptStep::Text{"show flood"}});
    req.vendor = "ios";
    PieceSession session(mib << 20, piece);
    const double t0 = thread_cpu_s();
    auto report = qv::exec::run_exec_commands("R1#", req, session);
    const double cpu = thread_cpu_s() - t0;
    if (!report || report->commands.empty() || !report->commands[0].ok) {
        std::fprintf(stderr, "run failed: %s\n", report ? "not ok" : report.error().message.c_str());
        return -1;
    }
    const std::size_t lines = (mib << 20) / 64;
    std::size_t got = 0;
    for (char c : report->commands[0].output) got += c == '\n';
    if (got + 1 != lines) std::fprintf(stderr, "%zu MiB: %zu lines, %zu expected\n", mib, got + 1, lines);
    return cpu / static_cast<double>(mib);
}

}  // namespace

// Optional arguments: the largest reply in MiB (default 16), one piece size.
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::size_t max_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    std::vector<std::size_t> sizes;
    for (std::size_t m = 1; m <= max_mib; m *= 2) sizes.push_back(m);
    std::vector<std::size_t> pieces{512, 4096, 65536};
    if (argc > 2) pieces = {std::strtoul(argv[2], nullptr, 10)};
    std::printf("%-8s", "piece");
    for (auto m : sizes) std::printf(" %7zu MiB", m);
    std::printf(" %8s\n", "last/1");
    std::printf("%-8s", "");
    for (std::size_t i = 0; i < sizes.size(); ++i) std::printf(" %11s", "CPU ms/MiB");
    std::printf("\n");
    for (auto p : pieces) {
        std::printf("%-8zu", p);
        double first = 0, last = 0;
        for (auto m : sizes) {
            const double s = cpu_per_mib(m, p);
            if (m == sizes.front()) first = s;
            last = s;
            std::printf(" %11.1f", s * 1000);
        }
        std::printf(" %8.2f\n", first > 0 ? last / first : 0.0);
    }
    return 0;
}
