// `quivenly update-check`: whether a newer release than this copy is listed.
// Reads the public release list only; downloads and installs nothing.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qv::cli {

inline constexpr std::string_view kRunningVersion = "1.4.3";

struct ReleaseVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::uint64_t release = 1;  // 0 for a pre-release, so it orders first
    std::uint64_t pre = 0;

    auto operator<=>(const ReleaseVersion&) const = default;
};

ReleaseVersion parse_release_version(std::string_view text);
std::strong_ordering compare_release_tags(std::string_view a, std::string_view b);

// Tags of the release list (JSON text), leading "v"s removed, empty ones
// dropped; the error is the user sentence for a body that is not JSON or
// has no tag.
Result<std::vector<std::string>> release_tags(std::string_view body);

// The line to print for a list of tags (at least one).
std::string update_sentence(const std::vector<std::string>& tags);

// The release list address: QUIVENLY_RELEASES_URL when set and not empty,
// else the one fixed at build time.
std::string releases_url();

int run_update_check();

}  // namespace qv::cli
