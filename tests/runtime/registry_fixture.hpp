// A runtime over temporary configuration and logs folders, with the events
// it raises collected for the test.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/session/session_runtime.hpp"

namespace qv::runtime::testing {

// The receiving end of the runtime's event channel, kept by the test.
class EventLog {
public:
    EventLog() {
        auto [tx, rx] = make_event_channel();
        sender_ = std::move(tx);
        receiver_ = std::move(rx);
    }
    const EventSender& sender() const { return sender_; }

    // Every event of type E received so far.
    template <class E>
    std::vector<E> of() {
        drain();
        std::vector<E> out;
        for (auto& e : seen_)
            if (auto* p = std::get_if<E>(&e)) out.push_back(*p);
        return out;
    }
    // Waits (real time, bounded) for the first event of type E.
    template <class E>
    std::optional<E> wait_for() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (auto found = of<E>(); !found.empty()) return found.front();
            auto e = receiver_.recv_until(deadline);
            if (!e) return std::nullopt;
            seen_.push_back(std::move(*e));
        }
    }

private:
    void drain() {
        while (auto e = receiver_.try_recv()) seen_.push_back(std::move(*e));
    }
    EventSender sender_;
    EventReceiver receiver_;
    std::vector<RuntimeEvent> seen_;
};

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("qv-registry-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(config_dir());
        ::unsetenv("QUIVENLY_LOG_DIR");
    }
    void TearDown() override {
        rt_.reset();
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path config_dir() const { return root_ / "config"; }
    std::filesystem::path log_dir() const { return root_ / "logs"; }

    SessionRuntime& rt(const WaitClock* clock = nullptr) {
        if (!rt_) {
            RuntimeOptions o;
            o.config_dir = config_dir();
            o.log_dir = log_dir();
            o.events = events_->sender();
            o.clock = clock;
            rt_ = SessionRuntime::runtime_new(std::move(o));
        }
        return *rt_;
    }
    std::shared_ptr<SessionRuntime> shared_rt() {
        rt();
        return rt_;
    }

    std::string program_log() const {
        std::ifstream in(log_dir() / "quivenly.log", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void write_settings(const std::string& json) const {
        std::ofstream(config_dir() / "settings.json", std::ios::binary) << json;
    }

    std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
    std::filesystem::path root_;
    std::shared_ptr<SessionRuntime> rt_;
};

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
inline std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

}  // namespace qv::runtime::testing
