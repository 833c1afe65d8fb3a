// Arbitrary bytes as a template, as saved output and as a configuration:
// nothing may crash or hang; decoded text is always valid UTF-8; the
// structured diff of a text with itself is empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exec/backup.hpp"
#include "base/text_decode.hpp"
#include "exec/textfsm.hpp"
#include "base/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = qv::decode_text_bytes(bytes);
    if (!qv::json::is_valid_utf8(text)) std::abort();

    // A "%%" line splits a template from the output it parses.
    const std::size_t split = text.find("\n%%\n");
    const std::string_view tmpl = std::string_view(text).substr(0, split);
    const std::string_view output = split == std::string::npos ? std::string_view() : std::string_view(text).substr(split + 4);
    if (auto rules = qv::exec::parse_textfsm_template(tmpl)) {
        for (const auto& row : qv::exec::apply_textfsm_template(*rules, output)) {
            if (row.empty()) std::abort();
        }
    }
    auto same = qv::exec::diff_parsed_outputs(text, text, std::nullopt);
    if (!same.ok() || !same->empty()) std::abort();
    return 0;
}
