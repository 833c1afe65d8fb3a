#include "api/routes.hpp"

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "support/process_env.hpp"

using namespace qv;
using namespace qv::api;

namespace {

class FakeApi : public SessionApi {
public:
    std::string output = "banner\r\nR1>";
    ConnectRequest last_open;
    std::chrono::seconds last_limit{0};

    std::vector<ApiSessionSummary> list_live_sessions() override {
        ApiSessionSummary s;
        s.id = "s1";
        s.title = "R1";
        s.host = "r1";
        s.port = 23;
        s.protocol = Protocol::Telnet;
        s.reconnectMax = 8;
        return {s};
    }
    Result<SessionInfo> open_session(const ConnectRequest& r, std::chrono::seconds limit) override {
        last_open = r;
        last_limit = limit;
        if (r.host == "fail") return make_error("connect_timeout");
        SessionInfo info;
        info.id = "s2";
        info.request = r;
        return info;
    }
    void replace_session_secret(const std::string&, const std::string&) override {}
    Result<std::string> session_output(const std::string& id) override {
        if (id != "s1") return make_error("That session is not open.");
        return output;
    }
    Status close_session(const std::string& id) override {
        if (id != "s1") return make_error("That session is not open.");
        return {};
    }
    Status reconnect_now(const std::string& id) override { return close_session(id); }
    Status cancel_reconnect(const std::string& id) override { return close_session(id); }
    Result<std::uint64_t> session_output_end(const std::string& id) override {
        if (id != "s1") return make_error("That session is not open.");
        return output.size();
    }
    Result<std::pair<std::uint64_t, std::string>> read_session_output(const std::string& id,
                                                                      std::uint64_t pos) override {
        if (id != "s1") return make_error("That session is not open.");
        return std::pair<std::uint64_t, std::string>{output.size(), pos < output.size() ? output.substr(pos) : ""};
    }
};

// Answers breaks the way the runtime does: refused writes, unknown
// sessions and failed checks each by their own code or text.
class BreakApi : public FakeApi {
public:
    std::optional<std::uint32_t> last_duration;
    std::filesystem::path logs;
    std::filesystem::path logs_folder() override { return logs; }
    Result<TransportCheck> send_break(const std::string& id, std::optional<std::uint32_t> duration_ms) override {
        last_duration = duration_ms;
        if (id == "refused") return make_error("Refused: read-only.", std::string(text::kWriteRefusedCode));
        if (id == "gone") return make_error("That session is not open.", std::string(text::kNotOpenCode));
        if (id == "closing") return make_error("The session closed before the break finished.");
        if (id == "short") return make_error("Break length must be 250 to 5000 ms. Is it not open?");
        return TransportCheck{true, "Telnet", duration_ms.value_or(300), "Break sent."};
    }
};

std::string call(SessionApi& api, std::string method, std::string path, std::string body = "") {
    // One context for every call, never destroyed: a blocking route's pool
    // thread may still be inside its post into the context when run() ends.
    static asio::io_context& io = *new asio::io_context;
    io.restart();
    auto f = asio::co_spawn(io, route_api_request(api, ApiRequest{method, path, body, std::string("t")}),
                            asio::use_future);
    io.run();
    return f.get();
}

std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }
int status_of(const std::string& response) { return std::stoi(response.substr(9, 3)); }

}  // namespace

