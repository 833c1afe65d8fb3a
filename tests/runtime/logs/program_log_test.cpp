#include "runtime/logs/program_log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <re2/re2.h>

using namespace qv::runtime;

namespace {

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(ProgramLog, WritesOneCleanStampedLinePerMessageAfterOneByteOrderMark) {
    const auto dir = std::filesystem::temp_directory_path() / ("qv-plog-" + std::to_string(::getpid())) / "nested";
    std::filesystem::remove_all(dir.parent_path());
    write_log_line(dir, "first\r\nline \xC2\xB7 with a dot");
    write_log_line(dir, "");
    write_log_line(dir, "second");
    write_log_line({}, "nowhere");
    write_log_line(dir, std::string(kMaxLogMessage - 1, 'x') + "\xC3\xA9 cut");  // no half character
    const std::string log = read_all(dir / "quivenly.log");
    std::filesystem::remove_all(dir.parent_path());
    ASSERT_EQ(log.rfind("\xEF\xBB\xBF", 0), 0u);
    EXPECT_EQ(log.find("\xEF\xBB\xBF", 3), std::string::npos) << "the mark only starts a new file";
    EXPECT_TRUE(RE2::FullMatch(log.substr(3),
                               R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d first  line \| with a dot\n)"
                               R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d second\n)"
                               R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d x+\n)"))
        << log;
    EXPECT_NE(log.find(" " + std::string(kMaxLogMessage - 1, 'x') + "\n"), std::string::npos) << "cut before the split character";
}

TEST(ProgramLog, MasksEverySecretOfThreeBytesOrMore) {
    struct Case {
        const char* name;
        std::string message;
        std::vector<std::string> secrets;
        std::string masked;
    } cases[] = {
        {"every occurrence", "pw=hunter22 again hunter22", {"hunter22"}, "pw=<redacted> again <redacted>"},
        {"two bytes stay", "ab cd", {"ab"}, "ab cd"},
        {"three bytes go", "abc d", {"abc"}, "<redacted> d"},
        {"longer secret first", "x Secret123 y", {"Secret", "Secret123"}, "x <redacted> y"},
        {"empty secrets", "plain", {"", ""}, "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string_view> views(c.secrets.begin(), c.secrets.end());
        EXPECT_EQ(mask_secrets(c.message, views), c.masked);
    }
}

TEST(ProgramLog, IsPrivateAndNeverAppendsThroughALink) {
    const auto dir = std::filesystem::temp_directory_path() / ("qv-plog-link-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const mode_t old_umask = ::umask(0);
    write_log_line(dir, "first");
    ::umask(old_umask);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "quivenly.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One an older build left readable by everyone is narrowed.
    ::chmod((dir / "quivenly.log").c_str(), 0644);
    write_log_line(dir, "second");
    ASSERT_EQ(::stat((dir / "quivenly.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::filesystem::remove(dir / "quivenly.log");
    { std::ofstream(dir / "victim") << "old"; }
    std::filesystem::create_symlink(dir / "victim", dir / "quivenly.log");
    write_log_line(dir, "through the link");
    EXPECT_EQ(read_all(dir / "victim"), "old");
    std::filesystem::remove(dir / "quivenly.log");
    std::filesystem::create_symlink(dir / "made", dir / "quivenly.log");
    write_log_line(dir, "dangling");
    EXPECT_FALSE(std::filesystem::exists(dir / "made"));
    std::filesystem::remove_all(dir);
}

TEST(ProgramLog, StemsAreFileNameSafe) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"core1.lab", "core1.lab"},
        {"  10.0.0.1 ", "10.0.0.1"},
        {"\\\\.\\COM3", "COM3"},
        {"/dev/ttyUSB0", "ttyUSB0"},
        {"/dev/serial/", "serial"},
        {"fe80::1%eth0", "fe80__1_eth0"},
        {"caf\xC3\xA9", "caf_"},
        {"._.", "session"},
        {"", "session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(log_file_stem(c.in), c.out);
    }
}
