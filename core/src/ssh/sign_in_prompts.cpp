// The table of pending sign-in prompts.
#include "ssh/sign_in_prompts.hpp"

#include <optional>

#include "base/uuid.hpp"

namespace qv::runtime {

namespace {

// Takes the sender out of the table under its lock; the send happens after.
std::optional<OneShotSender<SignInAnswers>> take(std::mutex& mutex, IdMap<OneShotSender<SignInAnswers>>& map,
                                                 std::string_view id) {
    std::optional<OneShotSender<SignInAnswers>> sender;
    std::lock_guard lock(mutex);
    if (auto it = map.find(id); it != map.end()) {
        sender.emplace(std::move(it->second));
        map.erase(it);
    }
    return sender;
}

}  // namespace

std::pair<std::string, OneShotReceiver<SignInAnswers>> SignInPrompts::register_prompt() {
    auto [sender, receiver] = one_shot<SignInAnswers>();
    std::string id;
    {
        std::lock_guard lock(mutex_);
        do id = new_uuid_v4();
        while (map_.contains(id));
        map_.emplace(id, std::move(sender));
    }
    return {std::move(id), std::move(receiver)};
}

void SignInPrompts::remove(std::string_view id) { (void)take(mutex_, map_, id); }

Status SignInPrompts::answer(std::string_view id, SignInAnswers answers) {
    auto sender = take(mutex_, map_, id);
    if (!sender) return make_error(std::string(texts::kSignInPromptClosed));
    if (!sender->send(std::move(answers))) return make_error(std::string(texts::kConnectionStoppedWaiting));
    return {};
}

std::size_t SignInPrompts::pending() const {
    std::lock_guard lock(mutex_);
    return map_.size();
}

}  // namespace qv::runtime
