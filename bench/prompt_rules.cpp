// Every prompt, pager and login rule on adversarial device output of 1 and
// 4 MiB: time per MiB should stay flat (linear), and the last column shows
// the ratio. The inputs and rules are the ones the linear-time test runs.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "../tests/exec/prompt_rule_cases.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::size_t g_sink = 0;  // keeps the rules' answers alive

double ms_per_mib(const qv::testing::PromptRule& rule, const std::string& input) {
    std::size_t sink = 0;
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        sink += rule.run(input);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        best = std::min(best, ms);
    }
    g_sink += sink;
    return best / (static_cast<double>(input.size()) / (1 << 20));
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto inputs = qv::testing::adversarial_inputs();
    const auto rules = qv::testing::prompt_rules();
    std::printf("%-24s %-30s %12s %12s %7s\n", "input", "rule", "1 MiB ms/MiB", "4 MiB ms/MiB", "ratio");
    double worst = 0;
    for (const auto& in : inputs) {
        const std::string one = in.make(1 << 20);
        const std::string four = in.make(4 << 20);
        for (const auto& rule : rules) {
            const double a = ms_per_mib(rule, one);
            const double b = ms_per_mib(rule, four);
            const double ratio = a > 0.05 ? b / a : 1.0;  // below 0.05 ms/MiB the clock decides
            worst = std::max(worst, ratio);
            std::printf("%-24s %-30s %12.3f %12.3f %7.2f\n", in.name, rule.name, a, b, ratio);
        }
    }
    std::printf("(answers seen: %zu)\n", g_sink);
    std::printf("worst ratio of time per MiB, 4 MiB against 1 MiB: %.2f (linear is about 1)\n", worst);
    return 0;
}
