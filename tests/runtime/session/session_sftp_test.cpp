// SFTP requests through the registry: the texts a caller gets when the
// session is unknown, already over, or ends without answering.
#include <gtest/gtest.h>

#include "runtime/fake_session_task.hpp"
#include "runtime/registry_fixture.hpp"
#include "runtime/session/registry_texts.hpp"
#include "runtime/session/session_sftp.hpp"
#include "runtime/session/session_task.hpp"

namespace qv::runtime {
namespace {

using testing::FakeSessionTask;

class SessionSftp : public testing::RegistryTest {};

TEST_F(SessionSftp, CallerSeesRegistryTextsAndTheSessionClosingFirst) {
    auto unknown = sftp_on_session(rt(), "no-such-id", "/tmp/a", "/tmp/b", true);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message, "That session is not open.");

    // A task that drops the request without an answer, as one that ends
    // meanwhile does.
    FakeSessionTask task;
    ConnectRequest p;
    p.host = "198.51.100.7";
    const std::string id = start_live_session(shared_rt(), p, task);
    auto dropped = sftp_on_session(rt(), id, "/tmp/a", "/tmp/b", false);
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error().message, "The session closed before SFTP finished.");

    task.end("gone");
    task.join();
    // Whatever the registry says of an ended session comes back unchanged.
    auto direct = rt().send_session_command(id, cmd::Close{});
    ASSERT_FALSE(direct.ok());
    auto ended = sftp_on_session(rt(), id, "/tmp/a", "/tmp/b", true);
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error().message, direct.error().message);
}

}  // namespace
}  // namespace qv::runtime
