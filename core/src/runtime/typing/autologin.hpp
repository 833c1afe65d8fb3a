// Sign-in on Telnet and serial consoles: the login watcher types the saved
// username and password when the device asks and recognises a rejected
// login; the console sign-in answers a console server's own prompts (and a
// busy console line) before the device's. `Autologin` drives both from
// "output arrived" and "time now" calls and hands back what to send, the
// notices and the next deadline; the session run loop does the writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::runtime {

// The output the sign-in rules look at: the last 1200 bytes.
inline constexpr std::size_t kSignInWindowBytes = 1200;
// The pause between a prompt and the credential that answers it.
inline constexpr std::chrono::milliseconds kCredentialDelay{400};
// How long a failure text may stand with no prompt before the watcher gives up.
inline constexpr std::chrono::seconds kLoginFailureWait{5};

// Watcher states; 4 is never entered by the watcher itself.
enum class LoginState : std::uint8_t {
    UsernameDue = 0,
    PasswordDue = 1,
    Waiting = 2,
    UsernameSent = 3,
    PasswordSent = 5,
    Finished = 6,
};

struct LoginWatch {
    // Output position (bytes received so far) when the password was typed.
    std::optional<std::uint64_t> password_mark;
    std::string username;
    std::string password;
    std::string line_ending;
    LoginState state = LoginState::Waiting;
    bool stopped = false;
    bool username_sent = false;
    bool password_sent = false;
    bool initial_failure_checked = false;
    bool initial_failure = false;
    bool password_without_username = false;

    LoginWatch() = default;
    LoginWatch(const LoginWatch&) = default;
    LoginWatch& operator=(const LoginWatch&) = default;
    ~LoginWatch();
};

LoginWatch new_login_watch(std::string username, std::string password, std::string line_ending);

struct LoginAction {
    enum class Kind : std::uint8_t { None, SendNow, SendAfterDelay, Rejected };
    Kind kind = Kind::None;
    std::string bytes;    // SendNow
    std::string message;  // Rejected
};

// `output` is the kept window; `output_end` the count of bytes received up
// to its end, so the password mark keeps its meaning as the window slides.
LoginAction observe_login_output(LoginWatch& w, std::string_view output, std::uint64_t output_end);
// Called when the 400 ms delay has passed; `output_end` becomes the
// password mark when the password is typed.
std::optional<std::string> send_due_credential(LoginWatch& w, std::uint64_t output_end);
bool login_failure_pending(const LoginWatch& w, std::string_view output);
bool has_credential_for_state(const LoginWatch& w);
std::string credential_with_line_ending(std::string_view text, std::string_view line_ending);

struct ConsoleSignIn {
    std::string console_user;
    std::string console_password;
    std::string device_user;
    std::string device_password;
    std::string line_ending;
    bool enter_sent = false;
    bool busy_handled = false;
    // 0 console user due, 1 console password due, 2 the Enter due,
    // 3 device user due, 4 device password due, 5 done.
    std::uint8_t state = 0;

    ConsoleSignIn() = default;
    ConsoleSignIn(const ConsoleSignIn&) = default;
    ConsoleSignIn& operator=(const ConsoleSignIn&) = default;
    ~ConsoleSignIn();
};

struct ConsoleAction {
    enum class Kind : std::uint8_t { Send, Notice };
    Kind kind = Kind::Send;
    std::string text;
    // What is sent, for traces and logs, which never show a secret.
    std::string_view what;
    bool secret = false;
};

std::vector<ConsoleAction> console_sign_in_step(ConsoleSignIn& c, std::string_view chunk);

// What a session keeps of its console sign-in for the next connection
// attempt: the four credentials and the two flags.
struct KeptSignIn {
    std::string console_user;
    std::string console_password;
    std::string device_user;
    std::string device_password;
    bool enter_sent = false;
    bool busy_handled = false;

    KeptSignIn() = default;
    KeptSignIn(const KeptSignIn&) = default;
    KeptSignIn& operator=(const KeptSignIn&) = default;
    ~KeptSignIn();
};

struct KeptSignInSlot {
    mutable std::mutex mutex;
    std::optional<KeptSignIn> value;
};

// A copy of the kept record, or one of empty texts when the session has none.
KeptSignIn kept_sign_in_copy(const KeptSignInSlot& slot);

// The state the elevation prompt detector updates while it waits for a sudo
// password question.
struct SudoPromptWatch {
    std::string password;
    bool password_typed = false;
    bool prompted = false;
    bool caller_flag = false;
    std::uint64_t wait_seconds = 0;  // 0 and 0: no limit
    std::uint32_t wait_nanos = 0;

    SudoPromptWatch() = default;
    SudoPromptWatch(const SudoPromptWatch&) = default;
    SudoPromptWatch& operator=(const SudoPromptWatch&) = default;
    ~SudoPromptWatch();
};

SudoPromptWatch new_sudo_prompt_watch(std::string_view password, bool caller_flag, std::chrono::nanoseconds wait);

// The profile's texts for one session's sign-in.
struct AutologinCredentials {
    std::string username;
    std::string password;
    std::string console_user;
    std::string console_password;
    std::string line_ending;
};

struct AutologinSend {
    std::string bytes;
    std::string_view what;  // "username", "password", "console user", ...
    bool secret = false;
};

struct AutologinStep {
    std::vector<AutologinSend> sends;  // in order
    std::vector<std::string> notices;
    std::optional<std::string> rejected;
    std::optional<std::chrono::steady_clock::time_point> next;
};

// A trace line for one send that never holds a secret.
std::string describe_send(const AutologinSend& s);

class Autologin {
public:
    using Clock = std::chrono::steady_clock;
    explicit Autologin(const AutologinCredentials& c);

    AutologinStep on_output(std::string_view chunk, Clock::time_point now);
    AutologinStep tick(Clock::time_point now);
    // A person typed into the session: the watcher sends nothing more.
    void stop();
    bool finished() const;
    const LoginWatch& watch() const { return watch_; }
    const ConsoleSignIn& console() const { return console_; }

private:
    bool console_active() const { return !console_.console_user.empty() && console_.state != 5; }
    void finish_step(AutologinStep& step) const;

    LoginWatch watch_;
    ConsoleSignIn console_;
    std::string window_;
    std::uint64_t total_ = 0;
    std::optional<Clock::time_point> due_;
    LoginState due_state_ = LoginState::Waiting;
    std::optional<Clock::time_point> failure_deadline_;
};

}  // namespace qv::runtime
