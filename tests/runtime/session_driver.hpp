// A small driver for live-session tests: opens sessions through the real
// open step on a runtime over temporary folders, types, reads by cursor and
// waits for what the device printed or for the session to go.
#pragma once

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/one_shot.hpp"
#include "base/wait_clock.hpp"
#include "runtime/registry_fixture.hpp"
#include "runtime/session/session_open.hpp"

namespace qv::runtime::testing {

class SessionDriverTest : public RegistryTest {
protected:
    void TearDown() override {
        // No session may outlive its test: close what is left and wait.
        if (rt_) {
            for (const auto& s : rt_->list_live_sessions()) (void)rt_->close_session(s.id);
            wait_until([&] { return rt_->list_live_sessions().empty(); }, std::chrono::seconds(10));
        }
        RegistryTest::TearDown();
    }

    ConnectRequest telnet_profile(int port) const {
        ConnectRequest r;
        r.protocol = Protocol::Telnet;
        r.host = "127.0.0.1";
        r.port = static_cast<std::uint16_t>(port);
        r.logEnabled = false;
        return r;
    }
    ConnectRequest serial_profile(const std::string& path) const {
        ConnectRequest r;
        r.protocol = Protocol::Serial;
        r.serialPort = path;
        r.baud = 115200;
        r.logEnabled = false;
        return r;
    }

    OpenOutcome open(ConnectRequest r, OpenOptions options = {}) {
        options.loop.trace = [this](std::string_view line) {
            std::lock_guard lock(trace_mutex_);
            trace_.emplace_back(line);
        };
        return open_session(shared_rt(), std::move(r), options);
    }
    // The id of a successful open, or a test failure.
    std::string open_ok(ConnectRequest r, OpenOptions options = {}) {
        auto outcome = open(std::move(r), std::move(options));
        if (auto* f = std::get_if<ConnectFailure>(&outcome)) {
            ADD_FAILURE() << "open failed: " << f->message;
            return {};
        }
        return std::get<SessionInfo>(outcome).id;
    }

    // Options that put a session's run loop on this test's manual clock:
    // its timers then fire only when the test advances it.
    OpenOptions on_manual_clock(OpenOptions options = {}) {
        options.loop.clock = &manual_clock_;
        return options;
    }
    // Returns once the loop of session `id` has taken two commands one after
    // the other. A loop takes its commands before it fires its deadlines, so
    // whatever fell due on the manual clock before the call has been done
    // (written to the connection, sent as an event) by then.
    void loop_caught_up(const std::string& id) {
        for (int i = 0; i < 2; ++i) {
            // A break too short to send: refused at once, the line untouched.
            auto [tx, rx] = one_shot<Result<std::string>>();
            ASSERT_TRUE(rt().send_session_command(id, cmd::Break{0, std::move(tx)}).ok());
            Result<std::string> got = std::string();
            ASSERT_EQ(rx.recv_until(got, steady_wait_clock(), steady_wait_clock().now() + std::chrono::seconds(10)),
                      RecvStatus::Ready);
        }
    }

    // Moves the manual clock on by `step` at a time until `pred` holds (or
    // real time runs out).
    template <class Pred>
    bool advance_until(Pred pred, std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
        return wait_until([&] {
            if (pred()) return true;
            manual_clock_.advance(step);
            return false;
        });
    }

    void type(const std::string& id, std::string_view text) {
        ASSERT_TRUE(rt().send_session_input(id, bytes_of(text)).ok());
    }

    // Reads from the session's cursor until `needle` shows up (or time runs
    // out); returns everything read so far.
    std::string wait_output(const std::string& id, std::string_view needle,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto r = rt().read_session_output(id, cursor_[id]);
            if (r) {
                cursor_[id] = r->cursor;
                seen_[id] += text_of(r->bytes);
            }
            if (seen_[id].find(needle) != std::string::npos) return seen_[id];
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "no \"" << needle << "\" in: " << seen_[id].substr(seen_[id].size() > 400 ? seen_[id].size() - 400 : 0);
                return seen_[id];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    template <class Pred>
    static bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    bool is_live(const std::string& id) {
        for (const auto& s : rt().list_live_sessions())
            if (s.id == id) return true;
        return false;
    }

    std::vector<std::string> trace_lines() {
        std::lock_guard lock(trace_mutex_);
        return trace_;
    }

    static std::string read_file(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Journal records of one event kind from a device simulator's journal.
    static std::vector<json::Value> journal(const std::string& path, const std::string& kind) {
        std::vector<json::Value> out;
        std::ifstream f(path);
        std::string line;
        while (std::getline(f, line)) {
            auto v = json::parse(line);
            if (v && v->is_object() && v->value("event", "") == kind) out.push_back(*v);
        }
        return out;
    }

    ManualClock manual_clock_;  // outlives every session: TearDown closes them first
    std::map<std::string, std::uint64_t> cursor_;
    std::map<std::string, std::string> seen_;
    std::mutex trace_mutex_;
    std::vector<std::string> trace_;
};

inline double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace qv::runtime::testing
