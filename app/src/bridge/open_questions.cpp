#include "bridge/open_questions.hpp"

#include <algorithm>

namespace qv::app {

void OpenQuestions::note(const RuntimeEvent& event, std::string_view window, const std::string& payload_json) {
    Entry entry;
    if (const auto* a = std::get_if<events::AuthPrompt>(&event)) {
        entry = {Kind::SignIn, a->id, std::string(window), payload_json};
    } else if (const auto* h = std::get_if<events::HostKeyPrompt>(&event)) {
        entry = {Kind::SignIn, h->id, std::string(window), payload_json};
    } else if (const auto* w = std::get_if<events::AgentWritePrompt>(&event)) {
        entry = {Kind::AgentWrite, w->id, std::string(window), payload_json};
    } else if (const auto* c = std::get_if<events::AgentWriteClosed>(&event)) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& e) { return e.kind == Kind::AgentWrite && e.id == c->id; });
        return;
    } else {
        return;
    }
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxKept) entries_.pop_front();
    entries_.push_back(std::move(entry));
}

std::vector<std::string> OpenQuestions::for_window(std::string_view window, const StillOpen& still_open) {
    std::vector<Entry> kept;
    {
        std::lock_guard lock(mutex_);
        kept.assign(entries_.begin(), entries_.end());
    }
    // Asked with the lock released: the check takes the runtime's own locks.
    std::vector<std::string> out;
    std::vector<std::string> closed;
    for (auto& e : kept) {
        if (!still_open(e.kind, e.id)) {
            closed.push_back(std::move(e.id));
            continue;
        }
        if (e.window.empty() || e.window == window) out.push_back(std::move(e.payload));
    }
    if (!closed.empty()) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& e) {
            return std::find(closed.begin(), closed.end(), e.id) != closed.end();
        });
    }
    return out;
}

}  // namespace qv::app
