// IdMap: the registry's maps keyed by id text, each hashed with a key of its
// own so that ids chosen from outside cannot pile up in one bucket.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qv::runtime {

// SipHash-2-4 with a random 128-bit key drawn when the map is made.
class KeyedHash {
public:
    using is_transparent = void;
    KeyedHash();
    std::size_t operator()(std::string_view s) const;

private:
    std::uint64_t k0_ = 0;
    std::uint64_t k1_ = 0;
};

template <class V>
using IdMap = std::unordered_map<std::string, V, KeyedHash, std::equal_to<>>;
using IdSet = std::unordered_set<std::string, KeyedHash, std::equal_to<>>;

}  // namespace qv::runtime
