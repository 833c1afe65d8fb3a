// Wakes for readers of session output.
#include "runtime/session/output_watch.hpp"

#include <algorithm>

namespace qv::runtime {

OutputWatch::Watcher::~Watcher() {
    std::lock_guard lock(watch_->mutex_);
    if (entry_->armed.exchange(false)) watch_->armed_.fetch_sub(1);
    auto& v = watch_->entries_;
    v.erase(std::remove(v.begin(), v.end(), entry_), v.end());
}

void OutputWatch::Watcher::arm() {
    // The count goes up before the reader reads (both sequentially
    // consistent), so an append the read missed sees it and wakes.
    if (!entry_->armed.exchange(true)) watch_->armed_.fetch_add(1);
}

std::unique_ptr<OutputWatch::Watcher> OutputWatch::watch(std::function<void()> wake) {
    auto entry = std::make_shared<Entry>();
    entry->wake = std::move(wake);
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    return std::make_unique<Watcher>(*this, std::move(entry));
}

void OutputWatch::notify() {
    if (armed_.load() == 0) return;
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (!e->armed.exchange(false)) continue;
        armed_.fetch_sub(1);
        e->wake();
    }
}

}  // namespace qv::runtime
