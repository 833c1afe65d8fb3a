// The usage text of `quivenly --help`.
#pragma once

#include <string_view>

namespace qv::cli {

// Without the final line feed, which the printer adds.
std::string_view usage_text();

}  // namespace qv::cli
