// Exec requests, script steps, prelude steps, outcomes, exit statuses,
// read-failure texts, scoring and the serial hints.
#include <gtest/gtest.h>

#include "exec/exec_request.hpp"
#include "exec/script_step.hpp"
#include "exec/serial_hints.hpp"

using namespace qv::exec;
using qv::ExecResult;
using qv::RunReport;
using qv::ScriptStep;

namespace {

std::vector<std::string> texts(const std::vector<ScriptStep>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(step_text(s));
    return out;
}

}  // namespace

TEST(ScriptStepText, Table) {
    struct Case {
        const char* in;
        std::optional<std::string> want;
    } cases[] = {
        {"  !break  ", "!break"},
        {"--break", "!break"},
        {"!Break", "!Break"},
        {"!sleep", "!sleep"},
        {"!sleep -5", "!sleep -5"},
        {"!sleep 2 ms", "!sleep 2"},
        {"!sleep500", "!sleep 500"},
        {"!sleep 500msms", "!sleep 500"},
        {"!sleep +7", "!sleep 7"},
        {"!sleep 18446744073709551616", "!sleep 18446744073709551616"},
        {"   ", std::nullopt},
        {" show ver ", "show ver"},
    };
    for (const auto& c : cases) {
        auto s = parse_script_step(c.in);
        ASSERT_EQ(s.has_value(), c.want.has_value()) << c.in;
        if (s) {
            EXPECT_EQ(step_text(*s), *c.want) << c.in;
        }
    }
    // The big count stays a command line, not a pause.
    EXPECT_TRUE(std::holds_alternative<ScriptStep::Text>(parse_script_step("!sleep 18446744073709551616")->step));
}

