// The output road of one session without a connection: scrubbing, log,
// ring and events, and the I/O trace's masking.
#include "runtime/session/session_output.hpp"

#include "base/base64.hpp"
#include "runtime/registry_fixture.hpp"

using namespace qv::runtime;
using namespace qv::runtime::testing;

namespace {

class Output : public RegistryTest {};

}  // namespace

TEST_F(Output, ASecretIsScrubbedFromBytesAndASplitCharacterArrivesWhole) {
    qv::ConnectRequest r;
    r.protocol = qv::Protocol::Telnet;
    r.host = "r1";
    SessionTaskContext ctx(shared_rt(), rt().enter_live_session(r));
    {
        SessionOutput out(ctx, false, false);
        auto log = open_log_path(log_dir() / "s.log");
        ASSERT_TRUE(log);
        out.open_log(std::move(*log));
        out.set_secret("hunter22");
        // "é" is C3 A9; the first read ends between the two bytes.
        EXPECT_EQ(out.push("pw hunter22 caf\xC3"), 1u);
        EXPECT_EQ(out.push("\xA9 ok\r\nR1#"), 2u);
        out.close_log();
    }
    auto got = rt().read_session_output(ctx.id(), 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(text_of(got->bytes), "pw  caf\xC3\xA9 ok\r\nR1#");
    std::string streamed;
    for (const auto& d : events_->of<qv::events::Data>()) streamed += *qv::base64_decode(d.b64);
    EXPECT_EQ(streamed, text_of(got->bytes));
    std::ifstream in(log_dir() / "s.log", std::ios::binary);
    std::ostringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str(), "pw  caf\xC3\xA9 ok\nR1#\n");
    ctx.end("done");
}

TEST_F(Output, AnEchoedSecretSplitIntoSingleBytesStaysOutOfTheRenderedLog) {
    qv::ConnectRequest r;
    r.protocol = qv::Protocol::Telnet;
    r.host = "r1";
    SessionTaskContext ctx(shared_rt(), rt().enter_live_session(r));
    {
        SessionOutput out(ctx, false, false);
        auto log = open_log_path(log_dir() / "echo.log");
        ASSERT_TRUE(log);
        out.open_log(std::move(*log));
        out.set_secret("s3cret");
        for (char c : std::string("R1#show s3cret\r\n")) out.push(std::string_view(&c, 1));
        out.note("[break] sent 300 ms");
    }
    std::ifstream in(log_dir() / "echo.log", std::ios::binary);
    std::ostringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str(), "R1#show \n[break] sent 300 ms\n");
    ctx.end("done");
}

// A burst moves the log to a thread of its own: what the file holds when the
// log closes is what rendering on the run loop would have written, notes,
// a secret set mid-burst and an echo to drop kept in their order.
TEST_F(Output, ABurstWrittenByTheLogThreadKeepsTheOrderAndTheSecrets) {
    qv::ConnectRequest r;
    r.protocol = qv::Protocol::Telnet;
    r.host = "r1";
    SessionTaskContext ctx(shared_rt(), rt().enter_live_session(r));
    std::string line;
    while (line.size() < 40000) line += "interface Gi0/1 is up\r\n";
    std::string want;
    LogRender render;
    {
        SessionOutput out(ctx, false, false);
        auto log = open_log_path(log_dir() / "burst.log");
        ASSERT_TRUE(log);
        out.open_log(std::move(*log));
        out.push("R1#show interfaces\r\n");  // small: rendered right here
        want += render.push("R1#show interfaces\r\n");
        for (int i = 0; i < 50; ++i) {
            out.push(line);  // big: the log thread takes over
            want += render.push(line);
        }
        out.note("[break] sent 300 ms");
        want += "[break] sent 300 ms\n";
        out.set_secret("hunter22");
        out.push("pw hunter22\r\n");
        want += render.push("pw \r\n");
        out.set_drop_once("show clock");
        out.push("R1#show clock\r\n12:00\r\nR1#");
        want += render.push("R1#\r\n12:00\r\nR1#");
        out.close_log();
        want += render.finish();
        EXPECT_FALSE(out.logging());
    }
    std::ifstream in(log_dir() / "burst.log", std::ios::binary);
    std::ostringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str().find("hunter22"), std::string::npos);
    EXPECT_EQ(log.str().size(), want.size());
    EXPECT_TRUE(log.str() == want) << "the file differs from the rendering on the run loop";
    ctx.end("done");
}

TEST(Trace, MasksKnownSecretsAndHidesPasswordAnswers) {
    std::vector<std::string> lines;
    SessionTrace trace(true, "s1", {"enable-pw", "pw", ""}, [&](std::string_view l) { lines.emplace_back(l); });
    trace.tx("enable-pw\r\n", false);
    trace.tx("hunter2\r\n", true);
    trace.rx("x\x1b[0m\\pw");
    trace.label("wake cr");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "trace s1 tx 11 <redacted>\\r\\n",
                         "trace s1 tx [secret input, 9 bytes]",
                         "trace s1 rx 8 x\\x1b[0m\\\\pw",  // two bytes are too short to mask
                         "trace s1 wake cr",
                     }));
    SessionTrace off(false, "s2", {}, [&](std::string_view l) { lines.emplace_back(l); });
    off.tx("x", false);
    EXPECT_EQ(lines.size(), 4u);
}
