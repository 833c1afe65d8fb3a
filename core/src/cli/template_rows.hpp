// Template rows as the command line prints them: a tab-separated table in
// text mode, an array of objects in JSON mode.
#pragma once

#include <string>
#include <vector>

#include "exec/textfsm.hpp"
#include "base/json.hpp"

namespace qv::cli {

// "(no rows matched the template)" for none; else a header of every field
// in first-seen order and one line per row, fields joined by a tab, a row's
// missing field empty. Each line ends in a line feed.
std::string format_template_rows(const std::vector<exec::TemplateRow>& rows);

// [{field: text, ...}, ...], fields in byte order.
json::Value template_rows_json(const std::vector<exec::TemplateRow>& rows);

}  // namespace qv::cli
