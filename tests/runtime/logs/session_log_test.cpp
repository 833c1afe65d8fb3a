#include "runtime/logs/session_log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <re2/re2.h>

using namespace qv::runtime;
namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const std::string& name) {
    const auto dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    return dir;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string render(std::string_view input, bool timestamps = false) {
    LogRender r(timestamps);
    std::string out;
    // Byte by byte: every split of the stream must render the same.
    for (char c : input) out += r.push(std::string_view(&c, 1));
    out += r.finish();
    LogRender whole(timestamps);
    std::string at_once = whole.push(input);
    at_once += whole.finish();
    EXPECT_EQ(at_once, out) << "one chunk and single bytes differ";
    return out;
}

}  // namespace

TEST(SessionLogNames, StampStemAndSuffixes) {
    const auto dir = fresh_dir("qv-slog");
    const std::time_t when = 1767225600;  // one fixed second
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        auto log = create_session_log(dir, "\\\\.\\COM3", when);
        ASSERT_TRUE(log) << log.error().message;
        names.push_back(log->path.filename().string());
    }
    const std::string base = log_file_name(when) + "_COM3";
    EXPECT_TRUE(RE2::FullMatch(log_file_name(when), R"(\d{4}-\d\d-\d\d_\d{6})"));
    EXPECT_EQ(names, (std::vector<std::string>{base + ".log", base + "_2.log", base + "_3.log"}));
    auto dots = create_session_log(dir, "._._", when);
    ASSERT_TRUE(dots);
    EXPECT_EQ(dots->path.filename().string(), log_file_name(when) + "_session.log");
    fs::remove_all(dir);
}

TEST(SessionLogNames, ParallelSessionsInOneSecondNeverShareAFile) {
    const auto dir = fresh_dir("qv-slog-par");
    const std::time_t when = 1767225600;
    constexpr int kThreads = 16;
    std::vector<std::string> paths(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            auto log = create_session_log(dir, "r1", when);
            if (log) paths[i] = log->path.string();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), std::size_t{kThreads});
    fs::remove_all(dir);
}

TEST(SessionLogNames, AfterTheLastNumberAUuidIsUsed) {
    const auto dir = fresh_dir("qv-slog-uuid");
    const std::time_t when = 1767225600;
    fs::create_directories(dir);
    const std::string base = log_file_name(when) + "_r1";
    std::ofstream(dir / (base + ".log")).put('x');
    for (int n = 2; n <= 9999; ++n) std::ofstream(dir / (base + "_" + std::to_string(n) + ".log")).put('x');
    auto log = create_session_log(dir, "r1", when);
    ASSERT_TRUE(log);
    EXPECT_TRUE(RE2::FullMatch(log->path.filename().string(),
                               base + R"(_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.log)"))
        << log->path;
    fs::remove_all(dir);
}

TEST(SessionLogNames, UncreatableFolderIsAnError) {
    auto log = create_session_log("/proc/qv-no-such/logs", "r1");
    EXPECT_FALSE(log);
    auto path = open_log_path("/proc/qv-no-such/x.log");
    EXPECT_FALSE(path);
}

