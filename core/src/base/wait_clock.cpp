// The machine's monotonic clock and the manual test clock.
#include "base/wait_clock.hpp"

#include <algorithm>
#include <thread>

namespace qv {

namespace {

class SteadyWaitClock final : public WaitClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    time_point deadline) const override {
        cv.wait_until(lock, deadline);
    }
    void sleep_until(time_point deadline) const override { std::this_thread::sleep_until(deadline); }
    std::chrono::milliseconds poll_wait(time_point deadline) const override {
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - now()), std::chrono::milliseconds(0));
    }
};

constexpr auto kManualSlice = std::chrono::milliseconds(1);  // real time between re-checks

}  // namespace

const WaitClock& steady_wait_clock() {
    static const SteadyWaitClock clock;
    return clock;
}

void ManualClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             time_point deadline) const {
    if (now() >= deadline) return;
    cv.wait_for(lock, kManualSlice);
}

void ManualClock::sleep_until(time_point deadline) const {
    while (now() < deadline) std::this_thread::sleep_for(kManualSlice);
}

std::chrono::milliseconds ManualClock::poll_wait(time_point deadline) const {
    return now() >= deadline ? std::chrono::milliseconds(0) : kManualSlice;
}

}  // namespace qv