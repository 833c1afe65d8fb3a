// Fresh ids for sessions, prompts and approvals.
#pragma once

#include <string>

namespace qv {

// A random version-4 UUID text, lower-case and hyphenated, from the
// operating system's random source.
std::string new_uuid_v4();

}  // namespace qv