// Logs hold device output and configurations: owner only, and never written
// through a link planted where the log goes.
TEST(SessionLogFiles, ArePrivateAndNeverWrittenThroughLinks) {
    const auto dir = fresh_dir("qv-log-files");
    const mode_t old_umask = ::umask(0);
    auto log = create_session_log(dir, "r1", 0);
    ASSERT_TRUE(log.ok());
    auto named = open_log_path(dir / "named.log");
    ASSERT_TRUE(named.ok());
    ::umask(old_umask);
    struct stat st {};
    ASSERT_EQ(::stat(log->path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "named.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    { std::ofstream(dir / "victim") << "old"; }
    fs::create_symlink(dir / "victim", dir / "linked.log");
    fs::create_symlink(dir / "made-by-open", dir / "dangling.log");
    for (const char* name : {"linked.log", "dangling.log"}) {
        auto refused = open_log_path(dir / name);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_NE(refused.error().message.find((dir / name).string() + " is a symbolic link"), std::string::npos)
            << refused.error().message;
    }
    EXPECT_EQ(read_all(dir / "victim"), "old");
    EXPECT_FALSE(fs::exists(dir / "made-by-open"));

    // A link at a session log's name is a taken name, never followed.
    const std::string first = log_file_name(100) + "_r1.log";
    fs::create_symlink(dir / "victim", dir / first);
    auto next = create_session_log(dir, "r1", 100);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->path.filename().string(), log_file_name(100) + "_r1_2.log");
    EXPECT_EQ(read_all(dir / "victim"), "old");
    fs::remove_all(dir);
}

TEST(LogRender, LinesAsAPersonReadsThem) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain lines", "R1#show clock\r\nok\r\n", "R1#show clock\nok\n"},
        {"pager markers dropped", "a\r\n --More-- \r\n---(more 20%)---\nMORE\nb\n", "a\nb\n"},
        {"blank runs fold to one", "a\n\n\n\r\n  \nb\n", "a\n\nb\n"},
        {"backspace and DEL erase", "abx\bc\x7f" "d\n", "abd\n"},
        {"CR returns to column 0", "hello\rJ\n", "Jello\n"},
        {"CR NUL ends a line", std::string("a\r\0b\n", 5), "a\nb\n"},
        {"several CRs before LF", "a\r\r\r\nb\n", "a\nb\n"},
        {"CSI erase to end of line", "abcdef\rab\x1b[K\n", "ab\n"},
        {"CSI colours vanish", "\x1b[1;31merr\x1b[0m\n", "err\n"},
        {"two-byte escape", "\x1b" "7ab\n", "ab\n"},
        {"a shell title before the prompt", "\x1b]0;qv@host: ~\x07qv@host:~$ ls\r\n", "qv@host:~$ ls\n"},
        {"title ended by ESC backslash", "\x1b]2;t\x1b\\ok\n", "ok\n"},
        {"tput sgr0 leaves nothing", "\x1b[1mbold\x1b(B\x1b[m plain\n", "bold plain\n"},
        {"other designations and DEC line sizes", "a\x1b)0b\x1b*Ac\x1b+Bd\x1b#8e\x1b%Gf\n", "abcdef\n"},
        {"a line end inside a designation still ends the line", "a\x1b(\nb\n", "a\nb\n"},
        {"DCS string dropped", "\x1bP1$r0m\x1b\\x\n", "x\n"},
        {"J clears the line, the cursor stays", "junk\x1b[2Jok\n", "    ok\n"},
        {"trailing blanks trimmed", "text   \t\n", "text\n"},
        {"clock line held until real output", "12:00:01\n12:00:02\nR1#\n", "12:00:02\nR1#\n"},
        {"clock beside a prompt is a line", "R1# 12:00:01\n", "R1# 12:00:01\n"},
        {"unfinished line at the end", "R1#", "R1#\n"},
        {"held clock at the end", "x\n10:11:12 up\n", "x\n10:11:12 up\n"},
        {"NUL and BEL ignored", std::string("a\0\x07" "b\n", 5), "ab\n"},
        {"UTF-8 kept and erased whole", "caf\xC3\xA9\b\xC3\xA8!\n", "caf\xC3\xA8!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(c.in), c.out);
    }
}

TEST(LogRender, ALongLineGoesOutInPiecesAndEndsWhole) {
    constexpr std::size_t kPiece = LogRender::kLinePiece;
    const std::string longer(2 * kPiece + 7, 'x');
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"pieces join into the one line", longer + "\r\nR1>", longer + "\nR1>\n"},
        {"a held clock goes before the first piece", "12:00:01\n" + longer + "\n", "12:00:01\n" + longer + "\n"},
        // Controls act on the part not yet written: CR goes back to the
        // start of the last piece, which the line overwrites.
        {"CR in the last piece", std::string(kPiece + 5, 'x') + "\rAB\n", std::string(kPiece, 'x') + "ABxxx\n"},
        {"trailing blanks of the last piece", std::string(kPiece, 'x') + "ab  \n", std::string(kPiece, 'x') + "ab\n"},
        {"the line after it folds blanks again", longer + "\n\n\nok\n", longer + "\n\nok\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(c.in), c.out);
    }

    // What the renderer holds stays under a piece however long the line.
    LogRender r;
    std::size_t written = 0;
    const std::string chunk(65536, 'x');
    for (int i = 0; i < 64; ++i) {
        written += r.push(chunk).size();
        ASSERT_GE(written + kPiece, (i + 1) * chunk.size());
    }
    EXPECT_EQ(written + r.finish().size(), 64 * chunk.size() + 1);

    LogRender with_stamps(true);
    std::string stamped = with_stamps.push(longer);
    stamped += with_stamps.push("\n");
    EXPECT_TRUE(RE2::FullMatch(stamped, R"(\[\d\d:\d\d:\d\d\] x+\n)")) << stamped.substr(0, 40);
    EXPECT_EQ(stamped.size(), 11 + longer.size() + 1);
}

