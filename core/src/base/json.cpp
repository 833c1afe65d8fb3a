// JSON reader (SAX into an ordered DOM) and streaming writer.
#include "base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace qv::json {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at p (1..4), or minus the length of the
// maximal invalid subpart (so that "E2 82 41" replaces "E2 82" once).
int utf8_sequence(const unsigned char* p, std::size_t n) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c == 0xE0) {
        need = 2; lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        need = 2;
    } else if (c == 0xED) {
        need = 2; hi = 0x9F;
    } else if (c == 0xF0) {
        need = 3; lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        need = 3;
    } else if (c == 0xF4) {
        need = 3; hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if (static_cast<std::size_t>(i) >= n) return -i;
        unsigned char b = p[i];
        unsigned char l = (i == 1) ? lo : 0x80, h = (i == 1) ? hi : 0xBF;
        if (b < l || b > h) return -i;
    }
    return need + 1;
}

// First byte at or after `from` that is not plain ASCII.
std::size_t next_non_ascii(std::string_view s, std::size_t from) {
    const std::size_t n = s.size();
    std::size_t i = from;
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ull) break;
        i += 8;
    }
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

class DomBuilder {
public:
    Value root;
    std::string error;
    bool depth_exceeded = false;

    bool null() { return put(Value(nullptr)); }
    bool boolean(bool b) { return put(Value(b)); }
    bool number_integer(std::int64_t v) { return put(Value(v)); }
    bool number_unsigned(std::uint64_t v) { return put(Value(v)); }
    bool number_float(double v, const std::string&) { return put(Value(v)); }
    bool string(std::string& s) { return put(Value(std::move(s))); }
    bool binary(Value::binary_t&) { return put(Value(nullptr)); }

    bool start_object(std::size_t) {
        if (!enter()) return false;
        Value* v = place(Value(Value::value_t::object));
        stack_.push_back(v);
        return true;
    }
    bool key(std::string& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (!enter()) return false;
        Value* v = place(Value(Value::value_t::array));
        stack_.push_back(v);
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        error = reword(ex.what(), position);
        return false;
    }

private:
    bool enter() {
        if (static_cast<int>(stack_.size()) >= kMaxDepth) {
            depth_exceeded = true;
            return false;
        }
        return true;
    }

    bool put(Value&& v) {
        place(std::move(v));
        return true;
    }

    // Adds a value to the container being built. The returned pointer stays
    // valid while the value is on the stack: its parent only grows after the
    // value is closed.
    Value* place(Value&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Value* parent = stack_.back();
        if (parent->is_object()) {
            auto& obj = parent->get_ref<Object&>();
            obj.emplace_back(std::move(key_), std::move(v));
            key_.clear();
            return &obj.back().second;
        }
        auto& arr = parent->get_ref<Array&>();
        arr.push_back(std::move(v));
        return &arr.back();
    }

    // nlohmann words its errors "[json.exception.parse_error.101] parse error
    // at line 2, column 5: syntax error while parsing value - invalid
    // literal; last read: 'tru'"; we show "<what> at line 2 column 5".
    static std::string reword(const char* what, std::size_t position) {
        std::string_view w(what);
        unsigned line = 0, column = 0;
        auto at = w.find(" at line ");
        if (at != std::string_view::npos &&
            std::sscanf(what + at, " at line %u, column %u", &line, &column) == 2) {
            auto colon = w.find(": ", at);
            std::string_view detail = colon == std::string_view::npos ? w : w.substr(colon + 2);
            return fmt::format("{} at line {} column {}", detail, line, column);
        }
        auto colon = w.find("]");
        std::string_view detail = colon == std::string_view::npos ? w : w.substr(colon + 1);
        while (!detail.empty() && detail.front() == ' ') detail.remove_prefix(1);
        return fmt::format("{} at byte {}", detail, position);
    }

    std::vector<Value*> stack_;
    std::string key_;
};

// An input iterator over the text that publishes how far the parser has
// read, so SAX events can be given positions.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p;
    const char** cursor;

    reference operator*() const { return *p; }
    CountingIterator& operator++() {
        ++p;
        *cursor = p;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p == o.p; }
    bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

// Walks the finished DOM in step with a second parse of the same text and
// notes where the wanted value ends.
class PositionFinder {
public:
    PositionFinder(const Value& root, const Value* target, const char** cursor)
        : root_(root), target_(target), cursor_(cursor) {}

    const char* found = nullptr;

    bool null() { return leaf(); }
    bool boolean(bool) { return leaf(); }
    bool number_integer(std::int64_t) { return leaf(true); }
    bool number_unsigned(std::uint64_t) { return leaf(true); }
    bool number_float(double, const std::string&) { return leaf(true); }
    bool string(std::string&) { return leaf(); }
    bool binary(Value::binary_t&) { return leaf(); }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool key(std::string&) { return true; }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Frame {
        const Value* node;
        std::size_t next;
    };

