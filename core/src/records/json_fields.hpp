// Field tables: a record's JSON reader and writer as one short table of
// (key, member) rows, plus per-type codecs.
//
//   template <> struct qv::json::RecordTraits<WindowFrame> {
//       static const RecordTable<WindowFrame>& table() {
//           static const RecordTable<WindowFrame> t{"WindowFrame", {
//               field<&WindowFrame::x>("x"),
//               field<&WindowFrame::width>("width"), ...}};
//           return t;
//       }
//   };
//
// A member's default is whatever a default-made record holds. Reading starts
// from a default-made record, so a missing key keeps its default; a known key
// given twice fails with "duplicate field `key`"; unknown keys go to the
// table's `extras` member when it has one and are skipped otherwise.
#pragma once

#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"

namespace qv::json {

// Keys kept from the input that the record does not know, written back after
// the known keys in byte order of their names.
using Extras = std::map<std::string, Value>;

namespace detail {
// The value a failed read last complained about, so that a reader of text can
// say where in the text it stands. One per thread; reset by from_text.
inline thread_local const Value* t_error_value = nullptr;
}  // namespace detail

// An error about value `at`: records the value's place for text readers.
inline Error error_at(const Value& at, std::string message) {
    detail::t_error_value = &at;
    return make_error(std::move(message));
}

inline Error type_error(const Value& got, std::string_view expected) {
    return error_at(got, fmt::format("invalid type: {}, expected {}", describe(got), expected));
}
inline Error value_error(const Value& got, std::string_view expected) {
    return error_at(got, fmt::format("invalid value: {}, expected {}", describe(got), expected));
}

template <class T, class Enable = void>
struct Codec;  // specialised per type below and per record through RecordTraits

template <class R>
struct RecordTraits;  // specialised by each record: static const RecordTable<R>& table();

template <class E>
struct EnumNames;  // specialised by each enum: static constexpr std::array<std::pair<E, std::string_view>, N> values;

template <>
struct Codec<std::string> {
    static Status read(const Value& v, std::string& out) {
        if (!v.is_string()) return type_error(v, "a string");
        out = v.get_ref<const std::string&>();
        return {};
    }
    static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<bool> {
    static Status read(const Value& v, bool& out) {
        if (!v.is_boolean()) return type_error(v, "a boolean");
        out = v.get<bool>();
        return {};
    }
    static void write(Writer& w, bool b) { w.boolean(b); }
};

template <class T>
constexpr std::string_view int_type_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}

// Integers: a JSON integer within the type's range. Fractions, exponents
// (22.0, 1e3) and digits in a string are refused.
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static Status read(const Value& v, T& out) {
        constexpr auto name = int_type_name<T>();
        if (v.is_number_unsigned()) {
            std::uint64_t u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return value_error(v, name);
            out = static_cast<T>(u);
            return {};
        }
        if (v.is_number_integer()) {
            std::int64_t i = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0) return value_error(v, name);
                if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    return value_error(v, name);
            } else {
                if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                    return value_error(v, name);
            }
            out = static_cast<T>(i);
            return {};
        }
        return type_error(v, name);
    }
    static void write(Writer& w, T t) {
        if constexpr (std::is_unsigned_v<T>) w.uinteger(t);
        else w.integer(t);
    }
};

// Floats: any JSON number. A number that does not fit (1e39 for an f32)
// leaves the member at its default, so one bad value cannot make a stored
// file unreadable.
template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static Status read(const Value& v, T& out) {
        if (!v.is_number()) return type_error(v, std::is_same_v<T, float> ? "f32" : "f64");
        T t = static_cast<T>(v.get<double>());
        if (std::isfinite(t)) out = t;
        return {};
    }
    static void write(Writer& w, T t) {
        if constexpr (std::is_same_v<T, float>) w.f32(t);
        else w.f64(t);
    }
};

