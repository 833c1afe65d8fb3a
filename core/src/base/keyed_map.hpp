// IdMap: the registry's maps keyed by id text, each hashed with a key of its
// own so that ids chosen from outside cannot pile up in one bucket.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/uuid.hpp"

namespace qv {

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

// `value` entered under a fresh random id (one not in use), under `mutex`.
template <class V>
std::string insert_with_fresh_id(std::mutex& mutex, IdMap<V>& map, V value) {
    std::string id;
    std::lock_guard lock(mutex);
    do id = new_uuid_v4();
    while (map.contains(id));
    map.emplace(id, std::move(value));
    return id;
}

// The value under `id` taken out of the map under `mutex`, so that the caller
// acts on it (sends a reply) with the lock released.
template <class V>
std::optional<V> take_under_lock(std::mutex& mutex, IdMap<V>& map, std::string_view id) {
    std::optional<V> value;
    std::lock_guard lock(mutex);
    if (auto it = map.find(id); it != map.end()) {
        value.emplace(std::move(it->second));
        map.erase(it);
    }
    return value;
}

}  // namespace qv