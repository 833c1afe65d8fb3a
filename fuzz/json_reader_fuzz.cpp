// Arbitrary bytes into the JSON reader and the connection-profile reader:
// nothing may crash, hang or fail to write back what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/connect_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto v = qv::json::parse(text);
    if (!v.ok()) return 0;
    if (!qv::json::parse(qv::json::dump(*v, true)).ok()) std::abort();
    auto r = qv::connect_request_from_value(*v);
    if (r.ok()) {
        auto again = qv::connect_request_from_text(qv::connect_request_pretty(*r));
        if (!again.ok() || !(*again == *r)) std::abort();
    }
    return 0;
}