template <>
struct Codec<Value> {
    static Status read(const Value& v, Value& out) {
        out = v;
        return {};
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
    static Status read(const Value& v, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        T t = out.value_or(T{});
        if (auto st = Codec<T>::read(v, t); !st) return st;
        out = std::move(t);
        return {};
    }
    static void write(Writer& w, const std::optional<T>& o) {
        if (o) Codec<T>::write(w, *o);
        else w.null();
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static Status read(const Value& v, std::vector<T>& out) {
        if (!v.is_array()) return type_error(v, "a sequence");
        const auto& arr = v.get_ref<const Array&>();
        out.clear();
        out.reserve(arr.size());
        for (const auto& e : arr) {
            T t{};
            if (auto st = Codec<T>::read(e, t); !st) return st;
            out.push_back(std::move(t));
        }
        return {};
    }
    static void write(Writer& w, const std::vector<T>& vec) {
        w.begin_array();
        for (const auto& e : vec) Codec<T>::write(w, e);
        w.end_array();
    }
};

// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
template <class E>
std::string enum_expectation() {
    const auto& vals = EnumNames<E>::values;
    if (vals.size() == 1) return fmt::format("`{}`", vals[0].second);
    if (vals.size() == 2) return fmt::format("`{}` or `{}`", vals[0].second, vals[1].second);
    std::string s = "one of ";
    for (std::size_t i = 0; i < vals.size(); ++i) {
        if (i) s += ", ";
        s += fmt::format("`{}`", vals[i].second);
    }
    return s;
}

template <class E>
std::string_view enum_name(E e) {
    for (const auto& [val, name] : EnumNames<E>::values)
        if (val == e) return name;
    return {};
}

template <class E>
std::optional<E> enum_from_name(std::string_view s) {
    for (const auto& [val, name] : EnumNames<E>::values)
        if (name == s) return val;
    return std::nullopt;
}

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
    static Status read(const Value& v, E& out) {
        if (!v.is_string()) return type_error(v, "variant identifier");
        const auto& s = v.get_ref<const std::string&>();
        if (auto e = enum_from_name<E>(s)) {
            out = *e;
            return {};
        }
        return error_at(v, fmt::format("unknown variant `{}`, expected {}", s, enum_expectation<E>()));
    }
    static void write(Writer& w, E e) { w.string(enum_name(e)); }
};

// Writes a member, putting the record's default in place of a non-finite
// float.
template <class T>
void write_member(Writer& w, const T& v, const T& def) {
    if constexpr (std::is_floating_point_v<T>) {
        Codec<T>::write(w, std::isfinite(v) ? v : def);
    } else if constexpr (std::is_same_v<T, std::optional<float>> || std::is_same_v<T, std::optional<double>>) {
        if (v && !std::isfinite(*v)) Codec<T>::write(w, def);
        else Codec<T>::write(w, v);
    } else {
        Codec<T>::write(w, v);
    }
}

template <class R>
struct FieldDef {
    std::string_view key;
    Status (*read)(R&, const Value&);
    void (*write)(Writer&, const R&);
    bool required = false;
    // When set and false for a record, the key is left out when writing.
    bool (*present)(const R&) = nullptr;
};

template <class T>
struct member_pointer_traits;
template <class R, class M>
struct member_pointer_traits<M R::*> {
    using record = R;
    using type = M;
};

template <class R>
const R& default_record() {
    static const R defaults{};
    return defaults;
}

// One row of a table: the key and the member it maps to.
template <auto P>
FieldDef<typename member_pointer_traits<decltype(P)>::record> field(std::string_view key) {
    using R = typename member_pointer_traits<decltype(P)>::record;
    using M = typename member_pointer_traits<decltype(P)>::type;
    return FieldDef<R>{
        key,
        [](R& r, const Value& v) -> Status { return Codec<M>::read(v, r.*P); },
        [](Writer& w, const R& r) { write_member<M>(w, r.*P, default_record<R>().*P); },
    };
}

// A key that must be present when reading ("missing field `id`").
template <auto P>
FieldDef<typename member_pointer_traits<decltype(P)>::record> required_field(std::string_view key) {
    auto f = field<P>(key);
    f.required = true;
    return f;
}

// An optional member whose key is left out entirely when it holds nothing.
template <auto P>
FieldDef<typename member_pointer_traits<decltype(P)>::record> field_skip_none(std::string_view key) {
    using R = typename member_pointer_traits<decltype(P)>::record;
    auto f = field<P>(key);
    f.present = [](const R& r) { return static_cast<bool>(r.*P); };
    return f;
}

// A member written only when it holds something (a set optional, a true
// flag, a non-empty list); absent when reading, it keeps its default.
template <auto P>
FieldDef<typename member_pointer_traits<decltype(P)>::record> field_when_set(std::string_view key) {
    using R = typename member_pointer_traits<decltype(P)>::record;
    auto f = field<P>(key);
    f.present = [](const R& r) {
        if constexpr (requires { (r.*P).empty(); }) return !(r.*P).empty();
        else return static_cast<bool>(r.*P);
    };
    return f;
}

template <class R>
struct RecordTable {
    std::string_view name;
    std::vector<FieldDef<R>> fields;
    Extras R::*extras = nullptr;
    std::unordered_map<std::string_view, std::size_t> index;

