// Arbitrary bytes as a private key file (OpenSSH, PEM, PuTTY): each must end
// in one of the four load answers without a crash. No passphrase is given,
// so no key derivation runs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssh/ssh_keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)qv::ssh::load_private_key_text(text, "fuzz", {});
    return 0;
}
