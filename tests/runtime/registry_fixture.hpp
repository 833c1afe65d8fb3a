// A runtime over temporary configuration and logs folders, with the events
// it raises collected for the test.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/session_runtime.hpp"

namespace qv::runtime::testing {

class EventLog {
public:
    void add(RegistryEvent e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        }
        cv_.notify_all();
    }
    std::vector<RegistryEvent> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    template <class E>
    std::vector<E> of() {
        std::vector<E> out;
        std::lock_guard lock(mutex_);
        for (auto& e : events_)
            if (auto* p = std::get_if<E>(&e)) out.push_back(*p);
        return out;
    }
    // Waits (real time, bounded) for the first event of type E.
    template <class E>
    std::optional<E> wait_for() {
        std::unique_lock lock(mutex_);
        std::optional<E> found;
        cv_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (auto& e : events_)
                if (auto* p = std::get_if<E>(&e)) return found.emplace(*p), true;
            return false;
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<RegistryEvent> events_;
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
            o.events = [log = events_](RegistryEvent e) { log->add(std::move(e)); };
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
