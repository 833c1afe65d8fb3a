// Small text and list helpers several subsystems share. Each is a pure
// function with no state and no failure beyond an empty result.
//
// "Lines" below are the pieces of a text split at LF, each trimmed of
// surrounding white space (Unicode White_Space, so CR goes too); a line that
// is empty after trimming is skipped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace qv {

// --- white space, case and lines ---

// `s` without leading and trailing Unicode White_Space (ASCII 9-13, space,
// U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_unicode(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// ASCII white space: space, tab, LF, VT, FF, CR.
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// `s` without leading and trailing ASCII white space.
std::string_view ascii_trim(std::string_view s);
// The trimmed, non-empty lines of `text`.
std::vector<std::string_view> text_lines(std::string_view text);

// --- picking one value out of a list ---

// The first object whose "tag_name" is a text, without its leading "v";
// entries that leave nothing are skipped.
std::optional<std::string> first_release_tag(std::span<const json::Value> entries);
// The first entry whose text form is not empty: a string as it is, a number
// as its decimal text; other values are skipped.
std::optional<std::string> first_text_value(std::span<const json::Value> entries);
// The first object whose "output" text still holds a line once the lines that
// are only "password:" are removed; that cleaned text (its lines joined by
// LF) is returned.
std::optional<std::string> first_command_output(std::span<const json::Value> entries);
// A copy of the text when `v` is a string.
std::optional<std::string> json_text_of(const json::Value& v);
// The "name" member when it is a string, else the "slug" member when it is.
std::optional<std::string> inventory_name_of(const json::Value& object);

// --- rendering records as one line ---

// One step of a scripted command list.
struct ScriptStep {
    struct Text {
        std::string text;
    };
    struct Break {};
    struct Sleep {
        std::uint64_t count = 0;
    };
    std::variant<Text, Break, Sleep> step;
};
// A text step gives its text, a break "!break", a sleep "!sleep N".
std::vector<std::string> script_step_lines(std::span<const ScriptStep> steps);

// One port forward: where it listens and where it leads.
struct PortForward {
    std::string listenAddress;
    std::uint16_t listenPort = 0;
    std::string targetHost;
    std::uint16_t targetPort = 0;

    bool operator==(const PortForward&) const = default;
};
// "listen:port:target:port".
std::string forward_spec_text(const PortForward& f);

// "{a} is {b}, and {c} is not beside it."
std::string beside_check_message(std::string_view a, std::string_view b, std::string_view c);
// "name (detail)", or the name alone when the detail is empty.
std::string name_with_detail(std::string_view name, std::string_view detail);
// The fallback or the trimmed candidate, by preference: with
// `prefer_candidate` the candidate wins unless it is empty, without it the
// fallback wins unless it is empty.
std::string text_or_fallback(std::string_view fallback, std::string_view candidate, bool prefer_candidate);

// --- bytes as 16-bit units ---

// Two bytes per unit in this machine's byte order; a last odd byte is dropped.
std::vector<std::uint16_t> utf16_units_native(std::span<const std::uint8_t> bytes);
// Two bytes per unit, little-endian when `little_endian`, else big-endian; a
// last single byte becomes a unit of its own.
std::vector<std::uint16_t> utf16_units_with_order(std::span<const std::uint8_t> bytes, bool little_endian);

// --- lines of device output ---

// True when some line equals `prompt`, or ends with it and what precedes it
// is empty or ends with '#', '>', '$', ':', '%' or a space.
bool line_ends_with_prompt(std::string_view text, std::string_view prompt);
std::optional<std::string> first_nonblank_line(std::string_view text);
// The first line that is neither a brace status line ("{master}") nor a
// "press any key" style pause.
std::optional<std::string> first_prompt_filtered_line(std::string_view text);
std::optional<std::string> first_non_comment_line(std::string_view text);
// Every line except our own serial transmit markers.
std::vector<std::string> skip_serial_marker_lines(std::string_view text);

// --- lists ---

// Keeps each row whose flag at the row's position in `mask` is not set (rows
// past the end of the mask are kept).
template <class Row>
std::vector<Row> kept_presence_rows(std::span<const Row> rows, std::span<const bool> mask) {
    std::vector<Row> out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (i >= mask.size() || !mask[i]) out.push_back(rows[i]);
    return out;
}

