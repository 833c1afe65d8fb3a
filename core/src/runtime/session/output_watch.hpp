// OutputWatch: lets a reader that polls session output sleep until output
// arrives instead of polling on a short clock. The session tasks ring it
// after every append; a reader arms its watcher, reads, and sleeps until the
// wake comes (or its own timer runs out).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv::runtime {

class OutputWatch {
    struct Entry;

public:
    // One reader's registration; unregisters when dropped. The watch must
    // outlive it.
    class Watcher {
    public:
        Watcher(OutputWatch& watch, std::shared_ptr<Entry> entry) : watch_(&watch), entry_(std::move(entry)) {}
        Watcher(const Watcher&) = delete;
        Watcher& operator=(const Watcher&) = delete;
        ~Watcher();

        // The next append anywhere calls the wake once; arm again after each
        // wake. Arm before reading, so output that lands after the read
        // always wakes.
        void arm();

    private:
        OutputWatch* watch_;
        std::shared_ptr<Entry> entry_;
    };

    OutputWatch() = default;
    OutputWatch(const OutputWatch&) = delete;
    OutputWatch& operator=(const OutputWatch&) = delete;

    // `wake` runs on the appending thread with the watch's lock held: it
    // must only hand the news on (post to the reader's executor), never
    // call back into the watch.
    std::unique_ptr<Watcher> watch(std::function<void()> wake);

    // After each append. With no watcher armed it is one atomic load.
    void notify();

private:
    struct Entry {
        std::function<void()> wake;
        std::atomic<bool> armed{false};
    };

    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::atomic<int> armed_{0};
};

}  // namespace qv::runtime
