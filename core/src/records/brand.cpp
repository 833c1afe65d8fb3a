// The built-in brand record and the folder names derived from it.
#include "records/brand.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/known_folders.hpp"

namespace qv {

namespace {

constexpr std::string_view kBrandJson = R"({
  "displayName": "Quivenly",
  "cliName": "quivenly",
  "bundleId": "com.quivenly.terminal",
  "configDirName": "quivenly",
  "documentsFolder": "Quivenly",
  "logsFolder": "Logs"
}
)";

std::string join(std::string base, std::string_view name) {
    if (!base.empty() && base.back() != '/') base += '/';
    base += name;
    return base;
}

}  // namespace

std::string_view builtin_brand_json() { return kBrandJson; }

const Brand& load_brand() {
    static const Brand brand = [] {
        auto r = json::from_text<Brand>(kBrandJson);
        if (!r) {
            std::fprintf(stderr, "brand.json is valid: %s\n", r.error().message.c_str());
            std::abort();
        }
        return std::move(r).value();
    }();
    return brand;
}

std::string logs_folder_under_documents() {
    const Brand& b = load_brand();
    std::string base = platform::documents_folder().value_or(platform::home_folder().value_or("."));
    return join(join(std::move(base), b.documentsFolder), b.logsFolder);
}

}  // namespace qv

using qv::Brand;

QV_RECORD_TABLE(Brand, "Brand",
                required_field<&Brand::displayName>("displayName"),
                required_field<&Brand::cliName>("cliName"),
                required_field<&Brand::bundleId>("bundleId"),
                required_field<&Brand::configDirName>("configDirName"),
                required_field<&Brand::documentsFolder>("documentsFolder"),
                required_field<&Brand::logsFolder>("logsFolder"))
