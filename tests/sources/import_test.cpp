// Session import: each reader's rules, the finishing step, the summary, path
// reading and the move of passwords into the vault.
#include "sources/import.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "store/vault.hpp"

namespace fs = std::filesystem;
using namespace qv;

namespace {

const fs::path kFixtures = fs::path(QUIVENLY_SOURCE_DIR) / "tests" / "fixtures" / "import";

struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("qv-import-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

ImportResult run(std::string_view source, std::string_view text, std::optional<std::string_view> name = {}) {
    auto r = import_sessions(source, text, name);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : ImportResult{};
}

// The one session a text gives, as name|protocol|host|port|user|serialPort|baud.
std::string one(std::string_view source, std::string_view text, std::optional<std::string_view> name = {}) {
    auto r = run(source, text, name);
    if (r.sessions.size() != 1) return "sessions: " + std::to_string(r.sessions.size());
    const auto& q = r.sessions[0].session.request;
    return r.sessions[0].session.name + "|" + std::string(protocol_name(q.protocol)) + "|" + q.host + "|" +
           std::to_string(q.port) + "|" + q.username + "|" + q.serialPort + "|" + std::to_string(q.baud);
}

}  // namespace

TEST(Import, SerialDeviceAndProtocolRules) {
    struct Case {
        const char* text;
        bool serial;
    } devices[] = {{"COM3", true},         {"com12", true},      {"com", false},
                   {"com1a", false},       {"/dev/ttyUSB0", true}, {"/dev/tty", true},
                   {"/dev/tt", false},     {"/dev/serial/", true}, {"/dev/serial", false},
                   {"10.0.0.1", false}};
    for (const auto& c : devices) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looks_like_serial_device(c.text), c.serial);
    }
    EXPECT_EQ(import_protocol_value("1"), Protocol::Telnet);
    EXPECT_EQ(import_protocol_value("TELNET"), Protocol::Telnet);
    EXPECT_EQ(import_protocol_value("Serial"), Protocol::Serial);
    EXPECT_EQ(import_protocol_value("raw"), Protocol::Ssh);
    EXPECT_EQ(import_protocol_value(""), Protocol::Ssh);
}

