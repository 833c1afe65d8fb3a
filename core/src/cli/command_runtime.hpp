// The command runner: a fresh multi-threaded Asio runtime for the commands
// that open sessions, with 16 MiB worker stacks.
#pragma once

#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "base/result.hpp"

namespace qv::cli {

class CommandRuntime {
public:
    // Worker stack in bytes.
    static constexpr std::size_t kWorkerStack = 16777216;

    // Starts `threads` workers (0: one per processor).
    static Result<std::unique_ptr<CommandRuntime>> build(std::size_t threads = 0);
    ~CommandRuntime();
    CommandRuntime(const CommandRuntime&) = delete;
    CommandRuntime& operator=(const CommandRuntime&) = delete;

    asio::io_context& context();
    std::size_t worker_count() const;

    // Runs the task on the workers and waits for its status. An exception
    // that escapes the task is thrown again here, on the caller's thread.
    int block_on(asio::awaitable<int> task);

    // Stops the workers without waiting for leftover background work: each
    // worker gets a short grace to leave, a busy one is left to finish on its
    // own (it keeps the runtime's state alive until then).
    void shutdown_background();

    struct State;  // defined with the workers

private:
    explicit CommandRuntime(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace qv::cli
