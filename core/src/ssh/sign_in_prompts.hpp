// Pending sign-in prompts: the questions a connection asks in the window and
// waits on, answered once by id. The connection registers a prompt and waits
// on its end; whoever reaches the person (the session registry, the API)
// answers it. It lives here, below the runtime, so that the sign-in sequence
// can ask without knowing who holds the table.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/keyed_map.hpp"
#include "base/one_shot.hpp"
#include "base/result.hpp"

namespace qv::ssh {

namespace texts {
inline constexpr std::string_view kSignInPromptClosed = "That sign-in prompt has already closed.";
inline constexpr std::string_view kConnectionStoppedWaiting = "The connection stopped waiting.";
}  // namespace texts

using SignInAnswers = std::vector<std::string>;

// Held through a handle of its own so that connection tasks can register and
// drop prompts without the runtime.
class SignInPrompts {
public:
    // A fresh prompt id and the end the connection waits on.
    std::pair<std::string, OneShotReceiver<SignInAnswers>> register_prompt();
    void remove(std::string_view id);
    Status answer(std::string_view id, SignInAnswers answers);
    std::size_t pending() const;
    // The prompt is still waiting for its answer.
    bool is_open(std::string_view id) const;

private:
    mutable std::mutex mutex_;
    IdMap<OneShotSender<SignInAnswers>> map_;
};

}  // namespace qv::ssh