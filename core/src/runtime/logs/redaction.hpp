// Masking secrets in device text before it is printed or handed to the
// local API: password-like configuration values, crypt-style hashes and the
// secrets a caller names; and removing a typed secret from raw output bytes.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qv::runtime {

inline constexpr std::string_view kRedactedMask = "<redacted>";

// Extra secrets (longer than 3 bytes) everywhere, then the value after a
// secret keyword on each line, then every crypt-style hash ("$1$", "$5$",
// "$6$", "$8$", "$9$" and more than two characters), each replaced by
// "<redacted>". Works on bytes: text that is not ASCII passes unchanged.
std::string redact_text(std::string_view text, std::span<const std::string> extra_secrets = {});

// When `text` is JSON: redact_text over the string values under the keys
// "text", "message" and "output" at any depth, written back compact.
// Otherwise redact_text over the whole text.
std::string redact_json(std::string_view text);

// `chunk` with every occurrence of `secret` removed, by a plain byte search:
// the chunk is never decoded, so a character split across two reads reaches
// the other side intact. An empty secret removes nothing.
std::string scrub_secret(std::string_view chunk, std::string_view secret);

}  // namespace qv::runtime
