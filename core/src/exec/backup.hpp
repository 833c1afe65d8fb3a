// Configuration backups and the structured diff: which command prints a
// device's configuration and what to try when the device rejects it, the
// vendor choice, and saved outputs turned into keyed records and compared.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exec/textfsm.hpp"
#include "records/exec_records.hpp"
#include "base/result.hpp"

namespace qv::exec {

// (section, key) to value, ordered by section then key, byte order.
using ParsedRecords = std::map<std::pair<std::string, std::string>, std::string>;

// Changes are the shared DiffChange records; `kind` is "added", "removed"
// or "changed", and a side without a value is an empty text.


// Not empty and not "auto" (any case) after trimming.
bool vendor_option_set(std::string_view text);
// The explicit vendor, else the profile's, else what the output shows;
// trimmed, letters kept. Empty when nothing names one.
std::string choose_vendor(std::string_view explicit_vendor, std::string_view profile_vendor, std::string_view output);
std::optional<std::string> detect_vendor(std::string_view output);
std::string running_config_command(std::string_view vendor);
// The other family's name: "ios" for Junos, "junos" for everything else.
std::string alternate_backup_vendor(std::string_view vendor);
bool is_unknown_command_output(std::string_view output);

ParsedRecords parse_config_sections(std::string_view text);
ParsedRecords template_rows_to_records(const std::vector<TemplateRow>& rows);
// Changes in key order; fails only with a template's own error.
Result<std::vector<DiffChange>> diff_parsed_outputs(std::string_view left, std::string_view right,
                                                    const std::optional<std::string>& template_text);
std::string format_diff_changes(const std::vector<DiffChange>& changes);
// A compact JSON array of {section, key, kind, before, after}.
std::string diff_changes_json(const std::vector<DiffChange>& changes);

// --- taking a configuration from a device ---

// Runs one command on the open session: `vendor` is the family the engine
// should expect, none for plain. A failed run is its error text.
using BackupCommandRunner =
    std::function<Result<RunReport>(const std::string& command, const std::optional<std::string>& vendor)>;

// Picks the family (already chosen, else "show version" and detection, else
// "ios"), asks for the configuration and falls back to the other family's
// command once when the device does not know the first one.
// `detection_text_after` gives the session output to add to the "show
// version" report for detection.
Result<std::string> fetch_running_config(std::string family, const BackupCommandRunner& run,
                                         const std::function<std::string()>& session_text);

// The configuration in a report: the last result for `command` that is ok,
// not an unknown-command answer and not blank. Untrimmed.
std::optional<std::string> config_from_report(const RunReport& report, std::string_view command);

}  // namespace qv::exec
