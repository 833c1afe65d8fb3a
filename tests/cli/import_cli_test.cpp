// quivenly import and quivenly credential set, run as the real executable
// against a configuration folder of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <thread>

#include "cli/run_quivenly.hpp"
#include "sources/fake_inventory.hpp"
#include "base/json.hpp"
#include "store/vault.hpp"

namespace fs = std::filesystem;

using qv::test::RunOptions;
using qv::test::run_quivenly;
using qv::testing::read_file;

namespace {

const fs::path kFixtures = fs::path(QUIVENLY_SOURCE_DIR) / "tests" / "fixtures" / "import";

struct Sandbox {
    fs::path dir;
    Sandbox() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("qv-import-cli-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir / "home");
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path config() const { return dir / "config"; }
    // A run that sees only this sandbox: its own configuration, logs and
    // home, and no desktop session bus, so no real keyring is touched.
    RunOptions options(std::optional<std::string> vault_key = std::nullopt) const {
        RunOptions o;
        o.env["QUIVENLY_CONFIG_DIR"] = config().string();
        o.env["QUIVENLY_LOG_DIR"] = (dir / "logs").string();
        o.env["HOME"] = (dir / "home").string();
        o.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
        o.env["DISPLAY"] = std::nullopt;
        o.env["QUIVENLY_VAULT_KEY"] = vault_key;
        return o;
    }
};

}  // namespace

TEST(ImportCli, UsageSourcesAndUnreadablePaths) {
    Sandbox box;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"no path", {"import", "--from", "putty"}, 2,
         "Usage: quivenly import --from ssh|putty|securecrt|mobaxterm --path FILE [--dry-run]\n"},
        {"unknown source", {"import", "--from", "foo", "--path", (kFixtures / "putty.reg").string()}, 2,
         "Unknown import source \"foo\". Use putty, securecrt, mobaxterm, or ssh.\n"},
        {"unreadable path", {"import", "--from", "putty", "--path", (box.dir / "nope.reg").string()}, 1,
         "Could not read " + (box.dir / "nope.reg").string() + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::test::Run r = run_quivenly(c.args, box.options());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(box.config() / "sessions.json"));
}

TEST(ImportCli, DryRunSavesNothingAndARealRunAppends) {
    Sandbox box;
    const std::string reg = (kFixtures / "putty.reg").string();
    qv::test::Run dry = run_quivenly({"import", "--from", "putty", "--path", reg, "--dry-run"}, box.options());
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out,
              "Core Switch SSH 10.20.0.1 22\nedge-fw Telnet edge-fw.lab.example 23\nedge-fw password was not imported\n"
              "console-a Serial COM3 9600\nA password for edge-fw was not saved in the session. Offer it to the vault "
              "with quivenly credential set, or set QUIVENLY_VAULT_KEY and import again.\n"
              "dry-run: sessions were not saved\n");
    EXPECT_FALSE(fs::exists(box.config() / "sessions.json"));

    qv::test::Run ssh = run_quivenly({"import", "--path", (kFixtures / "ssh" / "config").string()}, box.options());
    ASSERT_EQ(ssh.status, 0) << ssh.err;
    qv::test::Run twice = run_quivenly({"import", "--from", "putty", "--path", reg}, box.options());
    ASSERT_EQ(twice.status, 0) << twice.err;
    // Without a vault key the password is dropped: the note stays.
    EXPECT_NE(twice.out.find("A password for edge-fw was not saved"), std::string::npos);
    EXPECT_EQ(twice.out.find("password was not imported"), std::string::npos);

    auto tree = qv::json::parse(read_file(box.config() / "sessions.json"));
    ASSERT_TRUE(tree.ok());
    std::vector<std::string> names;
    for (const auto& s : (*tree)["sessions"]) names.push_back(s["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"db1", "bastion", "lab-r1", "lab-r2", "Core Switch", "edge-fw",
                                               "console-a"}));
    EXPECT_EQ(read_file(box.config() / "sessions.json").find("fw-pass"), std::string::npos);
    EXPECT_FALSE(fs::exists(box.config() / "credentials.vault"));
}

