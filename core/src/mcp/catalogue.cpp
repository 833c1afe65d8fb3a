// The fixed tool list answered to tools/list.
#include "mcp/catalogue.hpp"

#include <array>
#include <initializer_list>
#include <string>

namespace qv::mcp {

namespace {

using json::Value;

struct Arg {
    std::string_view name;
    std::string_view type;  // "string", "integer", "boolean" or "array" (of strings)
    std::string_view description = {};
    std::initializer_list<std::string_view> choices = {};
    int default_number = -1;  // none below 0
};

Value arg_schema(const Arg& a) {
    Value v = Value::object();
    auto& m = json::members(v);
    m.emplace_back("type", std::string(a.type));
    if (!a.description.empty()) m.emplace_back("description", std::string(a.description));
    if (a.choices.size() != 0) {
        Value list = Value::array();
        for (auto c : a.choices) list.push_back(std::string(c));
        m.emplace_back("enum", std::move(list));
    }
    if (a.default_number >= 0) m.emplace_back("default", a.default_number);
    if (a.type == "array") m.emplace_back("items", Value::object({{"type", "string"}}));
    return v;
}

Value object_schema(std::initializer_list<Arg> args, std::initializer_list<std::string_view> required) {
    Value props = Value::object();
    for (const Arg& a : args) json::members(props).emplace_back(std::string(a.name), arg_schema(a));
    Value req = Value::array();
    for (auto r : required) req.push_back(std::string(r));
    Value v = Value::object();
    auto& m = json::members(v);
    m.emplace_back("type", "object");
    m.emplace_back("properties", std::move(props));
    m.emplace_back("required", std::move(req));
    return v;
}

Value output_schema() {
    Value props = Value::object();
    auto& p = json::members(props);
    p.emplace_back("ok", Value::object({{"type", "boolean"}}));
    p.emplace_back("id", Value::object({{"type", "string"}}));
    p.emplace_back("error", Value::object({{"type", "string"}}));
    p.emplace_back("commands", Value::object({{"type", "array"}}));
    Value port = Value::object();
    json::members(port).emplace_back("type", "integer");
    json::members(port).emplace_back("description", "TCP port of the session. 22 when the caller omitted it.");
    json::members(port).emplace_back("default", 22);
    p.emplace_back("port", std::move(port));
    p.emplace_back("elevated", Value::object({{"type", "boolean"}}));
    p.emplace_back("elevation", Value::object({{"type", "object"}}));
    p.emplace_back("error_code", Value::object({{"type", "integer"}}));
    p.emplace_back("remote_exit", Value::object({{"type", "integer"}}));
    Value v = Value::object();
    json::members(v).emplace_back("type", "object");
    json::members(v).emplace_back("properties", std::move(props));
    return v;
}

// The hints follow from the name alone.
constexpr std::array<std::string_view, 11> kReadOnly = {"list_sessions", "exec",        "show",     "get",
                                                        "status",        "read_session", "wait_for_output",
                                                        "scan_ports",    "ping_host",    "trace_host",
                                                        "read_events"};
constexpr std::array<std::string_view, 3> kDestructive = {"send_session", "configure", "send_break"};
constexpr std::array<std::string_view, 7> kWithOutput = {"exec",      "show",         "get",          "status",
                                                         "configure", "open_session", "list_sessions"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
    for (auto n : list)
        if (n == name) return true;
    return false;
}

Value tool_definition(std::string_view name, std::string_view description, Value input_schema) {
    Value hints = Value::object();
    auto& h = json::members(hints);
    h.emplace_back("readOnlyHint", listed(kReadOnly, name));
    h.emplace_back("destructiveHint", listed(kDestructive, name));
    h.emplace_back("idempotentHint", name == "close_session");
    h.emplace_back("openWorldHint", true);
    Value v = Value::object();
    auto& m = json::members(v);
    m.emplace_back("name", std::string(name));
    m.emplace_back("description", std::string(description));
    m.emplace_back("inputSchema", std::move(input_schema));
    m.emplace_back("annotations", std::move(hints));
    if (listed(kWithOutput, name)) m.emplace_back("outputSchema", output_schema());
    return v;
}

Value build_catalogue() {
    Value list = Value::array();
    auto add = [&](std::string_view name, std::string_view description, Value schema) {
        list.push_back(tool_definition(name, description, std::move(schema)));
    };
    const Arg id{"id", "string"};
    add("list_sessions", "List open Quivenly sessions.", object_schema({}, {}));
    add("open_session",
        "Open an SSH, Telnet, or serial session. Pass credential as a name (QUIVENLY_CRED_NAME, the keychain, or the "
        "vault). A raw password is refused.",
        object_schema({{"host", "string"},
                       {"port", "integer", "TCP port. 22 when omitted.", {}, 22},
                       {"protocol", "string", {}, {"ssh", "telnet", "serial"}},
                       {"username", "string"},
                       {"credential", "string",
                        "Credential name or op://, bw://, vault://, keychain:// reference. The secret is not returned."},
                       {"enableCredential", "string"},
                       {"sudoCredential", "string",
                        "Credential name for a remote sudo prompt. A raw sudo password is refused."},
                       {"password", "string", "Refused. Use credential."},
                       {"keyPath", "string"},
                       {"serialPort", "string"}},
                      {}));
    add("send_session",
        "Send text to an open session. Show, display, get, ping, and traceroute run. A command that would change the "
        "device waits for a person in the Quivenly window or on the terminal. Denial or a timeout means it is not "
        "sent. This tool has no field that grants approval. Prefer exec when you need to know the command finished.",
        object_schema({id,
                       {"data", "string"},
                       {"lineDelayMs", "integer", "Milliseconds between lines. Serial defaults to 30 when omitted."},
                       {"charDelayMs", "integer", "Milliseconds between characters."},
                       {"waitForEcho", "boolean", "Wait until the device echoes each line before sending the next."}},
                      {"id", "data"}));
    add("exec",
        "Read-only commands on the session opened by open_session. Pass that same id. This does not open a new "
        "connection and it does not send configure, commit, write, copy, or reload. A command outside the allowlist "
        "returns approval_required and is not sent. A client can auto-allow this tool.",
        object_schema(
            {id,
             {"commands", "array"},
             {"prompt", "string"},
             {"timeoutMs", "integer"},
             {"stopOnError", "boolean"},
             {"errorPatterns", "array"},
             {"disablePaging", "boolean"},
             {"vendor", "string"},
             {"verify", "string"},
             {"expectMatch", "string"},
             {"expectNoMatch", "string"},
             {"breakFirst", "boolean"},
             {"breakMs", "integer"},
             {"lineDelayMs", "integer", "Extra milliseconds after the prompt, before the next command. Serial defaults to 30."},
             {"charDelayMs", "integer"},
             {"waitForEcho", "boolean",
              "Do not send the next command until this command's text is echoed. The prompt is still required."},
             {"sudoCredential", "string", "Credential name for sudo. The secret is not returned."},
             {"elevate", "string", "auto (default) tries sudo -n true first. off does not."},
             {"sudoTimeoutSec", "integer", "Seconds to wait for a sudo prompt. 10 when omitted."}},
            {"id", "commands"}));
    add("show",
        "Run one allowlisted show or display command on an open session. Reuses the id from open_session. A client "
        "can auto-allow this tool. Anything outside the allowlist is not sent.",
        object_schema({id, {"command", "string", "For example: show version"}, {"vendor", "string"}}, {"id", "command"}));
    add("get",
        "Run one allowlisted get, file show, or file list command on an open session. Reuses the id from "
        "open_session. A client can auto-allow this tool. Anything outside the allowlist is not sent.",
        object_schema({id, {"command", "string"}, {"vendor", "string"}}, {"id", "command"}));
    add("status",
        "Read the text already buffered for an open session. Sends nothing and opens nothing. A client can "
        "auto-allow this tool.",
        object_schema({id}, {"id"}));
    add("configure",
        "Config-changing commands on an open session. A person has to approve each one. There is no argument that "
        "grants that approval. Reuses the id from open_session. Keep this tool behind a client approval prompt.",
        object_schema({id, {"commands", "array"}, {"vendor", "string"}, {"timeoutMs", "integer"}}, {"id", "commands"}));
    add("safe_paste",
        "Paste a configuration block into an open session one line at a time. Waits for the echo and the prompt, "
        "and pauses before the next line when the device prints a CLI error. The result names the 1-based line, the "
        "line text, and the device output. action is start (default), status, resume, skip, or abort. resume sends "
        "the paused line again. skip leaves it and continues. abort stops. dryRun plans the paste and sends nothing. "
        "A change waits for a person. There is no field that grants approval.",
        object_schema(
            {id,
             {"text", "string", "The configuration block. Required when action is start."},
             {"action", "string",
              "start pastes text. status reads the current report. resume, skip, and abort control a paused paste.",
              {"start", "status", "resume", "skip", "abort"}},
             {"lineDelayMs", "integer", "Milliseconds between lines. SSH and Telnet default to 20. Serial defaults to 100."},
             {"charDelayMs", "integer",
              "Milliseconds between characters. Serial defaults to 1. SSH and Telnet default to 0."},
             {"verifyEcho", "boolean", "Wait until the device echoes each line. Defaults to true."},
             {"waitForPrompt", "boolean", "Wait until the device prompt returns before the next line. Defaults to true."},
             {"timeoutMs", "integer", "How long to wait for the echo and prompt on one line. Defaults to 8000."},
             {"errorPatterns", "array",
              "Extra device error lines. Built-in patterns already cover Cisco and Juniper errors."},
             {"vendor", "string"},
             {"prompt", "string", "Regular expression that counts as the prompt. Omit it to use the detected prompt."},
             {"dryRun", "boolean", "Plan the paste and send nothing."}},
            {"id"}));
    add("send_break",
        "Send a serial BREAK (default 300 ms), Telnet IAC BRK, or an SSH RFC 4335 break on an open session. A break "
        "can interrupt boot, so a person must approve it. durationMs is optional, from 250 to 5000. There is no "
        "argument that grants that approval.",
        object_schema({id, {"durationMs", "integer"}}, {"id"}));
    add("read_session", "Read the text currently buffered for a session.", object_schema({id}, {"id"}));
    add("close_session", "Close a session.", object_schema({id}, {"id"}));
    add("wait_for_output", "Wait until a session's output contains a pattern.",
        object_schema({id, {"pattern", "string"}, {"timeoutMs", "integer"}}, {"id"}));
    add("scan_ports", "Only scan devices you are allowed to test. TCP connect scan from the selected source address.",
        object_schema({{"host", "string"},
                       {"ports", "string", "22,80,443 or 1-1024. Omit for the admin preset."},
                       {"sourceIp", "string"},
                       {"timeoutMs", "integer"},
                       {"concurrency", "integer"}},
                      {"host"}));
    add("ping_host", "Ping a host.", object_schema({{"host", "string"}}, {"host"}));
    add("trace_host", "Traceroute a host, or a single TCP check when traceroute cannot run.",
        object_schema({{"host", "string"}, {"sourceIp", "string"}, {"port", "integer"}}, {"host"}));
    add("read_events", "Read the local API event stream.", object_schema({}, {}));
    return json::sorted_keys(list);
}

}  // namespace

const json::Value& tool_catalogue() {
    static const Value catalogue = build_catalogue();
    return catalogue;
}

}  // namespace qv::mcp
