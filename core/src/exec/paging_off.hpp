// The commands that turn a device's pager off for the rest of a session,
// typed once at its first command prompt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::exec {

// `vendor` is the profile's vendor: a profile name or alias decides alone,
// even against the prompt ("linux" sends nothing, "ios" sends "terminal
// length 0" at any prompt); "auto" or empty lets the prompt line and the
// banner words of `output` tell the family. Nothing for a Unix shell (a
// prompt ending in "$" or "%", or one of the linux shape), for a prompt of no
// known family, for a family without a pager command, or for a vendor that
// names no profile.
std::vector<std::string> paging_off_commands(std::string_view vendor, std::string_view prompt_line,
                                             std::string_view output);

}  // namespace qv::exec
