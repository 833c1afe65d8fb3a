// Which pager-off commands a session types at its first prompt.
#include "exec/paging_off.hpp"

#include "exec/device_text.hpp"
#include "exec/prompt_detect.hpp"
#include "exec/vendor_profiles.hpp"

namespace qv::exec {

namespace {

std::vector<std::string> commands_of(const VendorProfile& profile) {
    // Junos keeps long lines whole only with the width turned off as well.
    if (profile.name == "junos") return {"set cli screen-length 0", "set cli screen-width 0"};
    if (!profile.disable_paging) return {};
    return {std::string(*profile.disable_paging)};
}

}  // namespace

std::vector<std::string> paging_off_commands(std::string_view vendor, std::string_view prompt_line,
                                             std::string_view output) {
    const std::string given = lower(trim(vendor));
    if (!given.empty() && given != "auto") {
        const VendorProfile* profile = vendor_profile(given);
        return profile != nullptr ? commands_of(*profile) : std::vector<std::string>{};
    }
    const std::string_view line = trim(prompt_line);
    // A shell's prompt: bash and sh end in "$", csh and the Junos shell in
    // "%"; no pager command of a network OS means anything there.
    if (line.empty() || line.back() == '$' || line.back() == '%') return {};
    const auto detected = detect_device_prompt(line);
    if (!detected || detected->vendor == "linux") return {};
    const auto banner = vendor_from_banner(output);
    const VendorProfile* profile = vendor_profile(banner ? *banner : detected->vendor);
    return profile != nullptr ? commands_of(*profile) : std::vector<std::string>{};
}

}  // namespace qv::exec
