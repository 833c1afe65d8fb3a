// Member look-ups on the JSON values of tool arguments and answers. An
// object may repeat a key; the first one counts, as the API reads it.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace qv::mcp {

inline const json::Value* find_member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    for (const auto& [k, v] : json::members(object))
        if (k == key) return &v;
    return nullptr;
}

// Every member named `key` removed.
inline void erase_member(json::Value& object, std::string_view key) {
    if (!object.is_object() || !find_member(object, key)) return;
    json::Value kept = json::Value::object();
    for (auto& [k, v] : json::members(object))
        if (k != key) json::members(kept).emplace_back(k, std::move(v));
    object = std::move(kept);
}

inline void set_member(json::Value& object, std::string_view key, json::Value value) {
    erase_member(object, key);
    json::members(object).emplace_back(std::string(key), std::move(value));
}

}  // namespace qv::mcp