    const Value* next_node() {
        if (stack_.empty()) return &root_;
        Frame& f = stack_.back();
        if (f.node->is_array()) {
            const auto& arr = f.node->get_ref<const Array&>();
            return f.next < arr.size() ? &arr[f.next++] : nullptr;
        }
        const auto& obj = members(*f.node);
        return f.next < obj.size() ? &obj[f.next++].second : nullptr;
    }
    bool leaf(bool number = false) {
        const Value* n = next_node();
        if (n == target_) {
            found = *cursor_;
            // The parser reads one character past a number to see it end.
            if (number) {
                while (std::string_view("0123456789+-.eE").find(found[-1]) == std::string_view::npos) --found;
            }
            return false;
        }
        return n != nullptr;
    }
    bool open() {
        const Value* n = next_node();
        if (!n) return false;
        stack_.push_back({n, 0});
        return true;
    }
    bool close() {
        const Value* n = stack_.back().node;
        stack_.pop_back();
        if (n == target_) {
            found = *cursor_;
            return false;
        }
        return true;
    }

    const Value& root_;
    const Value* target_;
    const char** cursor_;
    std::vector<Frame> stack_;
};

}  // namespace

std::optional<TextPosition> locate_value(std::string_view text, const Value& root, const Value* target) {
    if (!target) return std::nullopt;
    text = strip_bom(text);
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = to_valid_utf8(text);
        text = repaired;
    }
    const char* cursor = text.data();
    PositionFinder finder(root, target, &cursor);
    CountingIterator first{text.data(), &cursor};
    CountingIterator last{text.data() + text.size(), &cursor};
    Value::sax_parse(first, last, &finder, nlohmann::json::input_format_t::json, true, false);
    if (!finder.found) return std::nullopt;
    std::string_view before(text.data(), static_cast<std::size_t>(finder.found - text.data()));
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    std::size_t nl = before.rfind('\n');
    std::size_t column = nl == std::string_view::npos ? before.size() : before.size() - nl - 1;
    return TextPosition{line, column};
}

std::string_view strip_bom(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    return text;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    while (true) {
        i = next_non_ascii(s, i);
        if (i >= s.size()) return true;
        int len = utf8_sequence(p + i, s.size() - i);
        if (len < 0) return false;
        i += static_cast<std::size_t>(len);
    }
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = next_non_ascii(s, i);
        out.append(s.data() + i, j - i);
        i = j;
        if (i >= s.size()) break;
        int len = utf8_sequence(p + i, s.size() - i);
        if (len > 0) {
            out.append(s.data() + i, static_cast<std::size_t>(len));
            i += static_cast<std::size_t>(len);
        } else {
            out.append(kReplacement);
            i += static_cast<std::size_t>(-len);
        }
    }
    return out;
}

Result<Value> parse(std::string_view text) {
    text = strip_bom(text);
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = to_valid_utf8(text);
        text = repaired;
    }
    DomBuilder builder;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    bool ok = Value::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                               /*strict=*/true, /*ignore_comments=*/false);
    if (builder.depth_exceeded) {
        return make_error(fmt::format("JSON nests deeper than {} levels.", kMaxDepth));
    }
    if (!ok) {
        return make_error(builder.error.empty() ? std::string("malformed JSON") : builder.error);
    }
    return std::move(builder.root);
}

std::string describe(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
        case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Value::value_t::number_float: return fmt::format("floating point `{}`", format_f64(v.get<double>()));
        case Value::value_t::string: return fmt::format("string {}", dump(v));
        case Value::value_t::array: return "sequence";
        case Value::value_t::object: return "map";
        default: return "value";
    }
}

namespace {
template <class F>
std::string format_float(F f) {
    if (!std::isfinite(f)) return "null";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, f);
    std::string s(buf, res.ptr);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}
}  // namespace

std::string format_f32(float f) { return format_float(f); }
std::string format_f64(double d) { return format_float(d); }

void Writer::newline_indent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    if (!f.empty) out_.push_back(',');
    f.empty = false;
    if (pretty_) newline_indent(stack_.size());
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    stack_.push_back({true, true});
}

void Writer::end_object() {
    bool empty = stack_.back().empty;
    stack_.pop_back();
    if (pretty_ && !empty) newline_indent(stack_.size());
    out_.push_back('}');
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    stack_.push_back({false, true});
}

void Writer::end_array() {
    bool empty = stack_.back().empty;
    stack_.pop_back();
    if (pretty_ && !empty) newline_indent(stack_.size());
    out_.push_back(']');
}

