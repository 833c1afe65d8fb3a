// Serial output hints.
#include "exec/serial_hints.hpp"

namespace qv::exec {

bool looks_like_text(std::string_view bytes) {
    if (bytes.size() < 24) return false;
    std::size_t texty = 0, letters = 0;
    for (unsigned char c : bytes) {
        if ((c >= 0x20 && c < 0x7f) || c == '\t' || c == '\r' || c == '\n') ++texty;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++letters;
    }
    return texty * 4 >= bytes.size() * 3 && letters > 7;
}

std::string serial_no_data_hint(std::string_view collected) {
    if (collected.empty()) {
        return "No data from the serial port. It may be waiting at a login prompt, so Quivenly did not press Enter.";
    }
    if (!looks_like_text(collected)) {
        return "The serial port sent data that does not read as text. Check the baud rate, data bits, parity, and "
               "stop bits.";
    }
    return {};
}

}  // namespace qv::exec