TEST(ImportCli, ImportsRunningAtOnceEachKeepTheirSessions) {
    Sandbox box;
    constexpr int kRuns = 8;
    std::vector<std::string> want;
    for (int i = 0; i < kRuns; ++i) {
        const std::string a = "par" + std::to_string(i) + "-a", b = "par" + std::to_string(i) + "-b";
        std::ofstream(box.dir / ("config" + std::to_string(i)))
            << "Host " << a << "\n  HostName 192.0.2." << i + 1 << "\nHost " << b << "\n  HostName 198.51.100."
            << i + 1 << "\n";
        want.push_back(a);
        want.push_back(b);
    }
    std::vector<qv::test::Run> runs(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i)
        threads.emplace_back([&, i] {
            runs[i] = run_quivenly({"import", "--path", (box.dir / ("config" + std::to_string(i))).string()},
                                   box.options());
        });
    for (auto& t : threads) t.join();
    for (const auto& r : runs) ASSERT_EQ(r.status, 0) << r.err;

    auto tree = qv::json::parse(read_file(box.config() / "sessions.json"));
    ASSERT_TRUE(tree.ok());
    std::vector<std::string> names;
    for (const auto& s : (*tree)["sessions"]) names.push_back(s["name"].get<std::string>());
    std::sort(names.begin(), names.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
}

TEST(ImportCli, PasswordsGoToTheVaultNeverToSessionsJson) {
    Sandbox box;
    const std::string sec = "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\";
    std::ofstream(box.dir / "two.reg") << sec << "core-sw]\nHostName=a\nPassword=pw-one\n"
                                       << sec << "CORE_SW]\nHostName=b\nPassword=pw-two\n";
    qv::test::Run r = run_quivenly({"import", "--from", "putty", "--path", (box.dir / "two.reg").string()},
                         box.options(std::string("vault-key")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "core-sw SSH a 22\nCORE_SW SSH b 22\n");

    const std::string sessions = read_file(box.config() / "sessions.json");
    EXPECT_EQ(sessions.find("pw-one"), std::string::npos);
    EXPECT_EQ(sessions.find("pw-two"), std::string::npos);
    EXPECT_NE(sessions.find("\"credentialRef\": \"CORE_SW\""), std::string::npos) << sessions;
    EXPECT_NE(sessions.find("\"credentialRef\": \"CORE_SW_2\""), std::string::npos) << sessions;

    auto vault = qv::store::read_vault_file(box.config());
    ASSERT_TRUE(vault.ok());
    EXPECT_EQ(*qv::store::open_vault_entry("vault-key", vault->at("CORE_SW")), "pw-one");
    EXPECT_EQ(*qv::store::open_vault_entry("vault-key", vault->at("CORE_SW_2")), "pw-two");

    // One flipped bit in an entry: the vault refuses it.
    std::string sealed = vault->at("CORE_SW");
    sealed[30] = sealed[30] == 'A' ? 'B' : 'A';
    EXPECT_EQ(qv::store::open_vault_entry("vault-key", sealed).error().message, "The vault key does not open this entry.");
}

TEST(CredentialCli, UsageEmptyAndStores) {
    Sandbox box;
    const std::string usage =
        "Usage: quivenly credential set NAME\nReads one line from stdin. The value is not printed.\n";
    for (std::vector<std::string> args : {std::vector<std::string>{"credential", "set"},
                                          std::vector<std::string>{"credential", "get", "x"},
                                          std::vector<std::string>{"credential", "set", "a", "b"}}) {
        SCOPED_TRACE(args.back());
        qv::test::Run r = run_quivenly(args, box.options());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, usage);
    }

    auto empty = box.options(std::string("k"));
    empty.stdin_text = "\r\n";
    qv::test::Run e = run_quivenly({"credential", "set", "router-1"}, empty);
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.err, "The credential was empty. Nothing was stored.\n");

    auto nowhere = box.options();
    nowhere.stdin_text = "s3cret\n";
    qv::test::Run n = run_quivenly({"credential", "set", "router-1"}, nowhere);
    EXPECT_EQ(n.status, 1);
    EXPECT_EQ(n.err, "Set QUIVENLY_VAULT_KEY or an OS keychain. The credential was not stored.\n");

    auto vault = box.options(std::string("k"));
    vault.stdin_text = "s3cret\r\n";
    qv::test::Run v = run_quivenly({"credential", "set", "router-1"}, vault);
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.out, "Stored credential router-1 in local vault.\n");
    EXPECT_EQ(v.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(v.err.find("s3cret"), std::string::npos);
    auto members = qv::store::read_vault_file(box.config());
    ASSERT_TRUE(members.ok());
    EXPECT_EQ(*qv::store::open_vault_entry("k", members->at("ROUTER_1")), "s3cret");
}

