// The secrets of one live session (its profile's passwords and passphrase,
// a sudo password handed in later, answers typed at a password prompt) and
// the byte search that masks them in what the program stores or serves: the
// session log, the trace, and output read through the local API. The
// terminal itself is fed what the device sent.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv::runtime {

class SessionSecrets {
public:
    SessionSecrets() = default;
    SessionSecrets(const SessionSecrets&) = delete;
    SessionSecrets& operator=(const SessionSecrets&) = delete;
    ~SessionSecrets();

    // Texts shorter than the logs' masking rule allows are ignored, as are
    // repeats.
    void add(std::string_view secret);
    bool empty() const;

    // `text` with every secret replaced by "<redacted>" (mask_secrets).
    std::string mask(std::string_view text) const;

    // `text` with every secret cut out, longest first, as the session drops
    // the echo of a password it typed.
    std::string cut(std::string_view text) const;

    // A stream cut into pieces anywhere: the masked text of `bytes` up to
    // the start of a tail that could still become a secret with the next
    // piece, and how many raw bytes that text covers (the rest is for the
    // caller to hand in again, in front of the next piece). With `final` the
    // whole is masked and nothing is held.
    struct Piece {
        std::string text;
        std::size_t consumed = 0;
    };
    Piece mask_piece(std::string_view bytes, bool final) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> secrets_;
};

// The same rule for a stream written piece by piece (a raw session log):
// holds back a tail that may be the start of a secret until the next piece
// or finish().
class SecretStreamMask {
public:
    explicit SecretStreamMask(const SessionSecrets* secrets = nullptr) : secrets_(secrets) {}
    ~SecretStreamMask();
    std::string push(std::string_view chunk);
    std::string finish();

private:
    const SessionSecrets* secrets_;
    std::string held_;
};

}  // namespace qv::runtime
