// Masking a session's own secrets by byte search.
#include "runtime/session/session_secrets.hpp"

#include <algorithm>

#include "runtime/logs/program_log.hpp"
#include "runtime/logs/secret_bytes.hpp"

namespace qv::runtime {

namespace {

constexpr std::size_t kMinSecret = 3;  // as the program log's masking: shorter values mask ordinary text

std::string mask_with(std::string_view text, const std::vector<std::string>& secrets) {
    std::vector<std::string_view> views(secrets.begin(), secrets.end());
    return mask_secrets(text, views);
}

}  // namespace

SessionSecrets::~SessionSecrets() {
    for (auto& s : secrets_) wipe_string(s);
}

void SessionSecrets::add(std::string_view secret) {
    if (secret.size() < kMinSecret) return;
    std::lock_guard lock(mutex_);
    if (std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
    secrets_.emplace_back(secret);
}

bool SessionSecrets::empty() const {
    std::lock_guard lock(mutex_);
    return secrets_.empty();
}

std::string SessionSecrets::mask(std::string_view text) const {
    std::lock_guard lock(mutex_);
    if (secrets_.empty()) return std::string(text);
    return mask_with(text, secrets_);
}

std::string SessionSecrets::cut(std::string_view text) const {
    std::vector<std::string> order;
    {
        std::lock_guard lock(mutex_);
        order = secrets_;
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string out(text);
    for (const auto& secret : order) {
        std::string next;
        std::size_t from = 0;
        for (std::size_t at; (at = out.find(secret, from)) != std::string::npos; from = at + secret.size())
            next.append(out, from, at - from);
        next.append(out, from, std::string::npos);
        wipe_string(out);
        out.swap(next);
    }
    for (auto& s : order) wipe_string(s);
    return out;
}

SessionSecrets::Piece SessionSecrets::mask_piece(std::string_view bytes, bool final) const {
    std::lock_guard lock(mutex_);
    if (secrets_.empty()) return {std::string(bytes), bytes.size()};
    std::size_t keep = bytes.size();
    if (!final) {
        // The earliest tail at or after `from` that is a proper prefix of a
        // secret.
        auto tail_start = [&](std::size_t from) {
            std::size_t best = bytes.size();
            for (const auto& s : secrets_) {
                for (std::size_t n = std::min(s.size() - 1, bytes.size()); n > 0; --n) {
                    const std::size_t at = bytes.size() - n;
                    if (at < from) continue;
                    if (at >= best) break;
                    if (bytes.compare(at, n, s, 0, n) == 0) {
                        best = at;
                        break;
                    }
                }
            }
            return best;
        };
        // The end of a whole secret that the cut at `k` would split, or `k`.
        auto straddled_end = [&](std::size_t k) {
            std::size_t end = k;
            for (const auto& s : secrets_) {
                const std::size_t first = k >= s.size() - 1 ? k - (s.size() - 1) : 0;
                for (std::size_t a = first; a < k && a + s.size() <= bytes.size(); ++a)
                    if (bytes.compare(a, s.size(), s) == 0) end = std::max(end, a + s.size());
            }
            return end;
        };
        keep = tail_start(0);
        for (std::size_t end; keep < bytes.size() && (end = straddled_end(keep)) > keep;) keep = tail_start(end);
    }
    return {mask_with(bytes.substr(0, keep), secrets_), keep};
}

SecretStreamMask::~SecretStreamMask() { wipe_string(held_); }

std::string SecretStreamMask::push(std::string_view chunk) {
    if (secrets_ == nullptr) return std::string(chunk);
    if (held_.empty()) {
        auto piece = secrets_->mask_piece(chunk, false);
        held_.assign(chunk.substr(piece.consumed));
        return std::move(piece.text);
    }
    std::string joined = std::move(held_);
    joined.append(chunk);
    auto piece = secrets_->mask_piece(joined, false);
    held_.assign(std::string_view(joined).substr(piece.consumed));
    wipe_string(joined);
    return std::move(piece.text);
}

std::string SecretStreamMask::finish() {
    if (secrets_ == nullptr || held_.empty()) return {};
    std::string out = secrets_->mask(held_);
    wipe_string(held_);
    return out;
}

}  // namespace qv::runtime
