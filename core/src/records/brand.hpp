// The product's naming, fixed when the program is built: product-facing
// texts, the configuration folder and the documents folder take their names
// from it.
#pragma once

#include <string>
#include <string_view>

#include "records/record_traits.hpp"

namespace qv {

struct Brand {
    std::string displayName;      // shown to people
    std::string cliName;          // the command-line name
    std::string bundleId;         // reverse-domain application identifier
    std::string configDirName;    // the configuration folder's name
    std::string documentsFolder;  // the folder under the user's documents
    std::string logsFolder;       // the logs folder inside that one

    bool operator==(const Brand&) const = default;
};

// The built-in "brand.json" text.
std::string_view builtin_brand_json();

// The built-in brand, parsed once. The text is part of the program, so a
// failure to read it ends the process with "brand.json is valid".
const Brand& load_brand();

// The default logs folder: the documents folder (the home folder when there
// is none) joined with the brand's documents and logs folder names.
std::string logs_folder_under_documents();

}  // namespace qv

QV_RECORD_TRAITS(qv::Brand);
