// Version-4 UUIDs from the operating system's random source.
#include "base/uuid.hpp"

#include <array>

#include "base/text.hpp"

namespace qv {

std::string new_uuid_v4() { return new_uuid_v4_text(); }

}  // namespace qv