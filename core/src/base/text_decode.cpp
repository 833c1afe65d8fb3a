// Byte-order marks, UTF-16 code units and the zero-byte guess.
#include "base/text_decode.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <span>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"

namespace qv {

namespace {

constexpr std::string_view kCouldNotRead = "Could not read {}: {}";

std::string decode_utf16(std::string_view bytes, bool little_endian) {
    const auto units = utf16_units_with_order(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), little_endian);
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

}  // namespace

std::string decode_text_bytes(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return json::to_valid_utf8(bytes.substr(3));
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return decode_utf16(bytes.substr(2), true);
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return decode_utf16(bytes.substr(2), false);
    if (json::is_valid_utf8(bytes)) return std::string(bytes);
    if (bytes.size() > 7) {
        std::size_t zeros = 0;
        for (std::size_t i = 1; i < bytes.size(); i += 2) {
            if (bytes[i] == '\0') ++zeros;
        }
        if (2 * zeros > bytes.size() / 2) return decode_utf16(bytes, true);
    }
    return json::to_valid_utf8(bytes);
}

Result<std::string> read_text_file(std::string_view path) {
    const auto fail = [&](int err) {
        return make_error(fmt::format(fmt::runtime(kCouldNotRead), path, std::strerror(err)));
    };
    std::FILE* file = std::fopen(std::string(path).c_str(), "rbe");
    if (file == nullptr) return fail(errno);
    std::string bytes;
    char buffer[65536];
    while (true) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        bytes.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    const int err = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    if (err != 0) return fail(err);
    return decode_text_bytes(bytes);
}

}  // namespace qv