TEST(CredentialCli, TerminalDoesNotEchoTheSecret) {
    Sandbox box;
    if (std::system("python3 -c 'import pty' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is missing";
    // Python gives the child a pseudo-terminal, types the secret and returns
    // everything the terminal showed.
    const std::string script =
        "import os, pty, sys, time\n"
        "pid, fd = pty.fork()\n"
        "if pid == 0:\n"
        "    os.execv(sys.argv[1], [sys.argv[1], 'credential', 'set', 'sw-9'])\n"
        "out = b''\n"
        "deadline = time.time() + 10\n"
        "while b'not shown' not in out and time.time() < deadline:\n"
        "    out += os.read(fd, 1024)\n"
        "time.sleep(0.2)\n"
        "os.write(fd, b'tty-s3cret\\n')\n"
        "while True:\n"
        "    try:\n"
        "        data = os.read(fd, 1024)\n"
        "    except OSError:\n"
        "        break\n"
        "    if not data:\n"
        "        break\n"
        "    out += data\n"
        "_, status = os.waitpid(pid, 0)\n"
        "sys.stdout.write(out.decode(errors='replace'))\n"
        "sys.exit(os.waitstatus_to_exitcode(status))\n";
    std::ofstream(box.dir / "type_secret.py") << script;
    auto o = box.options(std::string("k"));
    qv::test::Run r = qv::test::run_program("/usr/bin/env", {"python3", (box.dir / "type_secret.py").string(), qv::test::quivenly_bin()}, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Value for sw-9 (not shown): "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Stored credential sw-9 in local vault."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("tty-s3cret"), std::string::npos) << r.out;
    auto members = qv::store::read_vault_file(box.config());
    ASSERT_TRUE(members.ok());
    EXPECT_EQ(*qv::store::open_vault_entry("k", members->at("SW_9")), "tty-s3cret");
}

// A password the file already remembers in clear text, with no keyring to
// move it to: an import of something else leaves it where it was, or moves
// it into the vault when there is a key.
TEST(ImportCli, AnUnrelatedImportKeepsARememberedPassword) {
    const std::string kLeft =
        "A remembered password could not be moved to the system keyring, so it stays in sessions.json as it was. "
        "Fix: make the keyring available or set QUIVENLY_VAULT_KEY, then save again.\n";
    for (bool with_vault : {false, true}) {
        SCOPED_TRACE(with_vault ? "vault key" : "no vault key");
        Sandbox box;
        fs::create_directories(box.config());
        std::ofstream(box.config() / "sessions.json")
            << R"({"folders": [], "sessions": [{"id": "5e0c2a4e-1d7b-4c21-9d0e-3f7a9b2c4d11", "name": "core",)"
            << R"( "request": {"protocol": "ssh", "host": "10.0.0.2", "port": 22, "username": "ops",)"
            << R"( "password": "pw2", "rememberPassword": true}}]})";
        std::ofstream(box.dir / "ssh_config") << "Host lab-r9\n  HostName 192.0.2.9\n";
        qv::test::Run r = run_quivenly({"import", "--path", (box.dir / "ssh_config").string()},
                                       box.options(with_vault ? std::optional<std::string>("vk") : std::nullopt));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "lab-r9 SSH 192.0.2.9 22\n");

        auto tree = qv::json::parse(read_file(box.config() / "sessions.json"));
        ASSERT_TRUE(tree.ok());
        ASSERT_EQ((*tree)["sessions"].size(), 2u);
        const auto& core = (*tree)["sessions"][0]["request"];
        EXPECT_EQ((*tree)["sessions"][1]["name"], "lab-r9");
        if (!with_vault) {
            EXPECT_EQ(r.err, kLeft);
            EXPECT_EQ(core["password"], "pw2");
            EXPECT_EQ(core["rememberPassword"], true);
            EXPECT_EQ(core["credentialRef"], "");
            continue;
        }
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(core["password"], "");
        EXPECT_EQ(core["rememberPassword"], false);
        const std::string ref = core["credentialRef"].get<std::string>();
        EXPECT_EQ(ref, "SESSION_5E0C2A4E_1D7B_4C21_9D0E_3F7A9B2C4D11");
        auto vault = qv::store::read_vault_file(box.config());
        ASSERT_TRUE(vault.ok()) << vault.error().message;
        EXPECT_EQ(*qv::store::open_vault_entry("vk", vault->at(ref)), "pw2");
    }
}

// SecureCRT's Sessions folder as SecureCRT writes it: UTF-8 files with a
// byte-order mark, a port per protocol, __FolderData__.ini in every folder.
TEST(ImportCli, SecureCrtSessionsFolder) {
    Sandbox box;
    const fs::path root = box.dir / "Sessions";
    fs::create_directories(root / "Lab" / "Core");
    const std::string bom = "\xEF\xBB\xBF";
    auto write = [&](const fs::path& rel, const std::string& body) { std::ofstream(root / rel) << bom << body; };
    write("__FolderData__.ini", "S:\"Folder List\"=Lab\n");
    write("Default.ini", "S:\"Protocol Name\"=SSH2\nS:\"Hostname\"=\nD:\"[SSH2] Port\"=00000016\n");
    write("edge.ini", "D:\"[SSH2] Port\"=00000222\nS:\"Hostname\"=192.0.2.30\nS:\"Protocol Name\"=SSH2\n");
    write("Lab/__FolderData__.ini", "S:\"Hostname\"=folder-settings.example\n");
    write("Lab/term-1.ini",
          "S:\"Protocol Name\"=Telnet\nS:\"Hostname\"=192.0.2.41\nD:\"Port\"=00000017\nD:\"[SSH2] Port\"=00000016\n");
    write("Lab/Core/core-1.ini",
          "S:\"Username\"=netops\nS:\"Hostname\"=192.0.2.42\nS:\"Protocol Name\"=SSH2\nD:\"[SSH2] Port\"=00000016\n"
          "D:\"Port\"=00000017\nB:\"Normal Font v2\"=00000060\n f3 ff ff ff 00 00 00 00 00 00 00 00 00 00 00 00\n");

    qv::test::Run r = run_quivenly({"import", "--from", "securecrt", "--path", root.string()}, box.options());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "core-1 SSH 192.0.2.42 22\nterm-1 Telnet 192.0.2.41 23\nedge SSH 192.0.2.30 546\n");

    auto tree = qv::json::parse(read_file(box.config() / "sessions.json"));
    ASSERT_TRUE(tree.ok());
    ASSERT_EQ((*tree)["sessions"].size(), 1u);
    EXPECT_EQ((*tree)["sessions"][0]["name"], "edge");
    ASSERT_EQ((*tree)["folders"].size(), 1u);
    const auto& lab = (*tree)["folders"][0];
    EXPECT_EQ(lab["name"], "Lab");
    ASSERT_EQ(lab["sessions"].size(), 1u);
    EXPECT_EQ(lab["sessions"][0]["name"], "term-1");
    ASSERT_EQ(lab["folders"].size(), 1u);
    EXPECT_EQ(lab["folders"][0]["name"], "Core");
    EXPECT_EQ(lab["folders"][0]["sessions"][0]["request"]["username"], "netops");

    // Importing again adds the sessions again, into the same folders.
    qv::test::Run again = run_quivenly({"import", "--from", "securecrt", "--path", root.string()}, box.options());
    ASSERT_EQ(again.status, 0) << again.err;
    tree = qv::json::parse(read_file(box.config() / "sessions.json"));
    ASSERT_EQ((*tree)["folders"].size(), 1u);
    EXPECT_EQ((*tree)["folders"][0]["sessions"].size(), 2u);
}

