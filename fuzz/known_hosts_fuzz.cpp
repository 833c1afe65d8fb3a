// Known-hosts text from outside (OpenSSH's files, a profile's own file):
// nothing may crash, and a revocation found names a SHA256 fingerprint.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ssh/ssh_known.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto key = qv::ssh::SshPublicKey::from_base64(
        "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl");
    if (!key) std::abort();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::uint16_t port : {std::uint16_t{22}, std::uint16_t{2222}}) {
        qv::ssh::KnownHostsScan scan;
        qv::ssh::scan_known_hosts_text(text, {"core1", "10.0.0.1"}, port, *key, scan);
        if (scan.revoked && scan.revoked->rfind("SHA256:", 0) != 0) std::abort();
    }
    return 0;
}
