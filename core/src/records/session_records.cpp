// Field tables of the session and connection-outcome records.
#include "records/session_records.hpp"

namespace qv {

std::string_view connect_error_kind_name(ConnectErrorKind k) { return json::enum_name(k); }

ConnectOutcome connect_opened(SessionInfo session) {
    ConnectOutcome o;
    o.ok = true;
    o.session = std::move(session);
    return o;
}

ConnectOutcome connect_failed(ConnectFailure failure) {
    ConnectOutcome o;
    o.failure = std::move(failure);
    return o;
}

}  // namespace qv

using namespace qv;

QV_RECORD_TABLE(NegotiatedCrypto, "NegotiatedCrypto",
                required_field<&NegotiatedCrypto::kex>("kex"),
                required_field<&NegotiatedCrypto::cipher>("cipher"),
                required_field<&NegotiatedCrypto::hostKey>("hostKey"),
                required_field<&NegotiatedCrypto::mac>("mac"),
                required_field<&NegotiatedCrypto::postQuantum>("postQuantum"),
                required_field<&NegotiatedCrypto::legacy>("legacy"))

QV_RECORD_TABLE(SessionInfo, "SessionInfo",
                required_field<&SessionInfo::id>("id"),
                required_field<&SessionInfo::title>("title"),
                required_field<&SessionInfo::logPath>("logPath"),
                required_field<&SessionInfo::logEnabled>("logEnabled"),
                required_field<&SessionInfo::capturePath>("capturePath"),
                required_field<&SessionInfo::protocol>("protocol"),
                required_field<&SessionInfo::target>("target"),
                required_field<&SessionInfo::host>("host"),
                required_field<&SessionInfo::port>("port"),
                required_field<&SessionInfo::sourceIp>("sourceIp"),
                required_field<&SessionInfo::serialSummary>("serialSummary"),
                required_field<&SessionInfo::keepaliveLabel>("keepaliveLabel"),
                required_field<&SessionInfo::notice>("notice"),
                required_field<&SessionInfo::legacyDevice>("legacyDevice"),
                required_field<&SessionInfo::crypto>("crypto"),
                required_field<&SessionInfo::request>("request"))

QV_RECORD_TABLE(ConnectFailure, "ConnectFailure",
                required_field<&ConnectFailure::message>("message"),
                required_field<&ConnectFailure::kind>("kind"),
                required_field<&ConnectFailure::ping>("ping"))

QV_RECORD_TABLE(ConnectOutcome, "ConnectOutcome",
                required_field<&ConnectOutcome::ok>("ok"),
                required_field<&ConnectOutcome::session>("session"),
                required_field<&ConnectOutcome::failure>("failure"))

QV_RECORD_TABLE(ApiSessionSummary, "ApiSessionSummary",
                required_field<&ApiSessionSummary::id>("id"),
                required_field<&ApiSessionSummary::title>("title"),
                required_field<&ApiSessionSummary::host>("host"),
                field_when_set<&ApiSessionSummary::port>("port"),
                required_field<&ApiSessionSummary::protocol>("protocol"),
                required_field<&ApiSessionSummary::logPath>("logPath"),
                required_field<&ApiSessionSummary::reconnecting>("reconnecting"),
                required_field<&ApiSessionSummary::reconnectAttempt>("reconnectAttempt"),
                required_field<&ApiSessionSummary::reconnectMax>("reconnectMax"),
                required_field<&ApiSessionSummary::reconnectGaveUp>("reconnectGaveUp"))

QV_RECORD_TABLE(LogStateReply, "LogStateReply",
                required_field<&LogStateReply::enabled>("enabled"),
                required_field<&LogStateReply::path>("path"))

QV_RECORD_TABLE(AttemptReport, "AttemptReport",
                required_field<&AttemptReport::ok>("ok"),
                field<&AttemptReport::message>("message"),
                field<&AttemptReport::kind>("kind"))

QV_RECORD_TABLE(MaxSessionSummary, "MaxSessionSummary",
                required_field<&MaxSessionSummary::connected>("connected"),
                required_field<&MaxSessionSummary::failed>("failed"),
                required_field<&MaxSessionSummary::total>("total"),
                required_field<&MaxSessionSummary::likelyMaxUsers>("likelyMaxUsers"),
                required_field<&MaxSessionSummary::headline>("headline"))
