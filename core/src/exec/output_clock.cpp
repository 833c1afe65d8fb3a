// Storage of the last-output time.
#include "exec/output_clock.hpp"

namespace qv::exec {

std::atomic<std::uint64_t>& last_output_ms() {
    static std::atomic<std::uint64_t> value{0};
    return value;
}

}  // namespace qv::exec
