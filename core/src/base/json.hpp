// The JSON reader and writer every record of the system goes through.
//
// Reading builds an insertion-ordered DOM through nlohmann's SAX interface so
// that we can keep duplicate keys (records decide whether a repeat is an
// error), cap nesting, skip a byte-order mark and replace invalid UTF-8.
// Writing is our own streaming writer: keys come out in the order the caller
// emits them, 32-bit floats in their shortest round-trip form, and invalid
// UTF-8 never reaches a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace qv::json {

// Objects keep their members in document order, duplicates included.
using Value = nlohmann::ordered_json;
using Object = Value::object_t;
using Array = Value::array_t;
// An object's members as a plain vector (index, back(), size()), which keeps
// repeats of a key; Object itself looks members up by key.
using Members = std::vector<std::pair<const std::string, Value>>;
inline const Members& members(const Value& object) { return object.get_ref<const Object&>(); }
inline Members& members(Value& object) { return object.get_ref<Object&>(); }

// Deeper documents are refused; nothing we store comes close.
inline constexpr int kMaxDepth = 128;

// Parses one JSON document. A leading UTF-8 byte-order mark is skipped and
// invalid UTF-8 is replaced by U+FFFD before parsing. Syntax errors read
// "<what> at line L column C".
Result<Value> parse(std::string_view text);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// `text` with every invalid UTF-8 byte replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);
// Removes one leading UTF-8 byte-order mark.
std::string_view strip_bom(std::string_view text);

// How a value reads in an error message: `string "22"`, `integer `70000``,
// `floating point `22.0``, `null`, `boolean `true``, `sequence`, `map`.
std::string describe(const Value& v);

// Shortest text that reads back as the same float, with ".0" on whole
// numbers ("12.0"). Callers never pass a non-finite value.
std::string format_f32(float f);
std::string format_f64(double d);

// Where a value of the DOM that parse(text) built stands in that text: the
// line (from 1) and the column just after the value (bytes into the line).
struct TextPosition {
    std::size_t line;
    std::size_t column;
};
std::optional<TextPosition> locate_value(std::string_view text, const Value& root, const Value* target);

// Streaming writer. Pretty output indents two spaces per level, writes
// `"key": value`, and `[]` / `{}` for empty containers.
class Writer {
public:
    explicit Writer(bool pretty = false) : pretty_(pretty) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);
    // A key known to need no escaping (the ASCII names of record fields).
    void plain_key(std::string_view k);

    void null();
    void boolean(bool b);
    void integer(std::int64_t i);
    void uinteger(std::uint64_t u);
    // Non-finite values are written as null; records substitute their default
    // before they get here.
    void f32(float f);
    void f64(double d);
    void string(std::string_view s);
    void value(const Value& v);

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }
    void reserve(std::size_t n) { out_.reserve(n); }

private:
    void before_value();
    void newline_indent(std::size_t depth);
    void quoted(std::string_view s);

    struct Frame {
        bool object;
        bool empty;
    };
    std::string out_;
    std::vector<Frame> stack_;
    bool pretty_;
    bool after_key_ = false;
};

// Whole-value rendering.
std::string dump(const Value& v, bool pretty = false);

// A copy of `v` whose objects list their keys in byte order, recursively: the
// form records take when they are built as a JSON value.
Value sorted_keys(const Value& v);

}  // namespace qv::json
