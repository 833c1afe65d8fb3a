// The MCP server's calls to the local API: an answer that does not come in
// time is a time-out, never "could not reach".
#include "mcp/api_calls.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/session/session_runtime.hpp"

using namespace qv;
using namespace std::chrono_literals;

TEST(McpApiCalls, AnAnswerThatDoesNotComeIsATimeOut) {
    // A listener that takes the connection and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    api::ApiEndpoint endpoint;
    endpoint.port = ntohs(a.sin_port);
    endpoint.token = "tok";
    endpoint.api_enabled = true;

    const mcp::ToolOutcome late = mcp::call_local_api(endpoint, "POST", "/v1/sessions/s1/exec", "{}", 2s);
    EXPECT_TRUE(late.error);
    EXPECT_EQ(late.text, "The Quivenly API did not answer within 2 seconds.");
    ::close(listener);

    // Nothing listening any more: that one is unreachable.
    const mcp::ToolOutcome gone = mcp::call_local_api(endpoint, "GET", "/v1/sessions", "", 2s);
    EXPECT_TRUE(gone.error);
    EXPECT_EQ(gone.text.rfind("Nothing is listening on 127.0.0.1:", 0), 0u) << gone.text;

    // Held writes one after another: the call outlasts every approval wait.
    for (std::size_t writes : {1u, 3u})
        EXPECT_GT(mcp::held_write_read_timeout(writes), writes * runtime::kApprovalWait + api::ApiTimeouts{}.read);
}
