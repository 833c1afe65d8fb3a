// The page and icon tables packed into this build.
#include "config/asset_store.hpp"

namespace qv::appcfg {

// Defined by the packed sources the build generates.
std::span<const PackedFile> packed_page_files();
std::span<const PackedFile> packed_icon_files();

AssetStore built_in_assets() { return AssetStore(packed_page_files()); }

const AssetStore& built_in_icons() {
    static const AssetStore icons(packed_icon_files());
    return icons;
}

}  // namespace qv::appcfg