TEST(ExecRequestParse, StepsDefaultsAndKeys) {
    auto r = parse_exec_request(R"({"command":"show ver","commands":["a","!break",5,""],"breakFirst":true})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(texts(r->steps), (std::vector<std::string>{"!break", "show ver", "a", "!break"}));
    EXPECT_EQ(r->timeout.count(), 8000);
    EXPECT_TRUE(r->stop_on_error);
    EXPECT_EQ(r->break_ms, 300u);
    EXPECT_EQ(r->sudo_timeout_s, 10u);

    EXPECT_EQ(parse_exec_request(R"({"timeoutMs":-1})")->timeout.count(), 8000);
    EXPECT_EQ(parse_exec_request(R"({"timeoutMs":2.5})")->timeout.count(), 8000);
    EXPECT_EQ(parse_exec_request(R"({"timeout_ms":2500})")->timeout.count(), 2500);
    EXPECT_EQ(parse_exec_request(R"({"timeoutMs":"x","timeout_ms":2500})")->timeout.count(), 2500);
    EXPECT_TRUE(parse_exec_request(R"({"elevate":"OFF "})")->elevate_off);
    EXPECT_FALSE(parse_exec_request(R"({"elevate":"sometimes"})")->elevate_off);
    EXPECT_FALSE(parse_exec_request(R"({"stop_on_error":false})")->stop_on_error);
    // errorPatterns present but not an array: no patterns, the snake key is not read.
    EXPECT_TRUE(parse_exec_request(R"({"errorPatterns":"x","error_patterns":["y"]})")->error_patterns.empty());
    EXPECT_EQ(parse_exec_request(R"({"error_patterns":[" y ",1]})")->error_patterns,
              (std::vector<std::string>{" y "}));
    EXPECT_EQ(parse_exec_request(R"({"prompt":""})")->prompt, std::optional<std::string>(""));
    EXPECT_FALSE(parse_exec_request(R"({"terminator":""})")->terminator);
    EXPECT_TRUE(parse_exec_request("[1,2]")->steps.empty());
    EXPECT_EQ(parse_exec_request("{nope").error().message, "Send an exec object with commands.");

    auto lookup = [](std::string_view ref) -> std::optional<std::string> {
        if (ref == "lab") return std::string("s3cret");
        return std::nullopt;
    };
    EXPECT_EQ(parse_exec_request(R"({"sudoCredential":"lab"})", lookup)->sudo_password, "s3cret");
    EXPECT_EQ(parse_exec_request(R"({"sudoPassword":"pw","sudoCredential":"lab"})", lookup)->sudo_password, "pw");
    EXPECT_EQ(parse_exec_request(R"({"sudoCredential":"none"})", lookup)->sudo_password, "");
}

TEST(PreludeSteps, EndPagingAndEnable) {
    const std::vector<ScriptStep> show{ScriptStep{ScriptStep::Text{"show ver"}}};
    struct Case {
        const char* name;
        const char* output;
        const char* vendor;
        bool prepare;
        const char* enable;
        std::vector<std::string> want;
    } cases[] = {
        {"config mode", "R1(config)#", "ios", true, "", {"end", "show ver"}},
        {"paging at user prompt", "R1>", "", true, "", {"terminal length 0", "show ver"}},
        {"junos gives no paging here", "user@r1>", "junos", true, "", {"show ver"}},
        {"no prepare", "R1>", "ios", false, "", {"show ver"}},
        {"enable for ios", "R1>", "ios", false, "pw", {"enable", "show ver"}},
        {"already privileged", "R1#", "ios", false, "pw", {"show ver"}},
        {"blank vendor with prepare", "R1>", " ", true, "pw", {"terminal length 0", "enable", "show ver"}},
        {"linux vendor", "qv@host:~$", "linux", false, "pw", {"show ver"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texts(prelude_steps(c.output, c.vendor, c.prepare, c.enable, show)), c.want) << c.name;
    EXPECT_TRUE(prelude_steps("R1(config)#", "ios", true, "pw", {}).empty());
    const std::vector<ScriptStep> own{ScriptStep{ScriptStep::Text{" terminal length 0 "}},
                                      ScriptStep{ScriptStep::Text{"enable 15"}}};
    EXPECT_EQ(texts(prelude_steps("R1>", "ios", true, "pw", own)),
              (std::vector<std::string>{" terminal length 0 ", "enable 15"}));
}

TEST(RunOutcome, NamesAndExitCodes) {
    EXPECT_EQ(classify_run_outcome(false, "abc", "channel closed"), "partial");
    EXPECT_EQ(classify_run_outcome(false, "  ", "Timed out"), "timeout");
    EXPECT_EQ(classify_run_outcome(true, "line\n --More-- ", ""), "partial");
    EXPECT_EQ(classify_run_outcome(true, "R1#", ""), "complete");
    EXPECT_EQ(classify_run_outcome(false, "x", "bad"), "failed");

    ExecResult good;
    good.ok = true;
    ExecResult slow;
    slow.timed_out = true;
    RunReport verify_failed;
    verify_failed.commands = {good};
    verify_failed.verify = qv::ExpectResult{};
    EXPECT_EQ(exec_exit_code(verify_failed), 1);
    RunReport timed;
    timed.commands = {slow};
    EXPECT_EQ(exec_exit_code(timed), 3);
    RunReport remote;
    remote.remote_exit = 300;
    EXPECT_EQ(exec_exit_code(remote), 255);
    remote.remote_exit = -2;
    EXPECT_EQ(exec_exit_code(remote), 0);  // a negative remote status clamps to 0
    RunReport coded;
    coded.ok = true;
    coded.error_code = 12;
    EXPECT_EQ(exec_exit_code(coded), 12);
    coded.error_code = 9;
    EXPECT_EQ(exec_exit_code(coded), 0);
}

TEST(ReadFailure, Wording) {
    EXPECT_EQ(read_failure_message("read timed out", "R1#"), "Timed out waiting for the prompt.");
    EXPECT_EQ(read_failure_message("serial timeout", ""), "serial timeout");
    EXPECT_EQ(read_failure_message("timeout", "some text"), "Timed out waiting for the prompt.");
    EXPECT_EQ(read_failure_message("  disk full  ", ""), "disk full");
    EXPECT_EQ(read_failure_message("The device closed the connection.", ""), "The device closed the connection.");
    EXPECT_EQ(read_failure_message("Error", "show x\n% Invalid input detected\n"), "% Invalid input detected");
    EXPECT_EQ(read_failure_message("Telnet session not open", ""), "The Telnet connection closed before the next prompt.");
    EXPECT_EQ(read_failure_message("serial port not open", ""), "The serial connection closed before the next prompt.");
    EXPECT_EQ(read_failure_message("error", ""), "The SSH connection closed before the next prompt.");
}

TEST(ScoreExpectations, AgainstCapturedOutput) {
    ExecResult a;
    a.command = "show ver";
    a.output = "Version 15";
    a.prompt = "R1#";
    ExecResult b;
    b.command = "show clock";
    b.output = "10:00";
    const std::vector<ExecResult> results{a, b};
    auto r = score_expectations("show ver", std::string("Version \\d+"), std::nullopt, results);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->prompt, "R1#");
    EXPECT_FALSE(r->matched_error);
    auto joined = score_expectations("other", std::nullopt, std::string("10:00"), results);
    EXPECT_EQ(joined->output, "Version 15\n10:00");
    EXPECT_FALSE(joined->ok);
    EXPECT_EQ(joined->matched_error, "Scored against output already captured. The check was not sent.");
    auto bad = score_expectations("x", std::string("("), std::nullopt, results);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message.rfind("expect_match is not a valid regular expression: ", 0), 0u);
    auto bad2 = score_expectations("x", std::nullopt, std::string("[z"), results);
    EXPECT_EQ(bad2.error().message.rfind("expect_no_match is not a valid regular expression: ", 0), 0u);
}

TEST(ExecHelpers, TailAndMatchedErrors) {
    std::string long_text(200, 'a');
    long_text += "\xC3\xA9   \n";
    EXPECT_EQ(tail_chars(long_text).size(), 179u + 2u);
    const std::vector<qv::json::Value> rows{qv::json::Value::parse(R"({"matched_error":"x"})"),
                                            qv::json::Value::parse(R"({"matched_error":""})"),
                                            qv::json::Value::parse(R"([1])")};
    EXPECT_EQ(gather_matched_errors(rows), (std::vector<std::string>{"x"}));
}

TEST(SerialHints, Texts) {
    const std::string no_data =
        " No data from the serial port. It may be waiting at a login prompt, so Quivenly did not press Enter. Press "
        "Enter in a terminal, or pass --wake if a carriage return is safe.";
    EXPECT_EQ(serial_no_data_hint(""), no_data);
    EXPECT_EQ(serial_no_data_hint(" \r\n "), no_data);
    std::string junk;
    for (int i = 0; i < 30; ++i) junk += "\xEF\xBF\xBD";
    EXPECT_EQ(serial_no_data_hint(junk),
              " The serial data is not readable text. Try another baud rate, or turn on baud autosense and wake.");
    EXPECT_EQ(serial_no_data_hint("Router line one of the console output\r\n"), "");
    EXPECT_FALSE(looks_like_text("short"));
}
