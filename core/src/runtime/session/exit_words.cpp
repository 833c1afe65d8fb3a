// The exit words a session's typed lines are checked for.
#include "runtime/session/exit_words.hpp"

#include "base/text.hpp"

namespace qv::runtime {

namespace {

using namespace std::chrono_literals;

// A device that takes longer than this to hang up after the word was typed
// hung up for some other reason.
constexpr auto kExitWindow = 10s;
constexpr std::size_t kLineCap = 256;  // longer lines are no exit word

std::string_view last_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const auto cut = text.find_last_of("\r\n");
    return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

}  // namespace

bool is_exit_line(std::string_view line, std::string_view prompt) {
    const std::string lower = ascii_lower(ascii_trim(line));
    const std::string_view word = std::string_view(lower).substr(0, lower.find_first_of(" \t"));
    // "exit 3" ends a shell as well as "exit" does.
    if (word == "exit" || word == "logout" || word == "quit") return true;
    if (lower != "end") return false;
    const std::string where = ascii_lower(last_line(prompt));
    return where.find("(config") == std::string::npos && where.find("[edit") == std::string::npos;
}

void ExitWordWatch::typed(std::string_view bytes, std::string_view screen, Clock::time_point now) {
    for (const char c : bytes) {
        switch (c) {
        case '\r':
        case '\n':
            line_done(screen, now);
            break;
        case '\x04':  // Ctrl+D on an empty line ends a shell
            if (line_.empty() && !line_unknown_) exit_at_ = now;
            break;
        case '\x7f':
        case '\b':
            if (!line_.empty()) line_.pop_back();
            break;
        case '\x15':  // Ctrl+U
        case '\x03':  // Ctrl+C
            line_.clear();
            line_unknown_ = false;
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                line_unknown_ = true;  // Tab, ESC of an arrow key: the device's history or completion
            } else if (line_.size() < kLineCap) {
                line_.push_back(c);
            } else {
                line_unknown_ = true;
            }
        }
    }
}

void ExitWordWatch::line_done(std::string_view screen, Clock::time_point now) {
    const bool blank = line_.empty() && !line_unknown_;
    if (!blank) {
        if (!line_unknown_ && is_exit_line(line_, screen))
            exit_at_ = now;
        else
            exit_at_.reset();
    }
    line_.clear();
    line_unknown_ = false;
}

bool ExitWordWatch::exit_sent(Clock::time_point now) const { return exit_at_ && now - *exit_at_ <= kExitWindow; }

void ExitWordWatch::reset() {
    line_.clear();
    line_unknown_ = false;
    exit_at_.reset();
}

}  // namespace qv::runtime
