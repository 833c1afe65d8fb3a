// The engine's layers reach down only: a file under core/src/<layer>/ may
// include its own layer's headers and those of the layers below it, never
// one above. The order is the one core/CMakeLists.txt links the libraries in.
// Each layer declares its own namespace, so a name says where it lives; the
// window's folders under app/src include only what their libraries link.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace fs = std::filesystem;

namespace {

std::map<std::string, int> layer_ranks() {
    std::map<std::string, int> ranks;
    std::istringstream words(QUIVENLY_LAYERS);
    std::string word;
    for (int rank = 0; words >> word; ++rank) ranks[word] = rank;
    return ranks;
}

// The namespace a layer declares: `qv::<folder>`, except the layers whose
// names every layer above uses unqualified (base, records, sources), which
// share `qv`.
std::string layer_namespace(const std::string& layer) {
    static const std::set<std::string> shared = {"base", "records", "sources"};
    return shared.count(layer) ? "qv" : "qv::" + layer;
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

bool is_source(const fs::path& p) {
    const auto ext = p.extension();
    return ext == ".hpp" || ext == ".cpp" || ext == ".h";
}

std::vector<std::string> read_lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += "\n  " + item;
    return text;
}

// The layers a namespace belongs to: the one whose namespace is its longest
// prefix, or every layer that declares plain `qv` when no layer's does.
std::set<std::string> owners_of(const std::string& ns, const std::map<std::string, int>& ranks) {
    std::string best;
    for (const auto& [layer, rank] : ranks) {
        const auto name = layer_namespace(layer);
        if (name != "qv" && (ns == name || ns.rfind(name + "::", 0) == 0) && name.size() > best.size()) best = name;
    }
    const std::string owner_name = best.empty() ? "qv" : best;
    std::set<std::string> owners;
    for (const auto& [layer, rank] : ranks)
        if (layer_namespace(layer) == owner_name) owners.insert(layer);
    return owners;
}

std::set<std::string> common(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(both, both.end()));
    return both;
}

// A namespace block opened at the start of a line, up to the `}` that closes
// it at the start of a line (or on the same line).
struct NamespaceBlock {
    int line = 0;
    std::string name;
    std::vector<std::string> body;
};

std::vector<NamespaceBlock> namespace_blocks(const std::vector<std::string>& lines) {
    static const RE2 open(R"(namespace\s+(qv(?:::\w+)*)\s*\{(.*))");
    std::vector<NamespaceBlock> blocks;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        NamespaceBlock block;
        std::string rest;
        if (!RE2::FullMatch(lines[i], open, &block.name, &rest)) continue;
        block.line = static_cast<int>(i) + 1;
        if (auto close = rest.rfind('}'); close != std::string::npos) {
            block.body.push_back(rest.substr(0, close));
        } else {
            for (++i; i < lines.size() && lines[i].rfind('}', 0) != 0; ++i) block.body.push_back(lines[i]);
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Only declarations of names defined elsewhere (class X; struct Y;).
bool declares_ahead_only(const NamespaceBlock& block) {
    static const RE2 ahead(R"(\s*(?:template\s*<[^>]*>\s*)?(?:(?:class|struct)\s+\w+|enum\s+class\s+\w+\s*:\s*[\w:]+)\s*;\s*)");
    static const RE2 blank(R"(\s*(?://.*)?)");
    return std::all_of(block.body.begin(), block.body.end(), [](const std::string& line) {
        return RE2::FullMatch(line, ahead) || RE2::FullMatch(line, blank);
    });
}

}  // namespace

TEST(Layers, NoFileIncludesALayerAboveItsOwn) {
    const auto ranks = layer_ranks();
    ASSERT_FALSE(ranks.empty());
    const fs::path src = fs::path(QUIVENLY_SOURCE_DIR) / "core" / "src";
    std::vector<std::string> upward;
    std::vector<std::string> unplaced;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file() || !is_source(entry.path())) continue;
        const auto rel = fs::relative(entry.path(), src);
        const std::string own = rel.begin()->string();
        const auto own_rank = ranks.find(own);
        if (own_rank == ranks.end()) {
            unplaced.push_back(rel.string());
            continue;
        }
        const auto lines = read_lines(entry.path());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto it = ranks.find(included_layer(lines[i]));
            if (it != ranks.end() && it->second > own_rank->second)
                upward.push_back(rel.string() + ":" + std::to_string(i + 1) + ": " + lines[i]);
        }
    }
    EXPECT_TRUE(upward.empty()) << "includes from a higher layer:" << listed(upward);
    EXPECT_TRUE(unplaced.empty()) << "files outside every layer's folder:" << listed(unplaced);
}

