// Serial output hints.
#include "exec/serial_hints.hpp"

#include "exec/device_text.hpp"

namespace qv::exec {

bool looks_like_text(std::string_view bytes) {
    if (bytes.size() < 24) return false;
    std::size_t texty = 0, letters = 0;
    for (unsigned char c : bytes) {
        if ((c >= 0x20 && c < 0x7f) || c == '\t' || c == '\r' || c == '\n') ++texty;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++letters;
    }
    return letters > 7 && texty * 4 >= bytes.size() * 3;
}

std::string serial_no_data_hint(std::string_view collected) {
    if (trim(collected).empty()) {
        return " No data from the serial port. It may be waiting at a login prompt, so Quivenly did not press Enter. "
               "Press Enter in a terminal, or pass --wake if a carriage return is safe.";
    }
    if (looks_like_text(collected)) return {};
    std::size_t printable = 0;
    for (unsigned char c : collected)
        if ((c >= 0x20 && c < 0x7f) || c == '\t' || c == '\r' || c == '\n') ++printable;
    if (printable * 2 < collected.size())
        return " The serial data is not readable text. Try another baud rate, or turn on baud autosense and wake.";
    return {};
}

}  // namespace qv::exec