    RecordTable(std::string_view record_name, std::initializer_list<FieldDef<R>> defs,
                Extras R::*extra_keys = nullptr)
        : name(record_name), fields(defs), extras(extra_keys) {
        index.reserve(fields.size() * 2);
        for (std::size_t i = 0; i < fields.size(); ++i) index.emplace(fields[i].key, i);
    }
};

inline constexpr std::size_t kMaxFields = 256;

template <class R>
Status read_record(const Value& v, R& out) {
    const RecordTable<R>& t = RecordTraits<R>::table();
    if (!v.is_object()) return type_error(v, fmt::format("struct {}", t.name));
    std::bitset<kMaxFields> seen;
    for (const auto& [k, val] : v.get_ref<const Object&>()) {
        auto it = t.index.find(std::string_view(k));
        if (it == t.index.end()) {
            if (t.extras) (out.*(t.extras))[k] = val;
            continue;
        }
        std::size_t i = it->second;
        if (seen.test(i)) return error_at(val, fmt::format("duplicate field `{}`", k));
        seen.set(i);
        if (auto st = t.fields[i].read(out, val); !st) return st;
    }
    for (std::size_t i = 0; i < t.fields.size(); ++i) {
        if (t.fields[i].required && !seen.test(i))
            return error_at(v, fmt::format("missing field `{}`", t.fields[i].key));
    }
    return {};
}

template <class R>
void write_record(Writer& w, const R& r) {
    const RecordTable<R>& t = RecordTraits<R>::table();
    w.begin_object();
    for (const auto& f : t.fields) {
        if (f.present && !f.present(r)) continue;
        w.plain_key(f.key);
        f.write(w, r);
    }
    if (t.extras) {
        for (const auto& [k, v] : r.*(t.extras)) {
            w.key(k);
            w.value(v);
        }
    }
    w.end_object();
}

template <class R>
struct Codec<R, std::void_t<decltype(RecordTraits<R>::table())>> {
    static Status read(const Value& v, R& out) { return read_record(v, out); }
    static void write(Writer& w, const R& r) { write_record(w, r); }
};

// The three renderings of a record: indented file text, compact text for the
// page and the API, and a JSON value whose objects list keys in byte order.
// Each rendering starts with room for what the last one of its type needed,
// so writing a large tree again does not grow its buffer step by step.
template <class T>
std::string to_pretty(const T& r) {
    static thread_local std::size_t last = 0;
    Writer w(true);
    w.reserve(last + last / 8);
    Codec<T>::write(w, r);
    last = w.str().size();
    return w.take();
}

template <class T>
std::string to_compact(const T& r) {
    static thread_local std::size_t last = 0;
    Writer w(false);
    w.reserve(last + last / 8);
    Codec<T>::write(w, r);
    last = w.str().size();
    return w.take();
}

template <class T>
Value to_value(const T& r) {
    auto parsed = parse(to_compact(r));
    return sorted_keys(parsed.value());
}

template <class T>
Result<T> from_value(const Value& v) {
    T out{};
    if (auto st = Codec<T>::read(v, out); !st) return st.take_error();
    return out;
}

// Reading from text: errors also say where, "… at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
    auto v = parse(text);
    if (!v) return v.take_error();
    detail::t_error_value = nullptr;
    auto r = from_value<T>(*v);
    if (!r.ok()) {
        Error e = r.take_error();
        if (auto where = locate_value(text, *v, detail::t_error_value))
            e.message += fmt::format(" at line {} column {}", where->line, where->column);
        detail::t_error_value = nullptr;
        return e;
    }
    return r;
}

}  // namespace qv::json
