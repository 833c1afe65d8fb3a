// Argument decoding with the records' own conversion texts.
#include "bridge/command_args.hpp"

#include <fmt/format.h>

#include "records/connect_request.hpp"
#include "records/session_records.hpp"
#include "records/session_tree.hpp"
#include "records/settings.hpp"

namespace qv::app {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace {

template <class T>
Status check_as(const json::Value& v) {
    T t{};
    return json::Codec<T>::read(v, t);
}

Status check_value(ArgType type, const json::Value& v) {
    switch (type) {
        case ArgType::String: return check_as<std::string>(v);
        case ArgType::Bool: return check_as<bool>(v);
        case ArgType::U16: return check_as<std::uint16_t>(v);
        case ArgType::Integer: return check_as<std::uint64_t>(v);
        case ArgType::StringList: return check_as<std::vector<std::string>>(v);
        case ArgType::AnyJson: return {};
        case ArgType::ConnectRequest: return check_as<ConnectRequest>(v);
        case ArgType::Settings: return check_as<Settings>(v);
        case ArgType::SessionTree: return check_as<SessionTree>(v);
        case ArgType::AttemptReports: return check_as<std::vector<AttemptReport>>(v);
    }
    return {};
}

}  // namespace

Result<CommandArgs> decode_command_args(const CommandRow& row, const json::Value& args) {
    CommandArgs out;
    if (row.args.empty()) return out;
    if (!args.is_null() && !args.is_object())
        return make_error(invalid_args_text(row.args.front().key, row.name,
                                            fmt::format("invalid type: {}, expected a map", json::describe(args))));
    for (const ArgRow& a : row.args) {
        const json::Value* v = nullptr;
        if (args.is_object()) {
            // The last of repeated keys wins, as a map reader would keep it.
            for (const auto& [k, val] : json::members(args))
                if (k == a.key) v = &val;
        }
        if (!v || (v->is_null() && a.optional)) {
            if (a.optional) continue;
            if (!v) return make_error(invalid_args_text(a.key, row.name, fmt::format("missing field `{}`", a.key)));
        }
        if (auto st = check_value(a.type, *v); !st)
            return make_error(invalid_args_text(a.key, row.name, st.error().message));
        out.put(std::string(a.key), *v);
    }
    return out;
}

const json::Value* CommandArgs::value(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end() || it->second.is_null()) return nullptr;
    return &it->second;
}

std::string CommandArgs::text(std::string_view key) const {
    const auto* v = value(key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool CommandArgs::flag(std::string_view key) const {
    const auto* v = value(key);
    return v && v->is_boolean() && v->get<bool>();
}

std::optional<bool> CommandArgs::opt_flag(std::string_view key) const {
    const auto* v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::uint16_t CommandArgs::u16(std::string_view key) const {
    const auto* v = value(key);
    std::uint16_t out = 0;
    if (v) (void)json::Codec<std::uint16_t>::read(*v, out);
    return out;
}

std::uint64_t CommandArgs::integer(std::string_view key) const { return opt_integer(key).value_or(0); }

std::optional<std::uint64_t> CommandArgs::opt_integer(std::string_view key) const {
    const auto* v = value(key);
    std::uint64_t out = 0;
    if (!v || !json::Codec<std::uint64_t>::read(*v, out)) return std::nullopt;
    return out;
}

std::optional<std::string> CommandArgs::opt_text(std::string_view key) const {
    const auto* v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::vector<std::string> CommandArgs::text_list(std::string_view key) const {
    std::vector<std::string> out;
    if (const auto* v = value(key)) (void)json::Codec<std::vector<std::string>>::read(*v, out);
    return out;
}

json::Value CommandArgs::any(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? json::Value() : it->second;
}

}  // namespace qv::app
