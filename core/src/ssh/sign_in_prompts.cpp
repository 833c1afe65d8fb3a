// The table of pending sign-in prompts.
#include "ssh/sign_in_prompts.hpp"

namespace qv::ssh {

std::pair<std::string, OneShotReceiver<SignInAnswers>> SignInPrompts::register_prompt() {
    auto [sender, receiver] = one_shot<SignInAnswers>();
    return {insert_with_fresh_id(mutex_, map_, std::move(sender)), std::move(receiver)};
}

void SignInPrompts::remove(std::string_view id) { (void)take_under_lock(mutex_, map_, id); }

Status SignInPrompts::answer(std::string_view id, SignInAnswers answers) {
    auto sender = take_under_lock(mutex_, map_, id);
    if (!sender) return make_error(std::string(texts::kSignInPromptClosed));
    if (!sender->send(std::move(answers))) return make_error(std::string(texts::kConnectionStoppedWaiting));
    return {};
}

std::size_t SignInPrompts::pending() const {
    std::lock_guard lock(mutex_);
    return map_.size();
}

bool SignInPrompts::is_open(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return map_.find(id) != map_.end();
}

}  // namespace qv::ssh