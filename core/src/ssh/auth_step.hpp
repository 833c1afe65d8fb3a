// What one sign-in method step answers the sign-in sequence.
#pragma once

#include <cstdint>
#include <string>

namespace qv::ssh {

struct AuthStep {
    enum Kind : std::uint8_t { SignedIn, Partial, Refused, NothingTried, NotOffered, Failed } kind = NothingTried;
    // Refused: what kind of answer the server refused (0 publickey,
    // 1 password, 2 keyboard-interactive).
    std::uint8_t refused_code = 0;
    std::string error;  // Failed: the sentence that ends the sign-in

    static AuthStep of(Kind k, std::uint8_t code = 0) { return AuthStep{k, code, {}}; }
    static AuthStep failed(std::string sentence) { return AuthStep{Failed, 0, std::move(sentence)}; }
};

}  // namespace qv::ssh