// A file declares its own layer's namespace; another layer's namespace only
// to declare a lower layer's names ahead (namespace qv::ssh { class X; }).
TEST(Layers, EachFileDeclaresItsLayersNamespace) {
    const auto ranks = layer_ranks();
    ASSERT_FALSE(ranks.empty());
    const fs::path src = fs::path(QUIVENLY_SOURCE_DIR) / "core" / "src";
    std::vector<std::string> foreign;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file() || !is_source(entry.path())) continue;
        const auto rel = fs::relative(entry.path(), src);
        const std::string own = rel.begin()->string();
        const auto own_rank = ranks.find(own);
        if (own_rank == ranks.end()) continue;  // the include test reports it
        for (const auto& block : namespace_blocks(read_lines(entry.path()))) {
            const auto owners = owners_of(block.name, ranks);
            if (owners.count(own)) continue;
            int lowest = static_cast<int>(ranks.size());
            for (const auto& owner : owners)
                if (auto it = ranks.find(owner); it != ranks.end()) lowest = std::min(lowest, it->second);
            if (lowest <= own_rank->second && declares_ahead_only(block)) continue;
            foreign.push_back(rel.string() + ":" + std::to_string(block.line) + ": namespace " + block.name +
                              " in the " + own + " layer, whose namespace is " + layer_namespace(own));
        }
    }
    EXPECT_TRUE(foreign.empty()) << "another layer's namespace:" << listed(foreign);
}

// The window's folders follow the link graph of app/CMakeLists.txt, read at
// configure time: one line per library or program, its own source files and
// the folders of everything it links.
TEST(Layers, WindowFoldersIncludeOnlyWhatTheirLibrariesLink) {
#ifndef QUIVENLY_APP_REACH
    GTEST_SKIP() << "this build has no window";
#else
    const fs::path app = fs::path(QUIVENLY_SOURCE_DIR) / "app" / "src";
    std::map<std::string, std::set<std::string>> reach_of;  // file under app/src -> folders
    std::ifstream reach_file(QUIVENLY_APP_REACH);
    ASSERT_TRUE(reach_file) << QUIVENLY_APP_REACH;
    for (std::string line; std::getline(reach_file, line);) {
        // target <TAB> reached folders <TAB> own files
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        ASSERT_NE(tab2, std::string::npos) << line;
        std::set<std::string> folders;
        std::istringstream words(line.substr(tab1 + 1, tab2 - tab1 - 1));
        for (std::string w; words >> w;) folders.insert(w);
        std::istringstream files(line.substr(tab2 + 1));
        for (std::string f; files >> f;) {
            auto [it, fresh] = reach_of.emplace(f, folders);
            if (!fresh) it->second = common(it->second, folders);  // built into two targets: what both reach
        }
    }
    ASSERT_TRUE(reach_of.count("shell/shell.cpp")) << "the window's link graph lists no shell";

    std::set<std::string> known;  // folders an include may name
    for (const auto& [layer, rank] : layer_ranks()) known.insert(layer);
    for (const auto& entry : fs::directory_iterator(app))
        if (entry.is_directory()) known.insert(entry.path().filename().string());

    std::vector<std::string> unlinked;
    std::vector<std::string> unbuilt;
    for (const auto& entry : fs::recursive_directory_iterator(app)) {
        if (!entry.is_regular_file() || !is_source(entry.path())) continue;
        const std::string rel = fs::relative(entry.path(), app).generic_string();
        std::set<std::string> reach;
        if (auto it = reach_of.find(rel); it != reach_of.end()) {
            reach = it->second;
        } else if (entry.path().extension() == ".cpp") {
            unbuilt.push_back(rel);
            continue;
        } else {
            // A header reaches what its own .cpp reaches, else what every
            // .cpp of its folder reaches.
            auto pair = fs::path(rel).replace_extension(".cpp").generic_string();
            if (auto own = reach_of.find(pair); own != reach_of.end()) {
                reach = own->second;
            } else {
                bool first = true;
                const auto folder = fs::path(rel).parent_path();
                for (const auto& [file, folders] : reach_of) {
                    if (fs::path(file).parent_path() != folder) continue;
                    if (first) {
                        reach = folders;
                        first = false;
                        continue;
                    }
                    reach = common(reach, folders);
                }
            }
        }
        const auto lines = read_lines(entry.path());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto folder = included_layer(lines[i]);
            if (folder.empty() || !known.count(folder) || reach.count(folder)) continue;
            unlinked.push_back("app/src/" + rel + ":" + std::to_string(i + 1) + ": " + lines[i]);
        }
    }
    EXPECT_TRUE(unlinked.empty()) << "includes from a library the file's target does not link:" << listed(unlinked);
    EXPECT_TRUE(unbuilt.empty()) << "files no target of app/CMakeLists.txt builds:" << listed(unbuilt);
#endif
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
