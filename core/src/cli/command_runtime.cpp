// Command runner threads. std::thread cannot choose its stack size, so the
// workers are started with pthread attributes.
#include "cli/command_runtime.hpp"

#include <chrono>
#include <ctime>
#include <future>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>
#include <pthread.h>

#include "cli/messages.hpp"

namespace qv::cli {

namespace {

// How long shutdown waits for each worker to leave, at most, in ms.
constexpr long kShutdownGraceMs = 200;

}  // namespace

struct CommandRuntime::State {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::vector<pthread_t> threads;
};

namespace {

struct WorkerStart {
    std::shared_ptr<CommandRuntime::State> state;
    std::size_t index;
};

void* worker_main(void* arg) {
    std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(arg));
    std::shared_ptr<CommandRuntime::State> state = std::move(start->state);
    pthread_setname_np(pthread_self(), fmt::format("qv-cmd-{}", start->index).c_str());
    // An exception that leaves a handler is an internal failure: it reaches
    // the terminate handler and so the crash report.
    state->io.run();
    return nullptr;
}

}  // namespace

CommandRuntime::CommandRuntime(std::shared_ptr<State> state) : state_(std::move(state)) {}

CommandRuntime::~CommandRuntime() { shutdown_background(); }

Result<std::unique_ptr<CommandRuntime>> CommandRuntime::build(std::size_t threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    auto state = std::make_shared<State>();
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return make_error(std::string(msg::kRunnerFailed));
    bool ok = pthread_attr_setstacksize(&attr, kWorkerStack) == 0;
    for (std::size_t i = 0; ok && i < threads; ++i) {
        auto* start = new WorkerStart{state, i};
        pthread_t t;
        const int rc = pthread_create(&t, &attr, worker_main, start);
        if (rc != 0) {
            delete start;
            ok = false;
            break;
        }
        state->threads.push_back(t);
    }
    pthread_attr_destroy(&attr);
    std::unique_ptr<CommandRuntime> rt(new CommandRuntime(state));
    if (!ok) return make_error(std::string(msg::kRunnerFailed));
    return rt;
}

asio::io_context& CommandRuntime::context() { return state_->io; }

std::size_t CommandRuntime::worker_count() const { return state_ ? state_->threads.size() : 0; }

int CommandRuntime::block_on(asio::awaitable<int> task) {
    std::future<int> done = asio::co_spawn(state_->io, std::move(task), asio::use_future);
    return done.get();
}

void CommandRuntime::shutdown_background() {
    if (!state_) return;
    state_->work.reset();
    state_->io.stop();
    for (pthread_t t : state_->threads) {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += kShutdownGraceMs * 1000000L;
        deadline.tv_sec += deadline.tv_nsec / 1000000000L;
        deadline.tv_nsec %= 1000000000L;
        if (pthread_timedjoin_np(t, nullptr, &deadline) != 0) pthread_detach(t);
    }
    state_->threads.clear();
    state_.reset();
}

}  // namespace qv::cli
