// The engine's layers reach down only: a file under core/src/<layer>/ may
// include its own layer's headers and those of the layers below it, never
// one above. The order is the one core/CMakeLists.txt links the libraries in.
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
