// SFTP transfers over a live connection to OpenSSH's sshd on loopback: whole
// files of the sizes where chunking can go wrong, and each failure sentence.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/atomic_file.hpp"
#include "ssh/sftp.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh_peer.hpp"
#include "support/proc_children.hpp"

namespace qv::ssh {
namespace {

using test::PeerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string sha256_hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out;
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

// A folder the sshd's test user may write into, removed afterwards.
struct SharedDir {
    fs::path path;
    SharedDir() {
        std::string tmpl = (fs::temp_directory_path() / "qv-sftp-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        ::chmod(path.c_str(), 0777);
    }
    ~SharedDir() { fs::remove_all(path); }
};

std::unique_ptr<SshConnection> connect(const PeerProcess& peer) {
    auto c = SshConnection::open(test::peer_options(peer));
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().message);
    return c.ok() ? std::move(*c) : nullptr;
}

class SftpPeer : public test::SharedPeerTest<SftpPeer> {
public:
    static std::vector<std::string> peer_args() { return {"sshd"}; }
};

// 32,768 is one READ or WRITE exactly and 32,769 one byte over; 5 MiB is far
// beyond the 256 KiB packet limit a single WRITE of the file would hit.
TEST_F(SftpPeer, RoundTripsKeepEveryByte) {
    SharedDir dir;
    auto c = connect(*peer_);
    ASSERT_TRUE(c);
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32768}, std::size_t{32769},
                             std::size_t{5} << 20}) {
        SCOPED_TRACE(size);
        const std::string data = random_bytes(size, static_cast<unsigned>(size));
        const fs::path up = dir.path / ("up-" + std::to_string(size));
        // A longer file there first: the upload must truncate it.
        ASSERT_TRUE(platform::write_file_atomic(up, std::string(size + 100, 'x'), 0666).ok());
        ::chmod(up.c_str(), 0666);
        auto put = sftp_put(*c, up.string(), data);
        ASSERT_TRUE(put.ok()) << put.error().message;
        auto on_disk = platform::read_file_bytes(up);
        ASSERT_TRUE(on_disk);
        EXPECT_EQ(sha256_hex(*on_disk), sha256_hex(data));

        const fs::path down = dir.path / ("down-" + std::to_string(size));
        ASSERT_TRUE(platform::write_file_atomic(down, data, 0644).ok());
        auto got = sftp_get(*c, down.string());
        ASSERT_TRUE(got.ok()) << got.error().message;
        EXPECT_EQ(got->size(), size);
        EXPECT_EQ(sha256_hex(*got), sha256_hex(data));
    }
    // The shell channel is still usable after the transfers.
    ASSERT_TRUE(c->write("echo after-sftp\n").ok());
    std::string out;
    EXPECT_TRUE(test::pump_until(*c, out, "after-sftp\r\n"));
}

TEST_F(SftpPeer, MissingFileAndUnwritablePathGiveTheirSentences) {
    auto c = connect(*peer_);
    ASSERT_TRUE(c);
    auto got = sftp_get(*c, "/nonexistent-qv/file");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message,
              "Could not read /nonexistent-qv/file on the server: no such file. Check the remote path.");
    auto put = sftp_put(*c, "/proc/qv-cannot-create", "x");
    ASSERT_FALSE(put.ok());
    EXPECT_TRUE(put.error().message.starts_with("Could not write /proc/qv-cannot-create on the server: "))
        << put.error().message;
    // Failures leave the connection usable.
    auto again = sftp_get(*c, "/etc/hostname");
    EXPECT_TRUE(again.ok()) << again.error().message;
}

// A server whose sshd has no sftp subsystem, or one that starts and then
// never answers (8 s wait: a slow test), or one whose connection dies while
// the transfer waits.
TEST(SftpFailures, ServersThatDoNotServeSftp) {
    const struct {
        const char* variant;
        std::string_view text;
    } cases[] = {{"none", sftp_texts::kRefused}, {"echo", sftp_texts::kNotSftp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        auto peer = PeerProcess::start({"sshd", "--sftp", c.variant});
        QV_REQUIRE_PEER(peer);
        auto conn = connect(peer);
        ASSERT_TRUE(conn);
        auto got = sftp_get(*conn, "/etc/hostname");
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message, c.text);
        // The connection outlives the failed transfer.
        ASSERT_TRUE(conn->write("echo alive\n").ok());
        std::string out;
        EXPECT_TRUE(test::pump_until(*conn, out, "alive\r\n"));
    }
}

TEST(SftpFailures, SilentSubsystemTimesOutAfterEightSecondsSlow) {
    auto peer = PeerProcess::start({"sshd", "--sftp", "silent"});
    QV_REQUIRE_PEER(peer);
    auto c = connect(peer);
    ASSERT_TRUE(c);
    const auto t0 = std::chrono::steady_clock::now();
    auto got = sftp_get(*c, "/etc/hostname");
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, sftp_texts::kTimedOut);
    EXPECT_GE(took, 7900ms);
    EXPECT_LT(took, 12s);
}

TEST(SftpFailures, ConnectionEndingMidTransferClosesTheChannel) {
    auto peer = PeerProcess::start({"sshd", "--sftp", "silent"});
    QV_REQUIRE_PEER(peer);
    auto c = connect(peer);
    ASSERT_TRUE(c);
    auto ch = open_sftp_channel(*c);
    ASSERT_TRUE(ch.ok()) << ch.error().message;
    // The transfer waits for the answer to INIT; the server's side of this
    // connection is killed meanwhile.
    std::thread killer([pid = peer.pid()] {
        std::this_thread::sleep_for(300ms);
        // The unprivileged child holds the socket, so the whole tree goes.
        for (pid_t child : test::descendant_pids(pid)) ::kill(child, SIGKILL);
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto got = sftp_transfer(**ch, "/etc/hostname", std::nullopt);
    killer.join();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, sftp_texts::kChannelClosed);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

}  // namespace
}  // namespace qv::ssh
