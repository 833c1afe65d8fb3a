// The command runner: worker stacks, status hand-off and shutdown.
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <asio/post.hpp>
#include <gtest/gtest.h>
#include <pthread.h>

#include "cli/command_runtime.hpp"

namespace qv::cli {
namespace {

std::size_t this_thread_stack() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

asio::awaitable<int> stack_report(std::thread::id caller, std::size_t* stack, bool* other_thread) {
    *stack = this_thread_stack();
    *other_thread = std::this_thread::get_id() != caller;
    co_return 42;
}

asio::awaitable<int> failing() {
    throw std::runtime_error("task failed");
    co_return 0;
}

TEST(CommandRuntime, TaskRunsOnA16MiBWorkerAndHandsBackItsStatus) {
    auto rt = CommandRuntime::build(3);
    ASSERT_TRUE(rt.ok());
    EXPECT_EQ((*rt)->worker_count(), 3u);
    std::size_t stack = 0;
    bool other = false;
    EXPECT_EQ((*rt)->block_on(stack_report(std::this_thread::get_id(), &stack, &other)), 42);
    EXPECT_TRUE(other);
    EXPECT_GE(stack, CommandRuntime::kWorkerStack);
    EXPECT_THROW((*rt)->block_on(failing()), std::runtime_error);
    // The runner still serves after a failed task.
    EXPECT_EQ((*rt)->block_on(stack_report(std::this_thread::get_id(), &stack, &other)), 42);
}

TEST(CommandRuntime, ShutdownDoesNotWaitForBusyBackgroundWork) {
    auto rt = CommandRuntime::build(2);
    ASSERT_TRUE(rt.ok());
    auto release = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = release->get_future().share();
    asio::post((*rt)->context(), [gate, started] {
        started->set_value();
        gate.wait();  // background work that outlives the command
    });
    started->get_future().wait();
    (*rt)->shutdown_background();  // returns although one worker is still busy
    EXPECT_EQ((*rt)->worker_count(), 0u);
    release->set_value();
}

}  // namespace
}  // namespace qv::cli
