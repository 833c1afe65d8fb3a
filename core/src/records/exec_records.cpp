// Field tables of the command-run records. A report leaves out what did not
// happen (no checks, no elevation, no error code, no remote exit status)
// rather than writing null or false: agents validate it against schemas that
// type those members as integers and objects.
#include "records/exec_records.hpp"

using qv::AuditEntry;
using qv::DeviceLogin;
using qv::DiffChange;
using qv::ElevationResult;
using qv::ExecResult;
using qv::ExpectResult;
using qv::RunReport;
using qv::SafePasteLine;
using qv::SafePasteReport;
using qv::TransportCheck;

QV_RECORD_TABLE(ElevationResult, "ElevationResult",
                required_field<&ElevationResult::used>("used"),
                required_field<&ElevationResult::method>("method"),
                required_field<&ElevationResult::prompted>("prompted"),
                required_field<&ElevationResult::nopasswd>("nopasswd"),
                required_field<&ElevationResult::result>("result"))

QV_RECORD_TABLE(ExecResult, "ExecResult",
                required_field<&ExecResult::command>("command"),
                required_field<&ExecResult::ok>("ok"),
                required_field<&ExecResult::output>("output"),
                required_field<&ExecResult::prompt>("prompt"),
                required_field<&ExecResult::matched_error>("matched_error"),
                required_field<&ExecResult::timed_out>("timed_out"),
                required_field<&ExecResult::duration_ms>("duration_ms"),
                field_when_set<&ExecResult::elevation>("elevation"),
                field_when_set<&ExecResult::error_code>("error_code"),
                field_when_set<&ExecResult::remote_exit>("remote_exit"))

QV_RECORD_TABLE(ExpectResult, "ExpectResult",
                required_field<&ExpectResult::command>("command"),
                required_field<&ExpectResult::ok>("ok"),
                required_field<&ExpectResult::output>("output"),
                required_field<&ExpectResult::prompt>("prompt"),
                required_field<&ExpectResult::expect_match>("expect_match"),
                required_field<&ExpectResult::expect_no_match>("expect_no_match"),
                required_field<&ExpectResult::matched>("matched"),
                required_field<&ExpectResult::timed_out>("timed_out"),
                required_field<&ExpectResult::matched_error>("matched_error"),
                required_field<&ExpectResult::duration_ms>("duration_ms"))

QV_RECORD_TABLE(RunReport, "RunReport",
                required_field<&RunReport::ok>("ok"),
                required_field<&RunReport::prompt>("prompt"),
                required_field<&RunReport::commands>("commands"),
                required_field<&RunReport::verify>("verify"),
                field_when_set<&RunReport::checks>("checks"),
                field_when_set<&RunReport::elevated>("elevated"),
                field_when_set<&RunReport::error_code>("error_code"),
                field_when_set<&RunReport::remote_exit>("remote_exit"))

QV_RECORD_TABLE(SafePasteLine, "SafePasteLine",
                required_field<&SafePasteLine::line>("line"),
                required_field<&SafePasteLine::text>("text"),
                required_field<&SafePasteLine::state>("state"))

QV_RECORD_TABLE(SafePasteReport, "SafePasteReport",
                required_field<&SafePasteReport::ok>("ok"),
                required_field<&SafePasteReport::status>("status"),
                required_field<&SafePasteReport::total>("total"),
                required_field<&SafePasteReport::applied>("applied"),
                required_field<&SafePasteReport::skipped>("skipped"),
                required_field<&SafePasteReport::remaining>("remaining"),
                required_field<&SafePasteReport::sent>("sent"),
                required_field<&SafePasteReport::line>("line"),
                required_field<&SafePasteReport::text>("text"),
                required_field<&SafePasteReport::reason>("reason"),
                required_field<&SafePasteReport::pattern>("pattern"),
                required_field<&SafePasteReport::output>("output"),
                required_field<&SafePasteReport::message>("message"),
                required_field<&SafePasteReport::lines>("lines"))

QV_RECORD_TABLE(DiffChange, "DiffChange",
                required_field<&DiffChange::section>("section"),
                required_field<&DiffChange::key>("key"),
                required_field<&DiffChange::kind>("kind"),
                required_field<&DiffChange::before>("before"),
                required_field<&DiffChange::after>("after"))

QV_RECORD_TABLE(AuditEntry, "AuditEntry",
                required_field<&AuditEntry::who>("who"),
                required_field<&AuditEntry::what>("what"),
                required_field<&AuditEntry::when>("when"),
                required_field<&AuditEntry::device>("device"),
                required_field<&AuditEntry::port>("port"),
                required_field<&AuditEntry::result>("result"))

QV_RECORD_TABLE(DeviceLogin, "DeviceLogin",
                required_field<&DeviceLogin::user>("user"),
                required_field<&DeviceLogin::source>("source"),
                required_field<&DeviceLogin::when>("when"),
                required_field<&DeviceLogin::line>("line"))

QV_RECORD_TABLE(TransportCheck, "TransportCheck",
                required_field<&TransportCheck::ok>("ok"),
                required_field<&TransportCheck::transport>("transport"),
                required_field<&TransportCheck::duration_ms>("duration_ms"),
                required_field<&TransportCheck::detail>("detail"))