TEST(Import, PuttyReaderRules) {
    const std::string sec = "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\";
    struct Case {
        const char* name;
        std::string text;
        const char* expect;
    } cases[] = {
        {"dword port", sec + "r1]\n\"HostName\"=\"h\"\n\"PortNumber\"=dword:00000016\n", "r1|ssh|h|22|||9600"},
        {"dword 2222", sec + "r1]\nHostName=h\nPortNumber=dword:000008ae\n", "r1|ssh|h|2222|||9600"},
        {"bad dword falls back", sec + "r1]\nHostName=h\nPortNumber=dword:zz\n", "r1|ssh|h|22|||9600"},
        {"percent name", sec + "Core%20Switch]\nHostName=h\n", "Core Switch|ssh|h|22|||9600"},
        {"stray percent kept", sec + "a%zzb%2]\nHostName=h\n", "a%zzb%2|ssh|h|22|||9600"},
        {"forward slashes", "[HKCU/Software/SimonTatham/PuTTY/Sessions/fw1/extra]\nHostName=h\n", "fw1|ssh|h|22|||9600"},
        {"later value wins", sec + "r1]\nHostName=a\nHostName=b\nUserName=u\n", "r1|ssh|b|22|u||9600"},
        {"telnet by number", sec + "t]\nHostName=h\nProtocol=1\nPortNumber=23\n", "t|telnet|h|23|||9600"},
        {"COM3 host, port 22", sec + "c]\nHostName=COM3\nPortNumber=22\n", "c|serial||22||COM3|9600"},
        {"COM3 host, port 19200", sec + "c]\nHostName=COM3\nPortNumber=19200\n", "c|serial||22||COM3|19200"},
        {"serial line and speed", sec + "c]\nSerialLine=COM7\nSerialSpeed=dword:00002580\n", "c|serial||22||COM7|9600"},
        {"lines before any section", "HostName=10.1.1.1\nUserName=me\n", "session|ssh|10.1.1.1|22|me||9600"},
        {"bad port", sec + "r]\nHostName=h\nPortNumber=99999\n", "r|ssh|h|22|||9600"},
        // PuTTY stores SerialLine in every session; only a serial (or
        // unnamed) protocol makes it the session's line.
        {"ssh keeps its host", sec + "r]\nHostName=h\nProtocol=ssh\nSerialLine=COM1\nSerialSpeed=9600\n",
         "r|ssh|h|22|||9600"},
        {"serial protocol", sec + "r]\nHostName=h\nProtocol=serial\nSerialLine=COM1\nSerialSpeed=19200\n",
         "r|serial||22||COM1|19200"},
        {"no protocol key", sec + "r]\nHostName=h\nSerialLine=/dev/ttyS0\n", "r|serial||22||/dev/ttyS0|9600"},
        // The host field as PuTTY reads it: user@host, a ":" suffix ignored.
        {"user at host", sec + "r]\n\"HostName\"=\"admin@10.0.0.1\"\n\"UserName\"=\"\"\n", "r|ssh|10.0.0.1|22|admin||9600"},
        {"last at sign, colon", sec + "r]\nUserName=x\nHostName= a@b@h1:2222 \n", "r|ssh|h1|22|a@b||9600"},
        {"IPv6 kept", sec + "r]\nHostName=fe80::1\n", "r|ssh|fe80::1|22|||9600"},
        {"reg escapes", sec + "r]\n\"HostName\"=\"h\"\n\"UserName\"=\"CORP\\\\ad\\\"min\"\n",
         "r|ssh|h|22|CORP\\ad\"min||9600"},
        {"registry tool form", sec + "r]\nHostName=h\nUserName=CORP\\admin\n", "r|ssh|h|22|CORP\\admin||9600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(one("putty", c.text), c.expect);
    }
    // Values under Default Settings, or under a key that is not a session,
    // reach no other session.
    auto r = run("putty", sec + "Default%20Settings]\nHostName=leak\nUserName=leak\n" + sec +
                              "good]\nPortNumber=22\n[HKEY_CURRENT_USER\\Other]\nHostName=leak2\n");
    EXPECT_TRUE(r.sessions.empty());
    EXPECT_EQ(r.notes, std::vector<std::string>{"No sessions were found."});
}

TEST(Import, PuttyRegExportFixture) {
    std::ifstream in(kFixtures / "putty.reg", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto r = run("putty", ss.str(), "putty");
    EXPECT_EQ(import_summary_text(r),
              "Core Switch SSH 10.20.0.1 22\n"
              "edge-fw Telnet edge-fw.lab.example 23\n"
              "edge-fw password was not imported\n"
              "console-a Serial COM3 9600\n"
              "A password for edge-fw was not saved in the session. Offer it to the vault with quivenly credential "
              "set, or set QUIVENLY_VAULT_KEY and import again.");
    ASSERT_EQ(r.sessions.size(), 3u);
    EXPECT_EQ(r.sessions[0].session.request.username, "netops");
    EXPECT_EQ(r.sessions[1].password, "fw-pass");
    EXPECT_TRUE(r.sessions[1].session.request.password.empty());  // never inside the profile
    EXPECT_NE(r.sessions[0].session.id, r.sessions[1].session.id);
    EXPECT_EQ(r.sessions[0].session.id.size(), 36u);
    EXPECT_EQ(r.sessions[0].session.id[14], '4');
}

TEST(Import, SecureCrtRules) {
    struct Case {
        const char* name;
        const char* text;
        const char* expect;
    } cases[] = {
        {"type D port", "S:\"Hostname\"=h\nD:\"[SSH2] Port\"=00000016\n", "n|ssh|h|22|||9600"},
        {"type S port unchanged", "S:\"Hostname\"=h\nS:\"Port\"=00000017\n", "n|ssh|h|22|||9600"},
        {"hex low 16 bits", "S:\"Hostname\"=h\nD:\"Port\"=00010017\n", "n|ssh|h|23|||9600"},
        {"bad hex gives 22", "S:\"Hostname\"=h\nD:\"Port\"=0000001z\n", "n|ssh|h|22|||9600"},
        {"telnet", "S:\"Protocol Name\"=Telnet\nS:\"Hostname\"=h\nD:\"Port\"=00000017\n", "n|telnet|h|23|||9600"},
        {"serial host", "S:\"Hostname\"=COM2\nD:\"Port\"=00004b00\n", "n|serial||22||COM2|19200"},
        {"no host", "S:\"Username\"=u\n", "sessions: 0"},
        // The port key of the session's protocol, in either order.
        {"SSH2 port wins", "S:\"Protocol Name\"=SSH2\nS:\"Hostname\"=h\nD:\"[SSH2] Port\"=00000016\nD:\"Port\"=00000017\n",
         "n|ssh|h|22|||9600"},
        {"Telnet port wins", "S:\"Protocol Name\"=Telnet\nS:\"Hostname\"=h\nD:\"Port\"=00000017\nD:\"[SSH2] Port\"=00000016\n",
         "n|telnet|h|23|||9600"},
        {"byte-order mark", "\xEF\xBB\xBF" "D:\"[SSH2] Port\"=00000222\nS:\"Hostname\"=h\n", "n|ssh|h|546|||9600"},
        {"serial port", "S:\"Protocol Name\"=Serial\nS:\"Com Port\"=COM4\nD:\"Baud Rate\"=0001c200\n",
         "n|serial||22||COM4|115200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(one("securecrt", c.text, "n"), c.expect);
    }
    // A folder of SecureCRT files: one session per file, named after it.
    auto in = read_import_path("securecrt", kFixtures / "securecrt");
    ASSERT_TRUE(in.ok()) << in.error().message;
    auto r = run("securecrt", in->text, *in->default_name);
    ASSERT_EQ(r.sessions.size(), 1u);
    EXPECT_EQ(r.sessions[0].session.name, "core-rtr");
    EXPECT_EQ(r.sessions[0].session.request.host, "192.0.2.10");
    EXPECT_EQ(r.sessions[0].session.request.port, 22);
    EXPECT_EQ(r.sessions[0].session.request.username, "admin");
    EXPECT_EQ(r.sessions[0].password, "crt-secret");
}

TEST(Import, MobaXtermFixture) {
    auto in = read_import_path("mobaxterm", kFixtures / "mobaxterm.ini");
    ASSERT_TRUE(in.ok());
    auto r = run("mobaxterm", in->text, *in->default_name);
    EXPECT_EQ(import_summary_text(r),
              "R1 Telnet 10.0.0.1 23\n"
              "core-sw SSH 10.0.0.2 2222\n"
              "console Serial COM4 115200\n"
              "The MobaXterm session nohost was not imported: its line names no host.");
    ASSERT_EQ(r.sessions.size(), 3u);
    EXPECT_EQ(r.sessions[0].session.request.username, "admin");
    EXPECT_EQ(r.sessions[1].session.request.username, "netops");
    EXPECT_FALSE(r.sessions[1].password);

    struct Case {
        const char* line;
        const char* expect;
    } cases[] = {
        {"s=#109#0%h", "s|ssh|h|22|||9600"},
        {"s=#109#0%h%x22%u", "s|ssh|h|22|u||9600"},
        {"s = #140#0 % h % 2200 % u ", "s|ssh|h|2200|u||9600"},
        {"s=#131#1%/dev/ttyS1%57600", "s|serial||22||/dev/ttyS1|57600"},
        {"s=#131#1%COM1%12345", "s|serial||22||COM1|9600"},
        {"s=#131#1%notadevice%9600", "sessions: 0"},
        // As MobaXterm writes them: the port with its description, the
        // speed plus 1000000.
        {"COM3 (usb)= #131#8%-2%1009600%3%0%0%1%2%COM3  (USB Serial Port (COM3))#MobaFont%10%0%0%-1%15%236,236,236%"
         "30,30,30%180,180,192%0%-1%0%%xterm%-1%-1%_Std_Colors_0_%80%24%0%1%-1%<none>%%0#0# #-1",
         "COM3 (usb)|serial||22||COM3|9600"},
        {"COM10=#131#8%0%1115200%3%0%0%1%2%COM10  (USB-SERIAL CH340 (COM10))#MobaFont%10", "COM10|serial||22||COM10|115200"},
        {"ImgNum=#109#0%h", "sessions: 0"},
        {"s=plain", "sessions: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(one("mobaxterm", c.line), c.expect);
    }
}

TEST(Import, OpenSshConfigWithIncludes) {
    auto r = run("ssh", "Host web-* db1 !bad\n  HostName 10.0.0.5\nHost *\n  User everyone\n");
    EXPECT_EQ(import_summary_text(r), "db1 SSH 10.0.0.5 22");
    EXPECT_EQ(r.sessions[0].session.request.username, "everyone");

    // Aliases repeated in two blocks give two sessions; HostName "" keeps
    // the alias as host (HostName only counts when it names something).
    EXPECT_EQ(run("ssh", "Host a\nHost a b\n").sessions.size(), 3u);

    auto in = read_import_path("ssh", kFixtures / "ssh" / "config");
    ASSERT_TRUE(in.ok()) << in.error().message;
    EXPECT_EQ(in->default_name, "config");
    auto f = run("ssh", in->text, *in->default_name);
    EXPECT_EQ(import_summary_text(f),
              "db1 SSH db1 22\n"
              "bastion SSH 203.0.113.5 2222\n"
              "lab-r1 SSH lab-r1.lab.example 22\n"
              "lab-r2 SSH lab-r2.lab.example 22");
    EXPECT_EQ(f.sessions[0].session.request.username, "dba");
    EXPECT_EQ(f.sessions[2].session.request.username, "netops");
}

TEST(Import, SourcesSummaryAndPaths) {
    auto bad = import_sessions("foo", "x");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "Unknown import source \"foo\". Use putty, securecrt, mobaxterm, or ssh.");
    EXPECT_FALSE(import_sessions("PuTTY", "x").ok());  // names are exact

    EXPECT_EQ(import_summary_text(run("mobaxterm", "")), "No sessions were found.");
    EXPECT_EQ(import_summary_text(ImportResult{}), "No sessions were found.");

    auto missing = read_import_path("putty", "/nonexistent/quivenly/sessions.reg");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "Could not read /nonexistent/quivenly/sessions.reg: No such file or directory");

    TempDir d;
    std::ofstream(d.path / "latin1.reg", std::ios::binary) << "HostName=caf\xe9\n";
    auto latin = read_import_path("putty", d.path / "latin1.reg");
    ASSERT_FALSE(latin.ok());
    EXPECT_EQ(latin.error().message, "Could not read " + (d.path / "latin1.reg").string() + ": the file is not UTF-8 text");

    // A .reg export as Windows writes it: UTF-16 little-endian with a BOM.
    const std::string reg = "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\r\xc3\xa9seau]\r\nHostName=h\r\n";
    std::string utf16 = "\xff\xfe";
    for (char c : std::string("[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\r")) utf16 += {c, '\0'};
    utf16 += {'\xe9', '\0'};
    for (char c : std::string("seau]\r\nHostName=h\r\n")) utf16 += {c, '\0'};
    std::ofstream(d.path / "wide.reg", std::ios::binary) << utf16;
    auto wide = read_import_path("putty", d.path / "wide.reg");
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(wide->text, reg);
    EXPECT_EQ(run("putty", wide->text).sessions.at(0).session.name, "r\xc3\xa9seau");
}

TEST(Import, PuttySessionsFolderNamesSessionsAfterFiles) {
    auto in = read_import_path("putty", kFixtures / "putty-sessions");
    ASSERT_TRUE(in.ok());
    auto r = run("putty", in->text, *in->default_name);
    ASSERT_EQ(r.sessions.size(), 2u);  // Default Settings gives none
    std::vector<std::string> lines;
    for (const auto& s : r.sessions)
        lines.push_back(s.session.name + " " + std::string(import_protocol_label(s.session.request.protocol)));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Lab Router SSH", "usb-console Serial"}));

    setenv("QUIVENLY_PUTTY_SESSIONS", "/srv/putty.reg", 1);
    EXPECT_EQ(putty_sessions_location(), fs::path("/srv/putty.reg"));
    unsetenv("QUIVENLY_PUTTY_SESSIONS");
    EXPECT_EQ(putty_sessions_location().filename(), "sessions");
}

TEST(Import, PasswordsGoToTheVaultUnderUniqueNames) {
    TempDir cfg;
    const std::string sec = "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\";
    const std::string text = sec + "core-sw]\nHostName=a\nPassword=pw-a\n" + sec + "CORE_SW]\nHostName=b\nPassword=pw-b\n" +
                             sec + "R1]\nHostName=c\nPassword=pw-c\n" + sec + "R1]\nHostName=d\nPassword=pw-d\n" + sec +
                             "nopass]\nHostName=e\n" + sec + "Lab Edge!]\nHostName=f\nPassword=pw-f\n";
    // An entry already in the vault is never overwritten.
    ASSERT_TRUE(store::vault_store_secret(cfg.path, "R1", "kept", "vk").ok());

    auto r = run("putty", text);
    ASSERT_EQ(r.notes.size(), 5u);
    ASSERT_TRUE(place_imported_passwords(r, cfg.path, "vk").ok());
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(import_summary_text(r).find("password"), std::string::npos);

    struct Expect {
        const char* ref;
        const char* secret;
    } expect[] = {{"CORE_SW", "pw-a"}, {"CORE_SW_2", "pw-b"}, {"R1_2", "pw-c"}, {"R1_3", "pw-d"}, {"", nullptr},
                  {"LAB_EDGE_", "pw-f"}};
    auto members = store::read_vault_file(cfg.path);
    ASSERT_TRUE(members.ok());
    EXPECT_EQ(*store::open_vault_entry("vk", members->at("R1")), "kept");
    ASSERT_EQ(r.sessions.size(), std::size(expect));
    for (std::size_t i = 0; i < r.sessions.size(); ++i) {
        SCOPED_TRACE(r.sessions[i].session.name);
        EXPECT_FALSE(r.sessions[i].password);
        EXPECT_TRUE(r.sessions[i].session.request.password.empty());
        EXPECT_EQ(r.sessions[i].session.request.credentialRef, expect[i].ref);
        if (expect[i].secret) {
            EXPECT_EQ(*store::open_vault_entry("vk", members->at(expect[i].ref)), expect[i].secret);
        }
    }

    // Without a key the passwords are dropped and the notes stay.
    auto plain = run("putty", text);
    ASSERT_TRUE(place_imported_passwords(plain, cfg.path, std::nullopt).ok());
    ASSERT_TRUE(place_imported_passwords(plain, cfg.path, "").ok());
    EXPECT_EQ(plain.notes.size(), 5u);
    for (const auto& s : plain.sessions) {
        EXPECT_FALSE(s.password);
        EXPECT_TRUE(s.session.request.credentialRef.empty());
    }

    // A damaged vault stops the move with its error.
    std::ofstream(cfg.path / "credentials.vault", std::ios::trunc) << "garbage";
    auto again = run("putty", text);
    auto st = place_imported_passwords(again, cfg.path, "vk");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "The vault file is not readable.");

    EXPECT_EQ(unique_vault_name(std::string(80, 'x'), {}), std::string(64, 'X'));
    EXPECT_EQ(unique_vault_name(std::string(80, 'x'), {std::string(64, 'X')}), std::string(62, 'X') + "_2");
}