// MobaXterm's own bookmarks: serial lines carry the port with its
// description and the speed as MobaXterm codes it; a line that cannot be
// read is named.
TEST(ImportCli, MobaXtermSerialLines) {
    Sandbox box;
    const std::string font = "#MobaFont%10%0%0%-1%15%236,236,236%30,30,30%180,180,192%0%-1%0%%xterm%-1%-1%_Std_Colors_0_"
                             "%80%24%0%1%-1%<none>%%0#0# #-1";
    std::ofstream(box.dir / "MobaXterm.ini")
        << "[Bookmarks]\r\nSubRep=\r\nImgNum=42\r\n"
        << "core-sw= #109#0%192.0.2.21%22%netops%%-1%-1%%%22%%0%0%0%%%-1%0%0%0%%1080%%0%0%1" << font << "\r\n"
        << "COM3 console= #131#8%-2%1009600%3%0%0%1%2%COM3  (USB Serial Port (COM3))" << font << "\r\n"
        << "fast= #131#8%0%1115200%3%0%0%1%2%COM10  (USB-SERIAL CH340 (COM10))" << font << "\r\n"
        << "gone= #131#8%0%1009600%3%0%0%1%2%" << font << "\r\n";
    qv::test::Run r = run_quivenly(
        {"import", "--from", "mobaxterm", "--path", (box.dir / "MobaXterm.ini").string(), "--dry-run"}, box.options());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "core-sw SSH 192.0.2.21 22\n"
              "COM3 console Serial COM3 9600\n"
              "fast Serial COM10 115200\n"
              "The MobaXterm session gone was not imported: its line names no serial port (COMn or /dev/...).\n"
              "dry-run: sessions were not saved\n");
}
