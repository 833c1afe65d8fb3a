// The questions put to the person (sign-in answers, host keys, agent
// writes) that still wait for an answer, kept as the events that asked
// them: a page that loads again, after a reload or a crash of its process,
// shows them again instead of leaving a connection waiting on a dialog
// nobody can see.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "records/runtime_event.hpp"

namespace qv::app {

class OpenQuestions {
public:
    enum class Kind { SignIn, AgentWrite };
    // Whether the question under `id` still waits; asked as the questions
    // are shown again, so an answered one is dropped then.
    using StillOpen = std::function<bool(Kind, std::string_view id)>;

    // Keeps a question event as it went out (`window` empty: to every
    // window) and drops one an "agentWriteClosed" ends; other events pass.
    void note(const RuntimeEvent& event, std::string_view window, const std::string& payload_json);
    // The payloads of the questions shown in `window` that are still open,
    // oldest first.
    std::vector<std::string> for_window(std::string_view window, const StillOpen& still_open);

    // More than this many open at once: the oldest is forgotten (the
    // runtime itself bounds the questions far below this).
    static constexpr std::size_t kMaxKept = 64;

private:
    struct Entry {
        Kind kind;
        std::string id;
        std::string window;
        std::string payload;
    };
    std::mutex mutex_;
    std::deque<Entry> entries_;
};

}  // namespace qv::app
