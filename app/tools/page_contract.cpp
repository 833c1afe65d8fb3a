// Build-time printer of the page contract: the program's command table as
// the page's TypeScript declarations, or as the JSON the page's browser test
// checks every call against. The page build runs it, so the page compiles
// against the table the handler decodes with.
//   page_contract --typescript | --json
#include <cstdio>
#include <string>
#include <string_view>

#include "bridge/command_table.hpp"

namespace {

using qv::app::ArgRow;
using qv::app::ArgType;

// The argument's type in the page's TypeScript; the record types come from
// the page's records module.
std::string_view ts_type(ArgType t) {
    switch (t) {
        case ArgType::String: return "string";
        case ArgType::Bool: return "boolean";
        case ArgType::U16: return "number";
        case ArgType::Integer: return "number";
        case ArgType::StringList: return "string[]";
        case ArgType::AnyJson: return "unknown";
        case ArgType::ConnectRequest: return "ConnectRequest";
        case ArgType::Settings: return "Settings";
        case ArgType::SessionTree: return "SessionTree";
        case ArgType::AttemptReports: return "unknown[]";
    }
    return "unknown";
}

// The shape the browser test checks a sent value against.
std::string_view check_type(ArgType t) {
    switch (t) {
        case ArgType::String: return "string";
        case ArgType::Bool: return "bool";
        case ArgType::U16: return "u16";
        case ArgType::Integer: return "integer";
        case ArgType::StringList: return "strings";
        case ArgType::AnyJson: return "any";
        case ArgType::ConnectRequest: return "object";
        case ArgType::Settings: return "object";
        case ArgType::SessionTree: return "object";
        case ArgType::AttemptReports: return "list";
    }
    return "any";
}

void print_typescript() {
    std::string out =
        "// Generated at build time from the program's command table by app/tools/page_contract.cpp;\n"
        "// do not edit. Each command's argument keys, as the handler decodes them.\n"
        "import type { ConnectRequest, SessionTree, Settings } from \"../records\";\n\n"
        "export interface CommandArgs {\n";
    for (const auto& row : qv::app::command_table()) {
        out += "  ";
        out += row.name;
        if (row.args.empty()) {
            out += ": Record<string, never>;\n";
            continue;
        }
        out += ": {";
        for (const ArgRow& a : row.args) {
            out += a.key == row.args.front().key ? " " : "; ";
            out += a.key;
            out += a.optional ? "?: " : ": ";
            out += ts_type(a.type);
        }
        out += " };\n";
    }
    out += "}\n\nexport type CommandName = keyof CommandArgs;\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

void print_json() {
    // Names and keys are plain identifiers (the table checks so when it
    // compiles): nothing to escape.
    std::string out = "{";
    bool first = true;
    for (const auto& row : qv::app::command_table()) {
        out += first ? "\n  \"" : ",\n  \"";
        first = false;
        out += row.name;
        out += "\": {";
        bool first_arg = true;
        for (const ArgRow& a : row.args) {
            out += first_arg ? "\"" : ", \"";
            first_arg = false;
            out += a.key;
            out += "\": \"";
            if (a.optional) out += "?";
            out += check_type(a.type);
            out += "\"";
        }
        out += "}";
    }
    out += "\n}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 2 ? argv[1] : "";
    if (mode == "--typescript") print_typescript();
    else if (mode == "--json") print_json();
    else {
        std::fputs("usage: page_contract --typescript | --json\n", stderr);
        return 2;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
