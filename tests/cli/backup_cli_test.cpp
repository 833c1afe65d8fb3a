// quivenly diff, change, keygen and backup from a file, run as the real
// executable in a folder of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <set>

#include "cli/backup_command.hpp"
#include "cli/diff_command.hpp"
#include "cli/run_quivenly.hpp"

namespace fs = std::filesystem;

using qv::test::RunOptions;
using qv::test::run_quivenly;

namespace {

struct Sandbox {
    fs::path dir;
    Sandbox() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("qv-backup-cli-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir / "home");
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string write(const std::string& name, const std::string& bytes) const {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    RunOptions options() const {
        RunOptions o;
        o.env["HOME"] = (dir / "home").string();
        o.env["QUIVENLY_CONFIG_DIR"] = (dir / "config").string();
        o.env["QUIVENLY_LOG_DIR"] = (dir / "logs").string();
        o.env["QUIVENLY_JSON"] = std::nullopt;
        return o;
    }
};

std::string utf16le_with_bom(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

std::string numbered_lines(int n, const std::string& tag) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += tag + std::to_string(i) + "\n";
    return out;
}

}  // namespace

TEST(DiffCli, LineDiffAndStatuses) {
    Sandbox box;
    const std::string text = "hostname r1\r\ninterface Gi0/1\n description up\n";
    const auto a = box.write("a.cfg", text);
    const auto b16 = box.write("b16.cfg", utf16le_with_bom(text));
    const auto c = box.write("c.cfg", "hostname r2\r\ninterface Gi0/1\n description up\n shutdown\n");

    auto same = run_quivenly({"diff", a, b16}, box.options());
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "--- " + a + "\n+++ " + b16 + "\n");

    auto changed = run_quivenly({"diff", "--left", a, "--right=" + c}, box.options());
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.out, "--- " + a + "\n+++ " + c +
                               "\n@@ -1,4 +1,5 @@\n-hostname r1\r\n+hostname r2\r\n interface Gi0/1\n"
                               "  description up\n+ shutdown\n \n");

    struct Case { std::vector<std::string> args; int status; std::string err; };
    const Case cases[] = {
        {{"diff", a}, 2, "Usage: quivenly diff LEFT RIGHT\n"},
        {{"diff", "--left=-x", a}, 2, "Usage: quivenly diff LEFT RIGHT\n"},
        {{"diff", "--right", a}, 2, "Usage: quivenly diff LEFT RIGHT\n"},
        {{"diff", a, (box.dir / "missing.cfg").string()}, 1,
         "Could not read " + (box.dir / "missing.cfg").string() + ": No such file or directory\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args.back());
        auto r = run_quivenly(k.args, box.options());
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(DiffCli, LongSidesSkipTheTable) {
    // 401 lines a side (400 and a final empty one): every line removed,
    // then every line added, even the ones both sides share.
    const std::string left_text = numbered_lines(400, "x");
    std::string right_text = left_text;
    right_text[0] = 'y';
    const auto split = [](const std::string& t) {
        std::vector<std::string> v;
        std::size_t s = 0, e;
        while ((e = t.find('\n', s)) != std::string::npos) {
            v.push_back(t.substr(s, e - s));
            s = e + 1;
        }
        v.push_back(t.substr(s));
        return v;
    };
    const auto body = qv::cli::line_diff_body(split(left_text), split(right_text));
    EXPECT_TRUE(body.starts_with("@@ -1,401 +1,401 @@\n-x1\n-x2\n")) << body.substr(0, 40);
    EXPECT_EQ(body.find("\n "), std::string::npos);
    EXPECT_NE(body.find("\n-\n+y1\n+x2\n"), std::string::npos);

    // 400 lines exactly still get the table: one change, the rest shared.
    const auto l = split(numbered_lines(399, "x"));
    auto r = l;
    r[10] = "changed";
    const auto small = qv::cli::line_diff_body(l, r);
    EXPECT_NE(small.find("\n x10\n-x11\n+changed\n x12\n"), std::string::npos);
}

TEST(DiffCli, Structured) {
    Sandbox box;
    const auto a = box.write("a.txt", "interface Gi0/1\n description old\n");
    const auto b = box.write("b.txt", "interface Gi0/1\n description new\ninterface Gi0/2\n");
    auto text = run_quivenly({"diff", "--structured", a, b}, box.options());
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "changed Gi0/1 description: old -> new\nadded Gi0/2 present: (last seen empty) -> yes\n");

    auto json = run_quivenly({"diff", a, b, "--structured", "--json"}, box.options());
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out,
              R"([{"section":"Gi0/1","key":"description","kind":"changed","before":"old","after":"new"},)"
              R"({"section":"Gi0/2","key":"present","kind":"added","before":"","after":"yes"}])"
              "\n");

    auto none = run_quivenly({"diff", "--structured", a, a, "--output", "json"}, box.options());
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "[]\n");

