// The field table of ConnectRequest: key order here is the order every writer
// emits and the reader numbers.
#include "records/connect_request.hpp"

namespace qv {

using CR = ConnectRequest;
using json::field;

std::string_view protocol_name(Protocol p) { return json::enum_name(p); }

Result<ConnectRequest> connect_request_from_text(std::string_view text) {
    return json::from_text<ConnectRequest>(text);
}
Result<ConnectRequest> connect_request_from_value(const json::Value& v) {
    return json::from_value<ConnectRequest>(v);
}
std::string connect_request_pretty(const ConnectRequest& r) { return json::to_pretty(r); }
std::string connect_request_compact(const ConnectRequest& r) { return json::to_compact(r); }
json::Value connect_request_value(const ConnectRequest& r) { return json::to_value(r); }

}  // namespace qv

const qv::json::RecordTable<qv::ConnectRequest>& qv::json::RecordTraits<qv::ConnectRequest>::table() {
    using qv::CR;
    static const RecordTable<CR> t{
        "ConnectRequest",
        {
            field<&CR::protocol>("protocol"),
            field<&CR::host>("host"),
            field<&CR::port>("port"),
            field<&CR::username>("username"),
            field<&CR::password>("password"),
            field<&CR::keyPath>("keyPath"),
            field<&CR::keyPassphrase>("keyPassphrase"),
            field<&CR::rememberKeyPassphrase>("rememberKeyPassphrase"),
            field<&CR::acceptChangedHostKey>("acceptChangedHostKey"),
            field<&CR::hostKeyPolicy>("hostKeyPolicy"),
            field<&CR::cliInteractive>("cliInteractive"),
            field<&CR::cliMode>("cliMode"),
            field<&CR::interactiveShell>("interactiveShell"),
            field<&CR::sourceIp>("sourceIp"),
            field<&CR::captureDevice>("captureDevice"),
            field<&CR::rememberCaptureNic>("rememberCaptureNic"),
            field<&CR::serialPort>("serialPort"),
            field<&CR::baud>("baud"),
            field<&CR::dataBits>("dataBits"),
            field<&CR::parity>("parity"),
            field<&CR::stopBits>("stopBits"),
            field<&CR::flow>("flow"),
            field<&CR::logEnabled>("logEnabled"),
            field<&CR::rawLog>("rawLog"),
            field<&CR::logPath>("logPath"),
            field<&CR::startCapture>("startCapture"),
            field<&CR::captureUnfiltered>("captureUnfiltered"),
            field<&CR::cols>("cols"),
            field<&CR::rows>("rows"),
            field<&CR::rememberPassword>("rememberPassword"),
            field<&CR::autoPing>("autoPing"),
            field<&CR::autoTrace>("autoTrace"),
            field<&CR::presence>("presence"),
            field<&CR::vendor>("vendor"),
            field<&CR::presenceCommand>("presenceCommand"),
            field<&CR::keepaliveEnabled>("keepaliveEnabled"),
            field<&CR::keepaliveIntervalS>("keepaliveIntervalS"),
            field<&CR::keepaliveMode>("keepaliveMode"),
            field<&CR::keepalivePayload>("keepalivePayload"),
            field<&CR::linkKeepaliveIntervalS>("linkKeepaliveIntervalS"),
            field<&CR::linkKeepaliveMax>("linkKeepaliveMax"),
            field<&CR::autoReconnect>("autoReconnect"),
            field<&CR::autoReconnectMax>("autoReconnectMax"),
            field<&CR::pty>("pty"),
            field<&CR::connectTimeoutS>("connectTimeoutS"),
            field<&CR::wallTimeoutS>("wallTimeoutS"),
            field<&CR::traceIo>("traceIo"),
            field<&CR::retries>("retries"),
            field<&CR::hostKeys>("hostKeys"),
            field<&CR::authMethods>("authMethods"),
            field<&CR::batch>("batch"),
            field<&CR::knownHosts>("knownHosts"),
            field<&CR::fontFamily>("fontFamily"),
            field<&CR::fontSizePt>("fontSizePt"),
            field<&CR::foreground>("foreground"),
            field<&CR::background>("background"),
            field<&CR::cursor>("cursor"),
            field<&CR::baudAutosense>("baudAutosense"),
            field<&CR::wake>("wake"),
            field<&CR::noWake>("noWake"),
            field<&CR::consoleUser>("consoleUser"),
            field<&CR::consolePassword>("consolePassword"),
            field<&CR::terminalType>("terminalType"),
            field<&CR::legacySsh>("legacySsh"),
            field<&CR::enablePassword>("enablePassword"),
            field<&CR::localForwards>("localForwards"),
            field<&CR::remoteForwards>("remoteForwards"),
            field<&CR::dynamicPort>("dynamicPort"),
            field<&CR::agentForward>("agentForward"),
            field<&CR::proxyJumps>("proxyJumps"),
            field<&CR::dcimSource>("dcimSource"),
            field<&CR::dcimId>("dcimId"),
            field<&CR::dcimStale>("dcimStale"),
            field<&CR::dcimTags>("dcimTags"),
            field<&CR::credentialRef>("credentialRef"),
        },
        &CR::further};
    return t;
}
