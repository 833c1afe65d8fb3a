// Field tables of the configuration records.
#include "records/config_records.hpp"

namespace qv {

std::vector<HighlightRule> default_highlight_rules() {
    return {
        {"error|fail|fatal|crit", "#e23d3d", "Errors"},
        {"warn", "#c48a12", "Warnings"},
    };
}

}  // namespace qv

using qv::AgentPolicy;
using qv::HighlightRule;
using qv::WindowFrame;

QV_RECORD_TABLE(HighlightRule, "HighlightRule",
                required_field<&HighlightRule::pattern>("pattern"),
                required_field<&HighlightRule::color>("color"),
                field<&HighlightRule::label>("label"))

QV_RECORD_TABLE(AgentPolicy, "AgentPolicy",
                field<&AgentPolicy::allow>("allow"),
                field<&AgentPolicy::requireApproval>("requireApproval"),
                field<&AgentPolicy::deny>("deny"))

QV_RECORD_TABLE(WindowFrame, "WindowFrame",
                required_field<&WindowFrame::x>("x"),
                required_field<&WindowFrame::y>("y"),
                required_field<&WindowFrame::width>("width"),
                required_field<&WindowFrame::height>("height"),
                field<&WindowFrame::maximized>("maximized"))