    // An unreadable template is ignored; a broken one is an error.
    auto missing = run_quivenly({"diff", "--structured", "--template", (box.dir / "no.textfsm").string(), a, a},
                                box.options());
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out, "No changes. Last seen values match.\n");
    const auto bad = box.write("bad.textfsm", "Value X\nStart\n^x\n");
    auto broken = run_quivenly({"diff", "--structured", "--template", bad, a, b}, box.options());
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err, "A Value needs a name and a regex.\n");
}

TEST(ChangeCli, Plans) {
    const std::string junos_plan =
        "commit confirmed {}\n\nConfirm before the timer expires:\ncommit check\ncommit\n\nRoll back now:\n"
        "rollback 1\ncommit\n\nThese commands are not sent.\n";
    const auto plan = [&](const std::string& n) {
        std::string p = junos_plan;
        return p.replace(p.find("{}"), 2, n);
    };
    const std::string cisco =
        "Cisco does not have Junos commit confirmed.\nSave a copy first, then replace from that file:\n"
        "copy running-config flash:router1.cfg\nconfigure replace flash:router1.cfg force\n\n"
        "A timed reload reboots the device. Use it only when you can reach the console:\nreload in 5\n"
        "reload cancel\n\nThese commands are not sent.\n";
    const std::string usage =
        "Usage: quivenly change junos --minutes 5\n       quivenly change junos confirm\n"
        "       quivenly change junos rollback\n       quivenly change cisco\n";
    struct Case { std::vector<std::string> args; std::string out; std::string err; int status; };
    const Case cases[] = {
        {{"change", "junos"}, plan("5"), "", 0},
        {{"change", "junos", "--minutes", "0"}, plan("1"), "", 0},
        {{"change", "junos", "--minutes=60"}, plan("10"), "", 0},
        {{"change", "junos", "--minutes", "+7"}, plan("7"), "", 0},
        {{"change", "junos", "--minutes", "x"}, plan("5"), "", 0},
        {{"change", "junos", "--minutes", "99999999999"}, plan("5"), "", 0},
        {{"change", "junos", "rollback", "--minutes", "3"},
         "rollback:\nrollback 1\ncommit\n\nThese commands are not sent.\n", "", 0},
        {{"change", "junos", "confirm"}, "confirm:\ncommit check\ncommit\n\nThese commands are not sent.\n", "", 0},
        {{"change", "ios", "confirm"}, cisco, "", 0},
        {{"change", "cisco", "--minutes", "2"}, cisco, "", 0},
        {{"change", "Junos"}, "", "Unknown change vendor \"Junos\". Use junos or cisco.\n", 2},
        {{"change"}, "", usage, 2},
        {{"change", "--minutes", "3"}, "", usage, 2},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "]";
        SCOPED_TRACE(label);
        auto r = run_quivenly(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(KeygenCli, WritesOnceAndSshKeygenReadsIt) {
    Sandbox box;
    const std::string key = (box.dir / "k").string();
    auto first = run_quivenly({"keygen", "--type=ed25519", "--path", key}, box.options());
    ASSERT_EQ(first.status, 0) << first.err;
    const auto nl = first.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(first.out.substr(0, nl), key);
    EXPECT_TRUE(first.out.substr(nl + 1).starts_with("ssh-ed25519 "));

    std::string before;
    {
        std::ifstream in(key, std::ios::binary);
        before.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto fingerprint = qv::test::run_program("/usr/bin/ssh-keygen", {"-lf", key + ".pub"});
    EXPECT_EQ(fingerprint.status, 0) << fingerprint.err;
    EXPECT_NE(fingerprint.out.find("(ED25519)"), std::string::npos) << fingerprint.out;

    auto second = run_quivenly({"keygen", "--type", "ed25519", "--path", key}, box.options());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, key + " already exists. Pick a new file so the old key is kept.\n");
    std::string after;
    {
        std::ifstream in(key, std::ios::binary);
        after.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(after, before);

    // The default type is ECDSA P-384.
    auto ecdsa = run_quivenly({"keygen", "--path", key + "-ec"}, box.options());
    ASSERT_EQ(ecdsa.status, 0) << ecdsa.err;
    EXPECT_NE(ecdsa.out.find("ecdsa-sha2-nistp384 "), std::string::npos);

    auto bits = run_quivenly({"keygen", "--bits", "4096"}, box.options());
    EXPECT_EQ(bits.status, 2);
    EXPECT_EQ(bits.err, "Unknown option --bits.\n");
    auto rsa = run_quivenly({"keygen", "--type", "rsa", "--path", key + "-rsa"}, box.options());
    EXPECT_EQ(rsa.status, 2);
    EXPECT_FALSE(fs::exists(key + "-rsa"));
}

TEST(BackupCli, FromAFile) {
    Sandbox box;
    const auto running = box.write("running.txt", utf16le_with_bom("hostname r1\n"));
    const std::string dir = (box.dir / "backups").string();

    std::set<std::string> written;
    for (int i = 0; i < 3; ++i) {
        auto r = run_quivenly({"backup", "--host", "10.0.0.1:22", "--file", running, "--dir", dir}, box.options());
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(r.out.ends_with(".cfg\n"));
        const fs::path p = r.out.substr(0, r.out.size() - 1);
        EXPECT_EQ(p.parent_path(), fs::path(dir) / "10.0.0.1_22");
        std::ifstream in(p, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hostname r1\n");
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        written.insert(p.string());
    }
    EXPECT_EQ(written.size(), 3u);

    // Positional forms: HOST FILE, and FILE after --host.
    auto positional = run_quivenly({"backup", "r2", running, "--dir", dir}, box.options());
    EXPECT_EQ(positional.status, 0) << positional.err;
    EXPECT_TRUE(positional.out.starts_with((fs::path(dir) / "r2").string() + "/"));

    for (const char* host : {"..", ".", "../.."}) {
        SCOPED_TRACE(host);
        auto r = run_quivenly({"backup", "--host", host, "--file", running, "--dir", dir}, box.options());
        ASSERT_EQ(r.status, 0) << r.err;
        const fs::path p = fs::weakly_canonical(r.out.substr(0, r.out.size() - 1));
        EXPECT_EQ(p.parent_path().parent_path(), fs::weakly_canonical(dir));
    }

    auto usage = run_quivenly({"backup", "--host="}, box.options());
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "Usage: quivenly backup --host H [--file FILE] [--dir DIR]\n");

    // A folder that cannot be made is an error, with nothing on stdout.
    const auto blocker = box.write("blocker", "x");
    auto blocked = run_quivenly({"backup", "--host", "r1", "--file", running, "--dir", blocker}, box.options());
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.out, "");
    EXPECT_TRUE(blocked.err.starts_with("Could not create the backup folder ")) << blocked.err;
}

TEST(BackupCli, NamesAndClashes) {
    using namespace qv::cli;
    EXPECT_EQ(backup_stamp(std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600007))),
              "20260101T000000.007Z");
    EXPECT_EQ(backup_host_folder("10.0.0.1:22"), "10.0.0.1_22");
    EXPECT_EQ(backup_host_folder("r\xC3\xA9/x y"), "r__x_y");
    EXPECT_EQ(backup_host_folder(".."), "__");
    EXPECT_EQ(backup_host_folder("..."), "___");
    EXPECT_EQ(backup_host_folder("a..b"), "a..b");
    EXPECT_EQ(backup_host_folder("[::1]"), "___1_");

    Sandbox box;
    auto one = store_backup(box.dir, "r1", "STAMP", "a");
    auto two = store_backup(box.dir, "r1", "STAMP", "b");
    auto three = store_backup(box.dir, "r1", "STAMP", "c");
    ASSERT_TRUE(one.ok() && two.ok() && three.ok());
    EXPECT_EQ(one->filename(), "STAMP.cfg");
    EXPECT_EQ(two->filename(), "STAMP-2.cfg");
    EXPECT_EQ(three->filename(), "STAMP-3.cfg");
    std::ifstream in(*one);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a");
}
