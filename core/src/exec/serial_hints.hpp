// Tests on what came from a serial line: does it read as text, and what to
// tell the person when a serial prompt never came.
#pragma once

#include <string>
#include <string_view>

namespace qv::exec {

// True when a block of at least 24 bytes is mostly text: at least three
// quarters printable ASCII, tab, CR, LF or blank, and more than 7 letters.
bool looks_like_text(std::string_view bytes);

// The sentence added to a serial prompt time-out, starting with a blank:
// nothing came at all, or what came does not read as text (the line
// settings are likely wrong); empty when the output reads as text.
std::string serial_no_data_hint(std::string_view collected);

}  // namespace qv::exec