void Writer::key(std::string_view k) {
    Frame& f = stack_.back();
    if (!f.empty) out_.push_back(',');
    f.empty = false;
    if (pretty_) newline_indent(stack_.size());
    quoted(k);
    out_.append(pretty_ ? ": " : ":");
    after_key_ = true;
}

void Writer::plain_key(std::string_view k) {
    Frame& f = stack_.back();
    if (!f.empty) out_.push_back(',');
    f.empty = false;
    if (pretty_) newline_indent(stack_.size());
    out_.push_back('"');
    out_.append(k);
    out_.append(pretty_ ? "\": " : "\":");
    after_key_ = true;
}

void Writer::null() {
    before_value();
    out_.append("null");
}

void Writer::boolean(bool b) {
    before_value();
    out_.append(b ? "true" : "false");
}

void Writer::integer(std::int64_t i) {
    before_value();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, res.ptr);
}

void Writer::uinteger(std::uint64_t u) {
    before_value();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, u);
    out_.append(buf, res.ptr);
}

void Writer::f32(float f) {
    before_value();
    out_.append(format_f32(f));
}

void Writer::f64(double d) {
    before_value();
    out_.append(format_f64(d));
}

void Writer::string(std::string_view s) {
    before_value();
    quoted(s);
}

void Writer::quoted(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0, run = 0;
    const std::size_t n = s.size();
    auto flush = [&](std::size_t upto) {
        out_.append(s.data() + run, upto - run);
    };
    while (i < n) {
        // Eight plain bytes at a time: none below 0x20, no quote, no
        // backslash, nothing above 0x7F.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
            auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
            std::uint64_t special = (w & kHigh) | ((w - 0x2020202020202020ull) & ~w & kHigh) |
                                    has_zero(w ^ 0x2222222222222222ull) | has_zero(w ^ 0x5C5C5C5C5C5C5C5Cull);
            if (special) break;
            i += 8;
        }
        if (i >= n) break;
        unsigned char c = p[i];
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            int len = utf8_sequence(p + i, n - i);
            if (len > 0) {
                i += static_cast<std::size_t>(len);
                continue;
            }
            flush(i);
            out_.append(kReplacement);
            i += static_cast<std::size_t>(-len);
            run = i;
            continue;
        }
        flush(i);
        switch (c) {
            case '"': out_.append("\\\""); break;
            case '\\': out_.append("\\\\"); break;
            case '\b': out_.append("\\b"); break;
            case '\f': out_.append("\\f"); break;
            case '\n': out_.append("\\n"); break;
            case '\r': out_.append("\\r"); break;
            case '\t': out_.append("\\t"); break;
            default:
                out_.append("\\u00");
                out_.push_back(kHex[c >> 4]);
                out_.push_back(kHex[c & 0xF]);
        }
        ++i;
        run = i;
    }
    flush(n);
    out_.push_back('"');
}

void Writer::value(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: null(); break;
        case Value::value_t::boolean: boolean(v.get<bool>()); break;
        case Value::value_t::number_integer: integer(v.get<std::int64_t>()); break;
        case Value::value_t::number_unsigned: uinteger(v.get<std::uint64_t>()); break;
        case Value::value_t::number_float: f64(v.get<double>()); break;
        case Value::value_t::string: string(v.get_ref<const std::string&>()); break;
        case Value::value_t::array:
            begin_array();
            for (const auto& e : v.get_ref<const Array&>()) value(e);
            end_array();
            break;
        case Value::value_t::object:
            begin_object();
            for (const auto& [k, e] : v.get_ref<const Object&>()) {
                key(k);
                value(e);
            }
            end_object();
            break;
        default: null(); break;
    }
}

std::string dump(const Value& v, bool pretty) {
    Writer w(pretty);
    w.value(v);
    return w.take();
}

Value sorted_keys(const Value& v) {
    if (v.is_array()) {
        Value out = Value::array();
        auto& arr = out.get_ref<Array&>();
        arr.reserve(v.size());
        for (const auto& e : v.get_ref<const Array&>()) arr.push_back(sorted_keys(e));
        return out;
    }
    if (!v.is_object()) return v;
    const auto& obj = v.get_ref<const Object&>();
    std::vector<const Object::value_type*> members;
    members.reserve(obj.size());
    for (const auto& m : obj) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(),
                     [](auto* a, auto* b) { return a->first < b->first; });
    Value out = Value::object();
    auto& dst = out.get_ref<Object&>();
    for (const auto* m : members) dst.emplace_back(m->first, sorted_keys(m->second));
    return out;
}

}  // namespace qv::json
