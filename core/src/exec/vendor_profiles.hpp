// Per-family device facts: names and aliases, error markers, prompt pattern
// and the command that turns the pager off.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::exec {

struct VendorProfile {
    std::string_view name;
    std::span<const std::string_view> aliases;
    std::span<const std::string_view> error_markers;
    std::string_view prompt_pattern;
    std::optional<std::string_view> disable_paging;
};

// The 24 profiles in their fixed order (the order error texts list them in).
std::span<const VendorProfile> vendor_profiles();

// Trimmed, lower-cased, then equal to a profile's name or one of its aliases.
const VendorProfile* vendor_profile(std::string_view name);

struct VendorPattern {
    std::string name;
    std::string pattern;
};
std::optional<VendorPattern> vendor_prompt_pattern(std::string_view name);

// The family named by the first banner word found in the lower-cased text.
std::optional<std::string> vendor_from_banner(std::string_view text);

// Prompt shapes of four families that a plain host-name rule would miss.
bool is_fortinet_prompt(std::string_view line);
bool is_huawei_prompt(std::string_view line);
bool is_exos_prompt(std::string_view line);
bool is_voss_prompt(std::string_view line);

// All profile names joined with ", ".
std::string vendor_profile_names();

}  // namespace qv::exec