TEST(LogRender, AnySplitOfTheStreamRendersTheSame) {
    // Pieces that take every road through the renderer: whole plain lines,
    // controls, escapes, UTF-8, pager and clock lines, lines over a piece.
    const std::string pieces[] = {"R1#show ip int brief", "\r\n", "\n", "\r", "\b", "\x1b[K", "\x1b[2J",
                                  "\x1b[1;31m", "caf\xC3\xA9", "\xE2\x82", "\xAC", " --More-- ", "12:00:01",
                                  "   ", "\x07", std::string(1, '\0'), std::string(LogRender::kLinePiece - 3, 'y')};
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        std::string in;
        for (int k = 0; k < 60; ++k) in += pieces[rng() % std::size(pieces)];
        SCOPED_TRACE(round);
        const std::string one = render(in);  // also byte by byte
        LogRender r;
        std::string out;
        for (std::size_t at = 0; at < in.size();) {
            const std::size_t n = std::min<std::size_t>(in.size() - at, 1 + rng() % 300);
            out += r.push(std::string_view(in).substr(at, n));
            at += n;
        }
        out += r.finish();
        ASSERT_EQ(out, one);
    }
}

TEST(LogRender, TimestampsPrefixEachWrittenLine) {
    const std::string out = render("a\n\nb\n", true);
    EXPECT_TRUE(RE2::FullMatch(out, R"(\[\d\d:\d\d:\d\d\] a\n\[\d\d:\d\d:\d\d\] \n\[\d\d:\d\d:\d\d\] b\n)")) << out;
}

TEST(LogTail, LastLinesOfTheLastWindow) {
    const auto dir = fresh_dir("qv-tail");
    fs::create_directories(dir);
    struct Case {
        const char* name;
        std::string content;
        std::string expect;
    } small[] = {
        {"whole small file with final newline", "a\nb\n", "a\nb\n"},
        {"no final newline", "a\nb", "a\nb"},
        {"empty", "", ""},
    };
    for (const auto& c : small) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir / "t.log", std::ios::binary | std::ios::trunc) << c.content;
        auto t = tail_log(dir / "t.log");
        ASSERT_TRUE(t);
        EXPECT_EQ(*t, c.expect);
    }
    // 1 MiB of numbered lines: only the last 500, all from the last 256 KiB.
    std::string big;
    for (int i = 0; big.size() < (1u << 20); ++i) big += "line " + std::to_string(i) + " " + std::string(40, 'x') + "\n";
    std::ofstream(dir / "big.log", std::ios::binary | std::ios::trunc) << big;
    auto t = tail_log(dir / "big.log");
    ASSERT_TRUE(t);
    EXPECT_EQ(std::count(t->begin(), t->end(), '\n'), 500);
    EXPECT_TRUE(big.ends_with(*t));
    EXPECT_EQ(t->rfind("line ", 0), 0u) << "starts at a whole line";
    EXPECT_FALSE(tail_log(dir / "missing.log"));
    fs::remove_all(dir);
}

TEST(LogTail, SplitReplacesTheShownPartialLine) {
    TailState tail;
    using Ops = std::vector<qv::TailOp>;
    EXPECT_EQ(split_tail_text(tail, "one\ntw"), (Ops{qv::tail::Append{"one"}, qv::tail::Append{"tw"}}));
    EXPECT_EQ(split_tail_text(tail, "o-"), (Ops{qv::tail::ReplaceLast{"two-"}}));
    EXPECT_EQ(split_tail_text(tail, "2\r\nthree\nfo"),
              (Ops{qv::tail::ReplaceLast{"two-2"}, qv::tail::Append{"three"}, qv::tail::Append{"fo"}}));
    EXPECT_EQ(split_tail_text(tail, "ur\n"), (Ops{qv::tail::ReplaceLast{"four"}}));
    EXPECT_EQ(split_tail_text(tail, "five\n"), (Ops{qv::tail::Append{"five"}}));
}

TEST(CaptureErrorLog, AppendsStampedLines) {
    const auto dir = fresh_dir("qv-caperr");
    const auto path = append_capture_error_log(dir, "dumpcap failed");
    append_capture_error_log(dir, "again");
    EXPECT_EQ(path, dir / "capture-errors.log");
    EXPECT_TRUE(RE2::FullMatch(read_all(path), R"(\[\d{4}-\d\d-\d\d_\d{6}\] dumpcap failed\n\[[^]]+\] again\n)"));
    fs::remove_all(dir);
}

TEST(PaintTrace, OnlyBurstsAndChunksOf256BytesOrMore) {
    const auto dir = fresh_dir("qv-paint");
    trace_paint_stage(dir, "core-push", 255, 1);
    trace_paint_stage(dir, "core-push", 256, 2);
    trace_paint_stage(dir, "core-read-burst", 1, 3);
    const std::string log = read_all(dir / "quivenly.log");
    EXPECT_TRUE(RE2::FullMatch(log.substr(3), R"([^\n]* quivenly paint stage=core-push bytes=256 seq=2 t=\d{13}\n)"
                                              R"([^\n]* quivenly paint stage=core-read-burst bytes=1 seq=3 t=\d+\n)"))
        << log;
    fs::remove_all(dir);
}
