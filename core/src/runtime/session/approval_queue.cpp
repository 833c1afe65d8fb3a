// The console's write questions, asked one at a time by one thread.
#include "runtime/session/approval_queue.hpp"

#include <pthread.h>

#include <deque>
#include <mutex>
#include <thread>

namespace qv::runtime {

struct ConsoleQuestionQueue::State {
    struct Question {
        std::string session_id, host, command;
        std::chrono::nanoseconds wait;
        std::promise<platform::ConsoleAnswer> answer;
    };

    Ask ask;
    std::mutex mutex;
    std::deque<Question> waiting;
    std::size_t in_line = 0;  // waiting plus the one being asked
    bool asker_running = false;
    bool stopped = false;

    // The asker: leaves when the line is empty, so an idle runtime holds no
    // thread; the next question starts it again.
    static void run(std::shared_ptr<State> self) {
        pthread_setname_np(pthread_self(), "qv-approvals");
        std::unique_lock lock(self->mutex);
        while (!self->waiting.empty()) {
            Question q = std::move(self->waiting.front());
            self->waiting.pop_front();
            const bool stopped = self->stopped;
            lock.unlock();
            platform::ConsoleAnswer a = platform::ConsoleAnswer::NoTerminal;
            if (!stopped) {
                try {
                    a = self->ask(q.session_id, q.host, q.command, q.wait);
                } catch (...) {
                    a = platform::ConsoleAnswer::NoTerminal;  // a question that could not run found no terminal
                }
            }
            q.answer.set_value(a);
            lock.lock();
            --self->in_line;
        }
        self->asker_running = false;
    }
};

ConsoleQuestionQueue::ConsoleQuestionQueue(Ask ask) : state_(std::make_shared<State>()) {
    state_->ask = std::move(ask);
}

ConsoleQuestionQueue::~ConsoleQuestionQueue() {
    // A question on the terminal runs to its end on the asker's own thread;
    // the ones still waiting are answered "no terminal" without being shown.
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
}

std::optional<std::future<platform::ConsoleAnswer>> ConsoleQuestionQueue::submit(std::string session_id, std::string host,
                                                                       std::string command,
                                                                       std::chrono::nanoseconds wait) {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped || state_->in_line >= kCapacity) return std::nullopt;
    State::Question q{std::move(session_id), std::move(host), std::move(command), wait, {}};
    auto answer = q.answer.get_future();
    state_->waiting.push_back(std::move(q));
    ++state_->in_line;
    if (!state_->asker_running) {
        try {
            // Detached: it holds the queue's state, asks one question at a
            // time and leaves once the line is empty or the queue stopped.
            std::thread(State::run, state_).detach();
        } catch (...) {
            state_->waiting.pop_back();
            --state_->in_line;
            return std::nullopt;
        }
        state_->asker_running = true;
    }
    return answer;
}

}  // namespace qv::runtime
