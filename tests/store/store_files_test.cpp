// Settings, sessions, back-ups, recents and the small configuration files.
#include <gtest/gtest.h>

#include <fstream>

#include "records/brand.hpp"
#include "base/json.hpp"
#include "store/store_fixture.hpp"

namespace qv::store::test {
namespace {

using ::qv::test::ScopedEnv;

TEST_F(StoreTest, FirstRunWritesDefaultsIntoPrivateFolder) {
    const fs::path nested = tmp() / "deep/config";
    const fs::path logs = tmp() / "first-logs";
    auto store = ensure_settings_file(nested, logs);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->dir(), nested);
    EXPECT_EQ(mode_of(tmp() / "deep"), 0700u);
    EXPECT_EQ(mode_of(nested), 0700u);
    EXPECT_EQ(mode_of(nested / "settings.json"), 0600u);
    EXPECT_TRUE(fs::is_directory(logs));
    auto written = settings_from_text(read(nested / "settings.json"));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written->logDir, logs.string());
    // A fresh file already has the welcome key, so loading changes nothing.
    const std::string before = read(nested / "settings.json");
    (void)ensure_settings_file(nested, logs);
    EXPECT_EQ(read(nested / "settings.json"), before);
}

TEST_F(StoreTest, SettingsWithByteOrderMarksLoad) {
    put(dir() / "settings.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"theme\": \"light\", \"welcomeDone\": true}");
    Settings s = load_settings(dir());
    EXPECT_EQ(s.theme, "light");
    EXPECT_TRUE(s.welcomeDone);
    EXPECT_TRUE(names_starting(dir(), "settings.bad-").empty());
}

