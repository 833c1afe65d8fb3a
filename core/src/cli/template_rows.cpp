// Printing the rows a template made of a command's output.
#include "cli/template_rows.hpp"

#include <algorithm>

namespace qv::cli {

std::string format_template_rows(const std::vector<exec::TemplateRow>& rows) {
    if (rows.empty()) return "(no rows matched the template)\n";
    std::vector<std::string> header;
    for (const auto& row : rows) {
        for (const auto& [name, value] : row) {
            if (std::find(header.begin(), header.end(), name) == header.end()) header.push_back(name);
        }
    }
    const auto join_line = [&](const auto& cell) {
        std::string line;
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (i > 0) line += '\t';
            line += cell(header[i]);
        }
        return line + "\n";
    };
    std::string out = join_line([](const std::string& name) { return name; });
    for (const auto& row : rows) {
        out += join_line([&](const std::string& name) {
            const auto it = row.find(name);
            return it == row.end() ? std::string() : it->second;
        });
    }
    return out;
}

json::Value template_rows_json(const std::vector<exec::TemplateRow>& rows) {
    json::Value out = json::Value::array();
    for (const auto& row : rows) {
        json::Value object = json::Value::object();
        for (const auto& [name, value] : row) object[name] = value;
        out.push_back(std::move(object));
    }
    return out;
}

}  // namespace qv::cli
