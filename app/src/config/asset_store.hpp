// The page's files as the program carries them: a fixed table of paths to
// Brotli-compressed bytes, packed when the program is built, plus the two
// lists of policy hashes. A lookup hands back fresh decompressed bytes.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::appcfg {

// One packed file: its path and its compressed bytes, referenced in place.
struct PackedFile {
    std::string_view path;
    const unsigned char* data;
    std::size_t size;
};

class AssetStore {
public:
    AssetStore() = default;
    AssetStore(std::span<const PackedFile> files, std::vector<std::string_view> global_hashes = {},
               std::map<std::string_view, std::vector<std::string_view>> page_hashes = {});

    // The decompressed bytes stored under exactly this path, or none.
    std::optional<std::string> get(std::string_view path) const;
    bool contains(std::string_view path) const;
    std::size_t size() const { return files_.size(); }
    const std::vector<std::string_view>& global_hashes() const { return global_hashes_; }
    const std::map<std::string_view, std::vector<std::string_view>>& page_hashes() const { return page_hashes_; }

private:
    std::map<std::string_view, std::span<const unsigned char>> files_;
    std::vector<std::string_view> global_hashes_;
    std::map<std::string_view, std::vector<std::string_view>> page_hashes_;
};

// The page packed into this build (empty when the build had no page).
AssetStore built_in_assets();
// The window icons packed into this build, by file name ("32x32.png").
const AssetStore& built_in_icons();

// The Brotli form of `bytes`, for packing and tests.
std::string brotli_compress(std::string_view bytes);

}  // namespace qv::appcfg
