// Lookups in the packed page: exact keys only, decompressed on every call.
#include "config/asset_store.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace qv::appcfg {

AssetStore::AssetStore(std::span<const PackedFile> files, std::vector<std::string_view> global_hashes,
                       std::map<std::string_view, std::vector<std::string_view>> page_hashes)
    : global_hashes_(std::move(global_hashes)), page_hashes_(std::move(page_hashes)) {
    for (const auto& f : files) files_.emplace(f.path, std::span<const unsigned char>(f.data, f.size));
}

bool AssetStore::contains(std::string_view path) const { return files_.find(path) != files_.end(); }

std::optional<std::string> AssetStore::get(std::string_view path) const {
    const auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    std::string out;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (st == nullptr) return std::nullopt;
    std::size_t avail_in = it->second.size();
    const std::uint8_t* next_in = it->second.data();
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::uint8_t buf[16384];
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t avail_out = sizeof buf;
        std::uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    }
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

std::string brotli_compress(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    if (BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                              reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_FALSE)
        return {};
    out.resize(size);
    return out;
}

}  // namespace qv::appcfg
