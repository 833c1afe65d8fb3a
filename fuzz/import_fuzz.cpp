// Arbitrary bytes into the four session readers, the OpenSSH configuration
// parser and the YAML quoting of the Ansible export: nothing may crash or
// hang; the indexed lookup must agree with the full one; a quoted text must
// stay on one line with every double quote escaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sources/import.hpp"
#include "sources/inventory.hpp"
#include "sources/ssh_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* source : {"ssh", "putty", "securecrt", "mobaxterm"}) {
        auto r = qv::import_sessions(source, text, "fuzz");
        if (!r.ok()) std::abort();
        (void)qv::import_summary_text(*r);
    }

    auto blocks = qv::parse_ssh_config(text);
    qv::SshConfigIndex index(blocks);
    for (const auto& b : blocks) {
        for (const auto& p : b.patterns) {
            const std::string alias = p.empty() || p[0] != '!' ? p : p.substr(1);
            if (!(index.lookup(alias, std::nullopt) == qv::ssh_config_lookup(blocks, alias, std::nullopt)))
                std::abort();
        }
    }

    const std::string q = qv::yaml_quote(text);
    if (q.size() < 2 || q.front() != '"' || q.back() != '"') std::abort();
    for (std::size_t i = 1; i + 1 < q.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(q[i]);
        if (c < 0x20 || c == 0x7F) std::abort();
        if (c == '\\') {
            ++i;  // the escaped character
            continue;
        }
        if (c == '"') std::abort();
    }
    return 0;
}
