// Tagged unions as JSON: one object whose first key names the variant (for
// example `type` or `op`), followed by that variant's own keys in its table
// order. Each alternative is a record with a field table and a
// `static constexpr std::string_view kTag`.
#pragma once

#include <string_view>
#include <utility>
#include <variant>

#include "records/json_fields.hpp"

namespace qv::json {

// Writes a record's keys (and kept extras) into an object the caller opened.
template <class R>
void write_record_members(Writer& w, const R& r) {
    const RecordTable<R>& t = RecordTraits<R>::table();
    for (const auto& f : t.fields) {
        if (f.present && !f.present(r)) continue;
        w.key(f.key);
        f.write(w, r);
    }
    if (t.extras) {
        for (const auto& [k, v] : r.*(t.extras)) {
            w.key(k);
            w.value(v);
        }
    }
}

// A record with no keys of its own ("sessionsChanged", a "reset" step).
template <class R>
const RecordTable<R>& empty_table(std::string_view name) {
    static const RecordTable<R> t{name, {}};
    return t;
}

template <class Variant>
struct TaggedUnion;

template <class... Ts>
struct TaggedUnion<std::variant<Ts...>> {
    using V = std::variant<Ts...>;

    static std::string expectation() {
        std::string s = "one of ";
        bool first = true;
        ((s += (first ? "" : ", "), s += "`", s += Ts::kTag, s += "`", first = false), ...);
        return s;
    }

    template <std::size_t I = 0>
    static Status read_as(std::string_view tag, const Value& v, V& out) {
        if constexpr (I == sizeof...(Ts)) {
            return make_error(fmt::format("unknown variant `{}`, expected {}", tag, expectation()));
        } else {
            using Alt = std::variant_alternative_t<I, V>;
            if (tag == Alt::kTag) {
                Alt alt{};
                // The tag key is not one of the alternative's keys, so the
                // record reader skips it.
                if (auto st = read_record(v, alt); !st) return st;
                out = std::move(alt);
                return {};
            }
            return read_as<I + 1>(tag, v, out);
        }
    }

    static Status read(std::string_view tag_key, std::string_view name, const Value& v, V& out) {
        if (!v.is_object()) return type_error(v, fmt::format("internally tagged enum {}", name));
        const Value* tag = nullptr;
        for (const auto& [k, val] : members(v)) {
            if (k != tag_key) continue;
            if (tag) return make_error(fmt::format("duplicate field `{}`", tag_key));
            tag = &val;
        }
        if (!tag) return make_error(fmt::format("missing field `{}`", tag_key));
        if (!tag->is_string()) return type_error(*tag, "variant identifier");
        return read_as(tag->get_ref<const std::string&>(), v, out);
    }

    static void write(std::string_view tag_key, Writer& w, const V& value) {
        std::visit(
            [&](const auto& alt) {
                using Alt = std::decay_t<decltype(alt)>;
                w.begin_object();
                w.key(tag_key);
                w.string(Alt::kTag);
                write_record_members(w, alt);
                w.end_object();
            },
            value);
    }
};

}  // namespace qv::json
