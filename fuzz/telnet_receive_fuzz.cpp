// Device bytes into the Telnet receive scan and the terminal-text cleaner:
// nothing may crash, and a split at any point must give the same output as
// the whole input (the first input byte picks the split).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/transport/telnet.hpp"
#include "runtime/session/terminal_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = in.empty() ? 0 : data[0] % (in.size() + 1);

    auto whole_state = qv::runtime::telnet_new();
    auto split_state = whole_state;
    const auto whole = qv::runtime::telnet_receive(whole_state, in);
    qv::runtime::TelnetOutput split;
    qv::runtime::telnet_receive_into(split_state, in.substr(0, cut), split);
    qv::runtime::telnet_receive_into(split_state, in.substr(cut), split);
    if (split.data != whole.data || split.reply != whole.reply || split_state.pending != whole_state.pending)
        std::abort();

    qv::runtime::TerminalCleaner c;
    std::string text = qv::runtime::terminal_cleaner_push(c, in.substr(0, cut));
    text += qv::runtime::terminal_cleaner_push(c, in.substr(cut));
    text += qv::runtime::terminal_cleaner_finish(c);
    if (text != qv::runtime::terminal_clean_bytes(in)) std::abort();
    return 0;
}
