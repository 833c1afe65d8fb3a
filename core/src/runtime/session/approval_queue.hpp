// The one line of write questions asked on the console: questions wait in
// a bounded queue and one thread asks them in turn, each with its whole wait
// counted from the moment it is shown.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/console_approval.hpp"

namespace qv::runtime {

class ConsoleQuestionQueue {
public:
    // Questions shown or waiting at most; one more is refused at once.
    static constexpr std::size_t kCapacity = 64;

    using Ask = std::function<platform::ConsoleAnswer(const std::string& session_id, const std::string& host,
                                            const std::string& command, std::chrono::nanoseconds wait)>;

    explicit ConsoleQuestionQueue(Ask ask);
    ~ConsoleQuestionQueue();
    ConsoleQuestionQueue(const ConsoleQuestionQueue&) = delete;
    ConsoleQuestionQueue& operator=(const ConsoleQuestionQueue&) = delete;

    // The answer to come, or none when kCapacity questions are already in line.
    std::optional<std::future<platform::ConsoleAnswer>> submit(std::string session_id, std::string host, std::string command,
                                                     std::chrono::nanoseconds wait);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace qv::runtime
