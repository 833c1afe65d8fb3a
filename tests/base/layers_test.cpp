// The engine's layers reach down only: a file under core/src/<layer>/ may
// include its own layer's headers and those of the layers below it, never
// one above. The order is the one core/CMakeLists.txt links the libraries in.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::map<std::string, int> layer_ranks() {
    std::map<std::string, int> ranks;
    std::istringstream words(QUIVENLY_LAYERS);
    std::string word;
    for (int rank = 0; words >> word; ++rank) ranks[word] = rank;
    return ranks;
}

// The first folder of a quoted include ("runtime/session/x.hpp" -> "runtime").
std::string included_layer(const std::string& line) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] != '#') return {};
    auto word = line.find("include", start);
    if (word == std::string::npos) return {};
    auto open = line.find('"', word);
    if (open == std::string::npos) return {};
    auto slash = line.find('/', open);
    auto close = line.find('"', open + 1);
    if (slash == std::string::npos || close == std::string::npos || slash > close) return {};
    return line.substr(open + 1, slash - open - 1);
}

}  // namespace

TEST(Layers, NoFileIncludesALayerAboveItsOwn) {
    const auto ranks = layer_ranks();
    ASSERT_FALSE(ranks.empty());
    const fs::path src = fs::path(QUIVENLY_SOURCE_DIR) / "core" / "src";
    std::vector<std::string> upward;
    std::vector<std::string> unplaced;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".hpp" && ext != ".cpp" && ext != ".h") continue;
        const auto rel = fs::relative(entry.path(), src);
        const std::string own = rel.begin()->string();
        const auto own_rank = ranks.find(own);
        if (own_rank == ranks.end()) {
            unplaced.push_back(rel.string());
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const auto layer = included_layer(line);
            const auto it = ranks.find(layer);
            if (it != ranks.end() && it->second > own_rank->second)
                upward.push_back(rel.string() + ":" + std::to_string(number) + ": " + line);
        }
    }
    std::string upward_text;
    for (const auto& u : upward) upward_text += "\n  " + u;
    EXPECT_TRUE(upward.empty()) << "includes from a higher layer:" << upward_text;
    std::string unplaced_text;
    for (const auto& u : unplaced) unplaced_text += "\n  " + u;
    EXPECT_TRUE(unplaced.empty()) << "files outside every layer's folder:" << unplaced_text;
}

// Starting processes and changing terminal modes belong to platform/: the
// engine above it and the window reach the OS for them only through
// platform/child_process and platform/terminal_input (and platform/serial for
// a line's own settings), so close-on-exec, signals and restoring a terminal
// are done once.
namespace {

// `text` with comments and string and character literals blanked (lines kept).
std::string code_only(const std::string& text) {
    std::string out = text;
    std::size_t i = 0;
    const auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < out.size(); ++k)
            if (out[k] != '\n') out[k] = ' ';
    };
    while (i < text.size()) {
        if (text.compare(i, 2, "//") == 0) {
            const auto end = text.find('\n', i);
            blank(i, end);
            i = end == std::string::npos ? text.size() : end;
        } else if (text.compare(i, 2, "/*") == 0) {
            const auto end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
            blank(i, stop);
            i = stop;
        } else if (text.compare(i, 2, "R\"") == 0 && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
            const auto paren = text.find('(', i + 2);
            const std::string close = ")" + text.substr(i + 2, paren - i - 2) + "\"";
            const auto end = paren == std::string::npos ? std::string::npos : text.find(close, paren);
            const std::size_t stop = end == std::string::npos ? text.size() : end + close.size();
            blank(i, stop);
            i = stop;
        } else if (text[i] == '"' || (text[i] == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
            // A quote after a hex digit is a digit separator (0x1'000), not a literal.
            const char quote = text[i];
            std::size_t k = i + 1;
            while (k < text.size() && text[k] != quote && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
            blank(i, k + 1);
            i = k + 1;
        } else {
            ++i;
        }
    }
    return out;
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The OS calls and names outside platform/ on one line of code, as "name".
std::vector<std::string> os_calls_in(std::string_view line) {
    static const std::vector<std::string_view> kCalls = {
        "posix_spawn", "posix_spawnp", "fork",     "vfork",      "execv",     "execve",      "execvp",
        "execvpe",     "execl",        "execlp",   "execle",     "fexecve",   "popen",       "system",
        "tcgetattr",   "tcsetattr",    "cfmakeraw", "cfsetspeed", "cfsetispeed", "cfsetospeed", "tcflush",
        "tcdrain",     "tcsendbreak",  "tcflow",   "openpty",    "forkpty"};
    std::vector<std::string> found;
    for (std::size_t i = 0; i < line.size();) {
        if (!is_word_char(line[i]) || (i > 0 && is_word_char(line[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && is_word_char(line[end])) ++end;
        const std::string_view word = line.substr(i, end - i);
        std::size_t next = end;
        while (next < line.size() && line[next] == ' ') ++next;
        std::size_t before = i;
        while (before > 0 && line[before - 1] == ' ') --before;
        const bool member = before > 0 && (line[before - 1] == '.' || (before > 1 && line.substr(before - 2, 2) == "->"));
        const bool called = next < line.size() && line[next] == '(' && !member;
        if ((called && std::find(kCalls.begin(), kCalls.end(), word) != kCalls.end()) || word.starts_with("TIOC"))
            found.emplace_back(word);
        i = end;
    }
    return found;
}

}  // namespace

TEST(Layers, ProcessAndTerminalCallsOnlyInPlatform) {
    const fs::path root(QUIVENLY_SOURCE_DIR);
    const fs::path platform = root / "core" / "src" / "platform";
    static const std::vector<std::string_view> kHeaders = {"<spawn.h>", "<termios.h>", "<pty.h>"};
    std::vector<std::string> outside;
    std::size_t files = 0;
    for (const fs::path& tree : {root / "core" / "src", root / "app" / "src"}) {
        for (const auto& entry : fs::recursive_directory_iterator(tree)) {
            if (!entry.is_regular_file()) continue;
            const auto ext = entry.path().extension();
            if (ext != ".hpp" && ext != ".cpp" && ext != ".h") continue;
            const auto rel_platform = fs::relative(entry.path(), platform);
            if (!rel_platform.empty() && *rel_platform.begin() != "..") continue;
            ++files;
            std::ifstream in(entry.path());
            std::ostringstream all;
            all << in.rdbuf();
            const std::string raw = all.str();
            const std::string code = code_only(raw);
            std::istringstream raw_lines(raw), code_lines(code);
            std::string raw_line, code_line;
            const std::string rel = fs::relative(entry.path(), root).string();
            for (int number = 1; std::getline(raw_lines, raw_line) && std::getline(code_lines, code_line); ++number) {
                const auto where = rel + ":" + std::to_string(number) + ": ";
                if (code_line.find("#include") != std::string::npos)
                    for (const auto header : kHeaders)
                        if (raw_line.find(header) != std::string::npos) outside.push_back(where + std::string(header));
                for (const auto& call : os_calls_in(code_line)) outside.push_back(where + call);
            }
        }
    }
    ASSERT_GT(files, 100u);
    std::string text;
    for (const auto& o : outside) text += "\n  " + o;
    EXPECT_TRUE(outside.empty()) << "process or terminal calls outside core/src/platform/:" << text;
}