TEST_F(StoreTest, ZoomIsNormalisedOnLoadAndOnWrite) {
    struct Case {
        const char* zoom;
        float expected;
    };
    const Case cases[] = {{"1.26", 1.3f}, {"1.25", 1.3f}, {"5", 2.2f}, {"0.1", 0.7f}, {"-1", 1.0f}, {"0", 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        put(dir() / "settings.json", fmt::format("{{\"welcomeDone\": true, \"zoom\": {}}}", c.zoom));
        EXPECT_FLOAT_EQ(load_settings(dir()).zoom, c.expected);
    }
    Settings s;
    s.zoom = 5.0f;
    ASSERT_TRUE(write_settings_file(dir(), s).ok());
    EXPECT_NE(read(dir() / "settings.json").find("\"zoom\": 2.2,"), std::string::npos);
}

TEST_F(StoreTest, FileWithoutWelcomeKeyIsMarkedWelcomed) {
    put(dir() / "settings.json", "{\"theme\": \"light\"}");
    EXPECT_TRUE(load_settings(dir()).welcomeDone);
    auto on_disk = settings_from_text(read(dir() / "settings.json"));
    ASSERT_TRUE(on_disk.ok());
    EXPECT_TRUE(on_disk->welcomeDone);
    EXPECT_EQ(on_disk->theme, "light");

    const std::string declined = "{\"welcomeDone\": false}";
    put(dir() / "settings.json", declined);
    EXPECT_FALSE(load_settings(dir()).welcomeDone);
    EXPECT_EQ(read(dir() / "settings.json"), declined);
}

TEST_F(StoreTest, DamagedSessionsFileIsCopiedOncePerContent) {
    const std::string damaged = "{\"sessions\": [ {\"id\": ";
    put(dir() / "sessions.json", damaged);
    EXPECT_EQ(load_sessions(dir()), SessionTree{});
    EXPECT_EQ(load_sessions(dir()), SessionTree{});
    auto copies = names_starting(dir(), "sessions.bad-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read(dir() / copies[0]), damaged);
    EXPECT_EQ(mode_of(dir() / copies[0]), 0600u);
    EXPECT_EQ(read(dir() / "sessions.json"), damaged) << "reading never rewrites the damaged file";

    put(dir() / "sessions.json", damaged + "\"x\"");
    EXPECT_EQ(load_sessions(dir()), SessionTree{});
    EXPECT_EQ(names_starting(dir(), "sessions.bad-").size(), 2u);

    // Saving over it keeps the copies it already has and adds none.
    SessionTree tree;
    tree.sessions.push_back(ssh_session("1", "r1", "10.0.0.1"));
    ASSERT_TRUE(write_sessions_file(dir(), tree).ok());
    EXPECT_EQ(names_starting(dir(), "sessions.bad-").size(), 2u);
    EXPECT_EQ(load_sessions(dir()), tree);

    // Damage done in place after our own write (same file, same size) is
    // still noticed before the next write.
    std::string ours = read(dir() / "sessions.json");
    std::ofstream(dir() / "sessions.json", std::ios::trunc) << std::string(ours.size(), '#');
    ASSERT_TRUE(write_sessions_file(dir(), tree).ok());
    EXPECT_EQ(names_starting(dir(), "sessions.bad-").size(), 3u);
}

TEST_F(StoreTest, WrongTypesCountAsDamage) {
    put(dir() / "settings.json", "{\"welcomeDone\": true, \"apiPort\": \"47321\"}");
    EXPECT_EQ(load_settings(dir()).apiPort, 47321);
    EXPECT_EQ(names_starting(dir(), "settings.bad-").size(), 1u);
}

TEST_F(StoreTest, BackUpFailureIsReported) {
    const fs::path path = tmp() / "gone/sessions.json";
    Status st = back_up_unreadable_file(path, "junk");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "Could not back up " + path.string() + ": No such file or directory");
}

TEST_F(StoreTest, EnvironmentLogFolderIsNeverStored) {
    const std::string mine = (tmp() / "my-logs").string();
    put(dir() / "settings.json", "{\"welcomeDone\": true, \"logDir\": \"" + mine + "\"}");
    Settings s = load_settings(dir());
    EXPECT_EQ(s.logDir, logs().string());
    s.theme = "light";
    ASSERT_TRUE(write_settings_file(dir(), s).ok());
    auto on_disk = settings_from_text(read(dir() / "settings.json"));
    EXPECT_EQ(on_disk->logDir, mine);
    EXPECT_EQ(on_disk->theme, "light");

    // With no folder of its own in the file, the default is stored.
    fs::remove(dir() / "settings.json");
    ASSERT_TRUE(write_settings_file(dir(), s).ok());
    EXPECT_EQ(settings_from_text(read(dir() / "settings.json"))->logDir, default_log_dir().string());
}

TEST_F(StoreTest, DefaultLogFolderFollowsUserDirs) {
    fs::create_directories(tmp() / ".config");
    std::ofstream(tmp() / ".config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    EXPECT_EQ(default_log_dir(), tmp() / "Dokumente/Quivenly/Logs");
    EXPECT_EQ(Settings{}.logDir, default_log_dir().string()) << "the record's default and the store agree";
}

TEST_F(StoreTest, LogFolderThatCannotBeMadeStopsTheWrite) {
    ScopedEnv env({{"QUIVENLY_LOG_DIR", std::nullopt}});
    put(dir() / "settings.json", "{\"welcomeDone\": true}");
    put(tmp() / "plain-file", "x");
    Settings s;
    s.logDir = (tmp() / "plain-file/logs").string();
    Status st = write_settings_file(dir(), s);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "Could not create log folder " + s.logDir + ": Not a directory");
    EXPECT_EQ(read(dir() / "settings.json"), "{\"welcomeDone\": true}");
}

TEST_F(StoreTest, ConfigFolderThatCannotBeMadeIsReported) {
    put(tmp() / "plain-file", "x");
    Status st = write_settings_file(tmp() / "plain-file/config", Settings{});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "Could not create folder " + (tmp() / "plain-file").string() + ": Not a directory.");
}

ConnectRequest target(Protocol p, std::string host, std::uint16_t port = 22, std::string serial = {}) {
    ConnectRequest r;
    r.protocol = p;
    r.host = std::move(host);
    r.port = port;
    r.serialPort = std::move(serial);
    return r;
}

std::vector<std::string> recent_hosts(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& r : load_settings(dir).recents) out.push_back(r.protocol == Protocol::Serial ? r.serialPort : r.host);
    return out;
}