// The held items of a ring, oldest first: from `head` to the end of the
// storage, then from its start, `len` items in all.
template <class T>
std::vector<T> ring_to_list(std::span<const T> storage, std::size_t head, std::size_t len) {
    std::vector<T> out;
    if (storage.empty()) return out;
    len = std::min(len, storage.size());
    head %= storage.size();
    out.reserve(len);
    std::size_t first = std::min(len, storage.size() - head);
    out.insert(out.end(), storage.begin() + static_cast<std::ptrdiff_t>(head),
               storage.begin() + static_cast<std::ptrdiff_t>(head + first));
    out.insert(out.end(), storage.begin(), storage.begin() + static_cast<std::ptrdiff_t>(len - first));
    return out;
}

// What a fleet device gets when its job ended without a result.
inline constexpr std::string_view kDeviceJobStopped = "The device job stopped.";

// One row per device job, in order. A job that gave a result keeps it; one
// that gave none gets a row for its host with ok false, the error
// kDeviceJobStopped and the status `classify(error, output)` names for it
// (the command runner's run-outcome classifier, with no output). Row is the
// fleet's device result: members host, ok, status and error.
template <class Row, class Classify>
std::vector<Row> fleet_job_rows(std::span<const std::pair<std::string, std::optional<Row>>> jobs,
                                Classify classify) {
    std::vector<Row> out;
    out.reserve(jobs.size());
    for (const auto& [host, result] : jobs) {
        if (result) {
            out.push_back(*result);
            continue;
        }
        Row row{};
        row.host = host;
        row.ok = false;
        row.error = std::string(kDeviceJobStopped);
        row.status = std::string(classify(std::string_view(row.error), std::string_view()));
        out.push_back(std::move(row));
    }
    return out;
}

// --- names of the SSH layer ---

// "3des-cbc", "aes128-cbc", "aes192-cbc", "aes256-cbc".
bool legacy_cipher_name(std::string_view name);
// "hmac-sha1" and "hmac-sha1-etm@openssh.com".
bool legacy_mac_name(std::string_view name);
// "password", "publickey", "keyboard-interactive".
bool auth_method_name(std::string_view name);
// False only for exactly "ssh-rsa".
bool not_ssh_rsa(std::string_view algorithm);

// --- words and numbers ---

// "Name: value" -> value when the name matches `wanted` ignoring ASCII case.
std::optional<std::string> header_value_by_name(std::string_view line, std::string_view wanted);
// The trimmed text is "password:" ignoring ASCII case.
bool is_password_prompt_word(std::string_view text);
// Digits with one optional leading "+"; none for a sign alone, "-", any other
// character or a value past 4294967295.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);
// Words ending at Unicode white space or "/"; empty pieces skipped.
std::vector<std::string_view> split_on_space_or_slash(std::string_view text);
// "informs", "traps", "ro", "rw".
bool is_snmp_access_word(std::string_view word);

// --- serial lines, randomness, UTF-8 ---

struct SerialLineSettings {
    std::uint32_t baud = 9600;
    std::uint8_t dataBits = 8;
    std::string parity = "none";
    std::string stopBits = "1";
    std::string flow = "none";

    bool operator==(const SerialLineSettings&) const = default;
};
// 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control.
SerialLineSettings plink_serial_defaults();

// Fills `buffer` from the operating system's random source. A failure ends
// the process with "the operating system random source".
void os_random_bytes(std::span<std::uint8_t> buffer);
// A random version-4 UUID text, lower-case and hyphenated.
std::string new_uuid_v4_text();

// `c` appended to `out` as UTF-8 (one to four bytes; no check for surrogates).
void append_utf8(std::string& out, char32_t c);
// The UTF-8 character that ends just before byte `pos`; none at the start or
// when the bytes there are not one whole character.
std::optional<char32_t> last_utf8_char_before(std::string_view text, std::size_t pos);

// Yes to anything.
template <class... Args>
constexpr bool always_true(const Args&...) {
    return true;
}

}  // namespace qv
