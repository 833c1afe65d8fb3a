// SecretBytes: bytes of a secret that are overwritten with zeros when replaced
// or released, so a freed password never lingers in the heap.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "records/connect_request.hpp"
#include "base/wipe.hpp"

namespace qv::runtime {

inline void wipe_string(std::string& s) {
    if (!s.empty()) wipe_memory(s.data(), s.size());
    s.clear();
}

inline void wipe_profile_secrets(ConnectRequest& r) {
    for (auto field : kSecretFields) wipe_string(r.*field);
}

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t> b) : bytes_(b.begin(), b.end()) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) {}
    SecretBytes& operator=(SecretBytes&& o) noexcept {
        if (this != &o) {
            wipe();
            bytes_ = std::move(o.bytes_);
        }
        return *this;
    }
    ~SecretBytes() { wipe(); }

    void wipe() {
        if (!bytes_.empty()) wipe_memory(bytes_.data(), bytes_.size());
        bytes_.clear();
    }
    std::span<const std::uint8_t> view() const { return bytes_; }
    bool empty() const { return bytes_.empty(); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace qv::runtime
