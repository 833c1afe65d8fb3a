// Output templates in a small TextFSM-style language: Value lines naming
// fields with their expressions, a Start line, and rules whose ${NAME}
// placeholders become named groups. One state; "-> Record" is the only
// action. Every expression is RE2.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "base/result.hpp"

namespace qv::exec {

struct TemplateRule {
    std::shared_ptr<const RE2> regex;  // the pattern with every placeholder expanded
    std::vector<std::string> names;    // placeholder names in order of appearance
    bool record = false;
};

// One parsed record: field name to captured text, in byte order of the
// names. A field no matching rule captured is absent, not empty.
using TemplateRow = std::map<std::string, std::string>;

// The rules of a template, or the first error as a sentence for a person.
Result<std::vector<TemplateRule>> parse_textfsm_template(std::string_view text);

// The rows in the order they were completed; never fails.
std::vector<TemplateRow> apply_textfsm_template(const std::vector<TemplateRule>& rules, std::string_view output);

}  // namespace qv::exec