TEST(Routes, TableAndUnknownEndpoints) {
    FakeApi api;
    struct Case { const char* method; const char* path; int status; };
    const Case cases[] = {
        {"GET", "/v1/sessions?x=1", 200},       {"PUT", "/v1/sessions", 404},
        {"GET", "/v1/exec", 404},               {"GET", "/v1/sessions/send", 404},
        {"GET", "/v1/sessions/", 404},          {"GET", "/v1/sessions/a/b", 404},
        {"POST", "/v1/sessions/a/b/exec", 404}, {"get", "/v1/health", 404},
        {"GET", "/v1/health", 200},             {"POST", "/v1/max-sessions", 501},
        {"POST", "/v1/sessions/s1/exec", 501},  {"DELETE", "/v1/sessions/s1", 200},
        {"DELETE", "/v1/sessions/", 404},       {"POST", "/v1/sessions/s1/reconnect", 200},
        {"POST", "/v1/sessions/zz/cancel-reconnect", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        auto r = call(api, c.method, c.path);
        EXPECT_EQ(status_of(r), c.status) << r;
        const bool runtime_text = std::string_view(c.path).find("zz") != std::string_view::npos ||
                                  std::string_view(c.path) == "/v1/sessions/";
        if (c.status == 404 && !runtime_text) {
            EXPECT_EQ(body_of(r), R"({"error":"Unknown endpoint."})");
        }
    }
    EXPECT_EQ(body_of(call(api, "GET", "/v1/health")), R"({"name":"Quivenly","ok":true})");
    EXPECT_EQ(body_of(call(api, "DELETE", "/v1/sessions/")), R"({"error":"That session is not open."})");
}

TEST(Routes, OpenBodyAliasesAndDeadlines) {
    FakeApi api;
    auto r = call(api, "POST", "/v1/sessions",
                  R"({"target":"  10.0.0.1 ","protocol":" SSH","port":"+22","password":"pw","enablePassword":"en","sudoPassword":"s"})");
    ASSERT_EQ(status_of(r), 200) << r;
    EXPECT_EQ(api.last_open.host, "10.0.0.1");
    EXPECT_EQ(api.last_open.protocol, Protocol::Ssh);
    EXPECT_EQ(api.last_open.port, 22);
    EXPECT_EQ(api.last_limit.count(), 20);
    const std::string body = body_of(r);
    EXPECT_NE(body.find(R"("password":"")"), std::string::npos);
    EXPECT_NE(body.find(R"("enablePassword":"")"), std::string::npos);
    EXPECT_EQ(body.find("pw"), std::string::npos);
    EXPECT_EQ(body.find("sudoPassword"), std::string::npos);

    call(api, "POST", "/v1/sessions", R"({"host":"","target":"x"})");
    EXPECT_EQ(api.last_open.host, "");

    EXPECT_EQ(status_of(call(api, "POST", "/v1/sessions", "[1]")), 400);
    EXPECT_EQ(body_of(call(api, "POST", "/v1/sessions", R"({"port":"abc"})")),
              R"({"error":"Send a connection object with host, protocol, and credentials."})");
    EXPECT_EQ(body_of(call(api, "POST", "/v1/sessions", R"({"host":"fail"})")), R"({"error":"connect_timeout"})");

    ConnectRequest p;
    p.connectTimeoutS = 5;
    EXPECT_EQ(open_deadline_seconds(p), 13u);
    p.wallTimeoutS = 300;
    EXPECT_EQ(open_deadline_seconds(p), 120u);
    p.wallTimeoutS = 0;
    p.connectTimeoutS = 4294967295u;
    EXPECT_EQ(open_deadline_seconds(p), 120u);
}

TEST(Routes, ScrubSecretFields) {
    auto v = json::parse(R"({"Password":"a","sudo_password":"b","key":{"keyPassphrase":"c","enablePassword":""},
                             "list":[{"consolePassword":"d"}],"passphrase":5,"note":"password"})").value();
    scrub_secret_fields(v);
    EXPECT_EQ(json::dump(v), R"({"Password":"","sudo_password":"","key":{"keyPassphrase":"","enablePassword":""},"list":[{"consolePassword":""}],"passphrase":5,"note":"password"})");
}

TEST(Routes, ReadAndWait) {
    FakeApi api;
    auto read = call(api, "GET", "/v1/sessions/s1");
    EXPECT_EQ(body_of(read),
              R"({"id":"s1","output":"banner\r\nR1>","reconnectAttempt":0,"reconnectGaveUp":false,"reconnectMax":8,"reconnecting":false})");
    EXPECT_EQ(status_of(call(api, "GET", "/v1/sessions/nope")), 404);

    auto hit = call(api, "POST", "/v1/sessions/wait", R"({"id":"s1","pattern":"R1"})");
    EXPECT_EQ(body_of(hit), R"({"matched":true,"output":"R1>"})");
    auto timeout = call(api, "POST", "/v1/sessions/wait", R"({"id":"s1","pattern":"never","timeoutMs":100})");
    EXPECT_EQ(status_of(timeout), 408);
    EXPECT_EQ(body_of(timeout), "{\"error\":\"Timed out after 100 ms waiting for \xE2\x80\x9cnever\xE2\x80\x9d.\"}");
    auto empty = call(api, "POST", "/v1/sessions/wait", R"({"id":"s1","pattern":""})");
    EXPECT_EQ(body_of(empty), R"({"matched":false,"output":""})");
    EXPECT_EQ(body_of(call(api, "POST", "/v1/sessions/wait", R"({"pattern":"x"})")),
              R"({"error":"That session is not open."})");
    EXPECT_EQ(body_count(json::parse(R"({"timeoutMs":"50"})").value(), "timeoutMs"), std::nullopt);
}

