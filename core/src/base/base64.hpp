// Standard Base64 (RFC 4648 section 4, with padding), the form "data" events
// and replays carry device bytes in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

std::string base64_encode(std::string_view bytes);
// None when `text` is not padded standard Base64.
std::optional<std::string> base64_decode(std::string_view text);
// Bytes that `text` decodes to, from its length and padding alone.
std::size_t base64_decoded_size(std::string_view text);

}  // namespace qv
