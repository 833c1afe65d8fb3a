// Saved device output as text: UTF-8 or UTF-16, with or without a
// byte-order mark, decoded without ever failing.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qv {

// A BOM decides; else valid UTF-8 stands as it is (zero bytes included);
// else mostly-zero odd bytes mean UTF-16LE; else UTF-8 with U+FFFD.
std::string decode_text_bytes(std::string_view bytes);

// The whole file decoded; "Could not read {path}: {reason}" on failure,
// with the path as the caller wrote it.
Result<std::string> read_text_file(std::string_view path);

}  // namespace qv