TEST_F(StoreTest, RecentsKeepOneEntryPerTargetNewestFirst) {
    ASSERT_TRUE(remember_recent_connection(dir(), target(Protocol::Ssh, "Router1")).ok());
    ASSERT_TRUE(remember_recent_connection(dir(), target(Protocol::Ssh, " router1 ")).ok());
    ASSERT_TRUE(remember_recent_connection(dir(), target(Protocol::Ssh, "router2")).ok());
    ASSERT_TRUE(remember_recent_connection(dir(), target(Protocol::Ssh, "router2", 2222)).ok());
    EXPECT_EQ(recent_hosts(dir()), (std::vector<std::string>{"router2", "router2", " router1 "}));

    ASSERT_TRUE(remember_recent_connection(dir(), target(Protocol::Serial, "", 0, "COM3")).ok());
    ASSERT_TRUE(remember_recent_connection(dir(), target(Protocol::Serial, "", 0, "\\\\.\\com3")).ok());
    EXPECT_EQ(recent_hosts(dir()).front(), "\\\\.\\com3");
    EXPECT_EQ(recent_hosts(dir()).size(), 4u);

    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(remember_recent_connection(dir(), target(Protocol::Telnet, fmt::format("h{}", i), 23)).ok());
    }
    EXPECT_EQ(recent_hosts(dir()), (std::vector<std::string>{"h7", "h6", "h5", "h4", "h3", "h2", "h1", "h0"}));
}

