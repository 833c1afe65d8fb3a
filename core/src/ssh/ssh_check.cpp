// Check commands on a second channel and the exit codes of signals.
#include "ssh/ssh_check.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "base/json.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_errors.hpp"
#include "ssh/ssh_forward.hpp"

namespace qv::ssh {

namespace check_texts {
std::string open_failed(std::string_view why) { return fmt::format("Could not open a check channel: {}", why); }
std::string rejected(std::string_view command, std::string_view why) {
    return fmt::format("The device rejected \u201c{}\u201d: {}", command, why);
}
}  // namespace check_texts

namespace {

using Clock = std::chrono::steady_clock;

std::string library_text(ssh_session s) {
    const char* e = ssh_get_error(s);
    std::string text = e != nullptr && *e != '\0' ? std::string(e) : std::string("the channel failed");
    return reword_library_error(text);
}

// What the channel's callbacks saw; the data callback takes every byte, so
// both streams land here in arrival order.
struct Seen {
    std::string output;
    std::string out;
    std::string err;
    bool eof = false;
    bool closed = false;
    bool exit_known = false;
    std::int32_t code = 0;
};

int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr, void* user) {
    auto* seen = static_cast<Seen*>(user);
    seen->output.append(static_cast<const char*>(data), len);
    (is_stderr ? seen->err : seen->out).append(static_cast<const char*>(data), len);
    return static_cast<int>(len);
}
void on_eof(ssh_session, ssh_channel, void* user) { static_cast<Seen*>(user)->eof = true; }
void on_close(ssh_session, ssh_channel, void* user) { static_cast<Seen*>(user)->closed = true; }
void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
    auto* seen = static_cast<Seen*>(user);
    seen->exit_known = true;
    seen->code = status;
}
void on_exit_signal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* user) {
    auto* seen = static_cast<Seen*>(user);
    seen->exit_known = true;
    seen->code = exit_code_for_signal(signal != nullptr ? signal : "");
}

}  // namespace

std::int32_t exit_code_for_signal(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::int32_t>, 15> kCodes{{
        {"HUP", 129}, {"INT", 130}, {"QUIT", 131}, {"ILL", 132}, {"TRAP", 133},
        {"ABRT", 134}, {"BUS", 135}, {"FPE", 136}, {"KILL", 137}, {"USR1", 138},
        {"SEGV", 139}, {"USR2", 140}, {"PIPE", 141}, {"ALRM", 142}, {"TERM", 143},
    }};
    for (const auto& [n, code] : kCodes)
        if (n == name) return code;
    return 1;
}

Result<CheckResult> run_ssh_session_check(SshConnection& connection, std::string_view command,
                                                   std::chrono::milliseconds limit, const CheckChannel& channel) {
    ssh_session s = connection.library_session();
    if (s == nullptr || !ssh_is_connected(s)) return make_error(check_texts::open_failed(kDeviceClosedWaiting), "check_channel");

    Seen seen;
    ssh_channel_callbacks_struct cb{};
    cb.userdata = &seen;
    cb.channel_data_function = on_data;
    cb.channel_eof_function = on_eof;
    cb.channel_close_function = on_close;
    cb.channel_exit_status_function = on_exit_status;
    cb.channel_exit_signal_function = on_exit_signal;
    ssh_callbacks_init(&cb);

    ssh_channel ch = ssh_channel_new(s);
    if (ch == nullptr) return make_error(check_texts::open_failed(library_text(s)), "check_channel");
    struct Release {
        ssh_session s;
        ssh_channel ch;
        ssh_channel_callbacks_struct* cb;
        ~Release() {
            // No callback may reach `seen` once this frame is gone.
            ssh_remove_channel_callbacks(ch, cb);
            ssh_set_blocking(s, 1);
            ssh_channel_free(ch);
        }
    } release{s, ch, &cb};
    ssh_set_channel_callbacks(ch, &cb);
    if (ssh_channel_open_session(ch) != SSH_OK) return make_error(check_texts::open_failed(library_text(s)), "check_channel");
    if (channel.pty &&
        ssh_channel_request_pty_size(ch, channel.terminal_type.c_str(), channel.cols, channel.rows) != SSH_OK)
        return make_error(check_texts::rejected(command, library_text(s)), "check_channel");
    const std::string cmd(command);
    if (ssh_channel_request_exec(ch, cmd.c_str()) != SSH_OK)
        return make_error(check_texts::rejected(command, library_text(s)), "check_channel");
    // A command that reads its standard input gets end of file at once
    // rather than waiting for bytes nobody sends.
    (void)ssh_channel_send_eof(ch);

    const auto deadline = Clock::now() + limit;
    // Non-blocking from here: each call below handles what has arrived and
    // returns, and poll() waits for more within the time left.
    ssh_set_blocking(s, 0);
    std::vector<pollfd> fds;
    for (;;) {
        if (seen.closed || (seen.eof && seen.exit_known)) break;
        // Before end of file a channel poll handles packets (the buffer
        // stays empty, the callback took the data); after it only the
        // exit-status wait still does.
        const int rc = seen.eof ? ssh_channel_get_exit_status(ch) : ssh_channel_poll(ch, 0);
        if (rc == SSH_ERROR || !ssh_is_connected(s)) break;
        if (seen.closed || (seen.eof && seen.exit_known)) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        fds.assign(1, pollfd{ssh_get_fd(s), POLLIN, 0});
        long long wait_ms = std::min<long long>(left, 100);
        if (channel.forwards != nullptr) {
            channel.forwards->poll_fds(fds);
            if (channel.forwards->wants_pump()) wait_ms = 0;
        }
        ::poll(fds.data(), fds.size(), static_cast<int>(wait_ms));
        if (channel.forwards != nullptr) {
            // The forwards open their channels in the connection's usual
            // blocking mode.
            ssh_set_blocking(s, 1);
            channel.forwards->pump();
            ssh_set_blocking(s, 0);
        }
    }
    ssh_set_blocking(s, 1);
    if (ssh_is_connected(s) && !seen.closed && ssh_channel_is_open(ch)) (void)ssh_channel_close(ch);

    CheckResult result;
    result.output = json::to_valid_utf8(seen.output);
    result.standard_output = json::to_valid_utf8(seen.out);
    result.standard_error = json::to_valid_utf8(seen.err);
    result.exit_known = seen.exit_known;
    result.exit_code = seen.code;
    return result;
}

}  // namespace qv::ssh