TEST(Routes, Break) {
    BreakApi api;
    struct Case {
        const char* path;
        const char* body;
        int status;
        const char* answer;
        std::optional<std::uint32_t> duration;
    } cases[] = {
        {"/v1/sessions/s1/break", "", 200, R"({"ok":true,"transport":"Telnet","duration_ms":300,"detail":"Break sent."})",
         std::nullopt},
        {"/v1/sessions/s1/break", R"({"durationMs":1000})", 200,
         R"({"ok":true,"transport":"Telnet","duration_ms":1000,"detail":"Break sent."})", 1000},
        {"/v1/sessions/s1/break", R"({"durationMs":"9","duration_ms":450})", 200,
         R"({"ok":true,"transport":"Telnet","duration_ms":450,"detail":"Break sent."})", 450},
        // Numbers outside the range are refused as sent, before the session is asked.
        {"/v1/sessions/s1/break", R"({"durationMs":99999999999})", 400,
         R"({"error":"Break duration must be 5000 ms or less. 99999999999 ms would hold the line too long."})",
         std::nullopt},
        {"/v1/sessions/s1/break", R"({"durationMs":-5})", 400,
         R"({"error":"Break duration must be at least 250 ms so the device can see it. -5 ms is too short."})",
         std::nullopt},
        {"/v1/sessions/s1/break", R"({"duration_ms":300.5})", 400,
         R"({"error":"Break duration must be a whole number of milliseconds from 250 to 5000."})", std::nullopt},
        {"/v1/sessions/s1/break", R"({"durationMs":600.0})", 200,
         R"({"ok":true,"transport":"Telnet","duration_ms":600,"detail":"Break sent."})", 600},
        {"/v1/sessions/refused/break", "", 403, R"({"error":"Refused: read-only.","readOnly":true})", std::nullopt},
        {"/v1/sessions/gone/break", "", 404, R"({"error":"That session is not open."})", std::nullopt},
        {"/v1/sessions/closing/break", "", 400, R"({"error":"The session closed before the break finished."})",
         std::nullopt},
        {"/v1/sessions/short/break", "", 404, R"({"error":"Break length must be 250 to 5000 ms. Is it not open?"})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        api.last_duration.reset();
        const std::string r = call(api, "POST", c.path, c.body);
        EXPECT_EQ(status_of(r), c.status);
        EXPECT_EQ(body_of(r), c.answer);
        EXPECT_EQ(api.last_duration, c.duration);
    }
    // A session API without breaks says so.
    FakeApi plain;
    EXPECT_EQ(status_of(call(plain, "POST", "/v1/sessions/s1/break")), 501);
}

TEST(Routes, BreakLogsApprovalKeysAndIgnoresThem) {
    qv::test::TempDir dir;
    BreakApi api;
    api.logs = dir.path();
    const auto log = dir.path() / "quivenly.log";
    const std::string kIgnoredLine =
        "agent write ignored-field host= session= vendor= command=an agent sent allowWrite or approve; it was ignored";
    auto lines = [&] {
        std::ifstream in(log);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t n = 0;
        for (std::size_t at = all.find(kIgnoredLine); at != std::string::npos;
             at = all.find(kIgnoredLine, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(status_of(call(api, "POST", "/v1/sessions/s1/break", R"({"durationMs":300})")), 200);
    EXPECT_EQ(lines(), 0u);
    EXPECT_EQ(status_of(call(api, "POST", "/v1/sessions/s1/break", R"({"allow_write":true,"Approve":1})")), 200);
    EXPECT_EQ(lines(), 1u);
    // The refusal stands: the key approves nothing.
    EXPECT_EQ(status_of(call(api, "POST", "/v1/sessions/refused/break", R"({"pre-approve":true})")), 403);
    EXPECT_EQ(lines(), 2u);
}
