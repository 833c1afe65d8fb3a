// What a live session types by itself: the autologin answers to sign-in
// prompts on Telnet and serial lines. Owned by the session's run loop, which
// feeds it every output chunk and the time, and writes what each step hands
// back.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connect_request.hpp"
#include "runtime/typing/autologin.hpp"

namespace qv::runtime {

// The sign-in texts a profile gives, or none when nothing would be typed:
// only Telnet and serial sessions sign in through the terminal stream, and
// only a username, a password or a console user turns it on.
std::optional<AutologinCredentials> autologin_credentials(const ConnectRequest& profile);

struct TypedWrite {
    std::string bytes;
    // Autologin writes carry their own trace line (which never holds a
    // secret); empty: trace the bytes as typed input.
    std::string trace;
    // The secret just typed, for the output road to scrub from any echo.
    std::string secret;

    TypedWrite() = default;
    TypedWrite(const TypedWrite&) = default;
    TypedWrite(TypedWrite&&) = default;
    TypedWrite& operator=(const TypedWrite&) = default;
    TypedWrite& operator=(TypedWrite&&) = default;
    ~TypedWrite();
};

struct TypingStep {
    std::vector<TypedWrite> writes;  // in order
    // For the person: "notice" events and lines in the session log.
    std::vector<std::string> notices;
};

class AutoTyping {
public:
    using Clock = std::chrono::steady_clock;

    // Builds the autologin for a new connection (a reconnect calls it again).
    void start_autologin(const ConnectRequest& profile);

    TypingStep on_output(std::string_view chunk, Clock::time_point now);
    // Called when next() has come.
    TypingStep tick(Clock::time_point now);
    // A person typed into the session: a sign-in still under way is theirs
    // now, and nothing more is typed for it.
    void person_typed(std::string_view bytes);

    std::optional<Clock::time_point> next() const;
    bool autologin_active() const { return autologin_ && !autologin_->finished(); }

private:
    void take_autologin(AutologinStep step, TypingStep& out);

    std::optional<Autologin> autologin_;
    std::optional<Clock::time_point> autologin_at_;
};

}  // namespace qv::runtime