TEST_F(StoreTest, RecentsHoldNoSecretsAndNoCommandLineOptions) {
    put(dir() / "settings.json", "{\"welcomeDone\": true, \"logEnabledDefault\": false}");
    ConnectRequest r = target(Protocol::Telnet, "sw1", 23);
    r.password = "pw-secret";
    r.keyPassphrase = "kp-secret";
    r.consolePassword = "cp-secret";
    r.enablePassword = "en-secret";
    r.rememberPassword = true;
    r.acceptChangedHostKey = true;
    r.cliMode = true;
    r.rawLog = true;
    r.logPath = "/tmp/x.log";
    r.hostKeyPolicy = "accept-new";
    r.keyPath = "/k";
    r.serialPort = "COM9";
    ASSERT_TRUE(remember_recent_connection(dir(), r).ok());
    const std::string text = read(dir() / "settings.json");
    for (const char* secret : {"pw-secret", "kp-secret", "cp-secret", "en-secret"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    ConnectRequest got = load_settings(dir()).recents.at(0);
    ConnectRequest want = target(Protocol::Telnet, "sw1", 23);
    want.logEnabled = false;  // the settings' default, as for a profile from the window
    EXPECT_EQ(got, want);
}

TEST_F(StoreTest, RemovingRecents) {
    for (const char* h : {"a", "b", "c"}) ASSERT_TRUE(remember_recent_connection(dir(), target(Protocol::Ssh, h)).ok());
    const std::string before = read(dir() / "settings.json");
    EXPECT_TRUE(remove_settings_list_entry(dir(), 5).ok());
    EXPECT_TRUE(remove_settings_list_entry(dir(), 3).ok());
    EXPECT_EQ(read(dir() / "settings.json"), before);
    ASSERT_TRUE(remove_settings_list_entry(dir(), 1).ok());
    EXPECT_EQ(recent_hosts(dir()), (std::vector<std::string>{"c", "a"}));
    ASSERT_TRUE(clear_recent_connections(dir()).ok());
    EXPECT_TRUE(load_settings(dir()).recents.empty());
}

TEST_F(StoreTest, SavedSessionsLoseSecretsAndOtherProtocolsFields) {
    SessionTree tree;
    SavedSession ssh = ssh_session("1", "ssh", "r1");
    ssh.request.keyPath = "/home/u/.ssh/id";
    ssh.request.keyPassphrase = "kp";
    ssh.request.enablePassword = "en";
    ssh.request.consolePassword = "cp";
    ssh.request.acceptChangedHostKey = true;
    ssh.request.password = "not remembered";
    ssh.request.serialPort = "COM1";
    ssh.request.baud = 115200;
    ssh.request.parity = "even";
    SavedSession telnet = ssh_session("2", "telnet", "sw1");
    telnet.request.protocol = Protocol::Telnet;
    telnet.request.keyPath = "/k";
    telnet.request.hostKeyPolicy = "strict";
    telnet.request.rememberKeyPassphrase = true;
    SavedSession serial = ssh_session("3", "serial", "ignored");
    serial.request.protocol = Protocol::Serial;
    serial.request.serialPort = "/dev/ttyUSB0";
    serial.request.baud = 115200;
    serial.request.keyPath = "/k";
    Folder f{"f", "lab", {Folder{"g", "rack", {}, {serial}}}, {telnet}};
    tree.sessions.push_back(ssh);
    tree.folders.push_back(f);

    auto notices = write_sessions_file(dir(), tree);
    ASSERT_TRUE(notices.ok()) << notices.error().message;
    EXPECT_TRUE(notices->empty());
    SessionTree got = load_sessions(dir());

    ConnectRequest want_ssh = ssh.request;
    want_ssh.keyPassphrase = want_ssh.enablePassword = want_ssh.consolePassword = want_ssh.password = "";
    want_ssh.acceptChangedHostKey = false;
    want_ssh.serialPort = "";
    want_ssh.baud = 9600;
    want_ssh.parity = "none";
    EXPECT_EQ(got.sessions.at(0).request, want_ssh);

    ConnectRequest want_telnet = telnet.request;
    want_telnet.keyPath = want_telnet.hostKeyPolicy = "";
    want_telnet.rememberKeyPassphrase = false;
    EXPECT_EQ(got.folders.at(0).sessions.at(0).request, want_telnet);

    ConnectRequest want_serial = serial.request;
    want_serial.host = "";
    want_serial.port = 0;
    want_serial.keyPath = "";
    EXPECT_EQ(got.folders.at(0).folders.at(0).sessions.at(0).request, want_serial);
}

TEST_F(StoreTest, EveryStoreFileIsPrivate) {
    ::umask(0);
    auto store = ensure_settings_file(dir(), logs());
    SessionTree tree;
    tree.sessions.push_back(ssh_session("1", "r1", "h"));
    ASSERT_TRUE(write_sessions_file(dir(), tree).ok());
    ASSERT_TRUE(remember_host_key(*store, "h:22", "SHA256:abc").ok());
    ASSERT_TRUE(write_agent_policy_file(dir(), AgentPolicy{{"show *"}, {}, {}}).ok());
    put(dir() / "sessions.json", "not json");
    (void)load_sessions(dir());
    ::umask(022);
    EXPECT_EQ(mode_of(dir()), 0700u);
    for (const auto& e : fs::directory_iterator(dir())) {
        SCOPED_TRACE(e.path().filename().string());
        EXPECT_EQ(mode_of(e.path()), 0600u);
    }
    EXPECT_EQ(names_starting(dir(), "sessions.bad-").size(), 1u);
}

// Links planted in place of the store's files point outside the folder; a
// save must neither replace the target nor create it, and says which file
// is a link.
TEST_F(StoreTest, LinksInPlaceOfStoreFilesAreRefusedAndNothingIsWrittenThroughThem) {
    auto store = ensure_settings_file(dir(), logs());
    const fs::path outside = tmp() / "outside";
    fs::create_directories(outside);
    put(outside / "victim.json", "{\"keep\": true}");

    for (const char* name : {"settings.json", "sessions.json", "known_hosts.json"}) {
        SCOPED_TRACE(name);
        fs::remove(dir() / name);
        fs::create_symlink(outside / "victim.json", dir() / name);
    }
    Status settings = write_settings_file(dir(), Settings{});
    ASSERT_FALSE(settings.ok());
    EXPECT_NE(settings.error().message.find((dir() / "settings.json").string() + " is a symbolic link"),
              std::string::npos)
        << settings.error().message;
    auto sessions = write_sessions_file(dir(), SessionTree{});
    ASSERT_FALSE(sessions.ok());
    EXPECT_NE(sessions.error().message.find("sessions.json is a symbolic link"), std::string::npos);
    Status host = remember_host_key(*store, "h:22", "SHA256:abc");
    ASSERT_FALSE(host.ok());
    EXPECT_NE(host.error().message.find("known_hosts.json is a symbolic link"), std::string::npos);
    EXPECT_EQ(read(outside / "victim.json"), "{\"keep\": true}");
    // Reading through the link gives the defaults and copies nothing aside.
    EXPECT_TRUE(load_sessions(dir()).sessions.empty());
    EXPECT_TRUE(names_starting(dir(), "sessions.bad-").empty());

    // A dangling lock link does not make its target.
    fs::remove(dir() / "sessions.json");
    fs::remove(dir() / "sessions.json.lock");
    fs::create_symlink(outside / "made-by-lock", dir() / "sessions.json.lock");
    EXPECT_FALSE(write_sessions_file(dir(), SessionTree{}).ok());
    EXPECT_FALSE(fs::exists(outside / "made-by-lock"));
}

TEST_F(StoreTest, AgentPolicyIsReadStrictly) {
    EXPECT_EQ(load_agent_policy(dir()), AgentPolicy{});
    AgentPolicy p{{"show *"}, {"conf*"}, {"reload"}};
    ASSERT_TRUE(write_agent_policy_file(dir(), p).ok());
    EXPECT_EQ(load_agent_policy(dir()), p);
    put(dir() / "agent-policy.json", "\xEF\xBB\xBF{\"allow\": [\"x\"]}");
    EXPECT_EQ(load_agent_policy(dir()).allow, std::vector<std::string>{"x"}) << "a byte-order mark is skipped";
    for (const char* bad : {"{\"allow\": [\"x\"]} trailing", "{\"allow\": 1}",
                            "{\"allow\": [], \"allow\": []}"}) {
        SCOPED_TRACE(bad);
        put(dir() / "agent-policy.json", bad);
        EXPECT_EQ(load_agent_policy(dir()), AgentPolicy{});
    }
}

TEST_F(StoreTest, WindowFrameRoundTrip) {
    ScopedEnv env({{"XDG_CONFIG_HOME", (tmp() / "xdg").string()}});
    const fs::path path = window_frame_path();
    EXPECT_EQ(path, tmp() / "xdg" / load_brand().bundleId / "window-frame.json");
    EXPECT_EQ(read_window_frame_file(path), std::nullopt);
    WindowFrame f{-1280, 40, 1200, 800, true};
    ASSERT_TRUE(save_window_frame_file(path, f).ok());
    EXPECT_EQ(read(path), "{\"x\":-1280,\"y\":40,\"width\":1200,\"height\":800,\"maximized\":true}");
    EXPECT_EQ(read_window_frame_file(path), f);
    put(path, "{\"x\":1,\"y\":2,\"width\":3,\"height\":4} x");
    EXPECT_EQ(read_window_frame_file(path), std::nullopt);
}

TEST(StoreQueries, FindSessionsInTreeOrder) {
    SessionTree tree;
    SavedSession deep = ssh_session("1", "Core", "10.0.0.1");
    deep.request.port = 1;
    SavedSession shallow = ssh_session("2", "core", "10.0.0.1");
    shallow.request.port = 2;
    SavedSession root = ssh_session("3", "CORE", "other");
    root.request.port = 3;
    tree.folders.push_back(Folder{"a", "a", {Folder{"b", "b", {}, {deep}}}, {}});
    tree.folders.push_back(Folder{"c", "c", {}, {shallow}});
    tree.sessions.push_back(root);

    EXPECT_EQ(find_session_named(tree, "cOrE")->port, 3) << "the root's own sessions come first";
    EXPECT_EQ(find_session_named(tree, "nope"), std::nullopt);
    auto by_host = find_sessions_by_host(tree, "10.0.0.1");
    ASSERT_EQ(by_host.size(), 2u);
    EXPECT_EQ(by_host[0].port, 1) << "depth first: a/b before c";
    EXPECT_EQ(by_host[1].port, 2);

    EXPECT_FALSE(tree_has_capture_session(tree));
    tree.folders[0].folders[0].sessions[0].request.startCapture = true;
    tree.folders[0].folders[0].sessions[0].request.protocol = Protocol::Serial;
    EXPECT_FALSE(tree_has_capture_session(tree)) << "no capture on a serial line";
    tree.folders[1].sessions[0].request.startCapture = true;
    EXPECT_TRUE(tree_has_capture_session(tree));
}

}  // namespace
}  // namespace qv::store::test
