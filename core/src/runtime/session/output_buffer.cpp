// The session output ring and the cursor rule shared with kept output.
#include "runtime/session/output_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qv::runtime {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

// How many of `held` bytes ending at stream position `total` the cursor
// skips: the cursor minus the position of the oldest held byte, 0 below it,
// everything above `total`.
std::size_t skip_for(std::uint64_t total, std::size_t held, std::uint64_t cursor) {
    const std::uint64_t start = total >= held ? total - held : 0;
    if (cursor <= start) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(cursor - start, held));
}

}  // namespace

OutputRead KeptOutput::read_from(std::uint64_t cursor) const {
    OutputRead r;
    r.cursor = total;
    const std::size_t skip = skip_for(total, bytes.size(), cursor);
    r.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
    r.secrets = secrets;
    r.ended = true;
    return r;
}

void OutputBuffer::grow_locked(std::size_t need) {
    if (need <= size_) return;
    std::size_t size = size_ == 0 ? kFirstStorage : size_;
    while (size < need && size < kCapacity) size *= 2;
    size = std::min(size, kCapacity);
    // Left uninitialised: pages the output never reaches are never touched.
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const std::size_t first = std::min(len_, size_ - head_);
    if (len_ > 0) {
        std::memcpy(bigger.get(), ring_.get() + head_, first);
        std::memcpy(bigger.get() + first, ring_.get(), len_ - first);
    }
    ring_ = std::move(bigger);
    size_ = size;
    head_ = 0;
}

std::pair<std::uint64_t, std::string> masked_output(const OutputRead& read) {
    std::string_view raw(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
    if (!read.secrets) return {read.cursor, std::string(raw)};
    auto piece = read.secrets->mask_piece(raw, read.ended);
    return {read.cursor - (raw.size() - piece.consumed), std::move(piece.text)};
}

std::uint64_t OutputBuffer::append(std::span<const std::uint8_t> chunk) {
    std::lock_guard lock(mutex_);
    // Readers waiting for output are woken on every way out (a broadcast
    // nobody waits for is skipped: it would cost more than the copy).
    struct Wake {
        std::condition_variable& cv;
        const unsigned& waiters;
        ~Wake() {
            if (waiters != 0) cv.notify_all();
        }
    } wake{grown_, waiters_};
    total_ = saturating_add(total_, chunk.size());
    seq_ = saturating_add(seq_, 1);
    if (chunk.empty()) return seq_;
    for (const auto& tap : taps_) {
        if (tap->queued.size() + chunk.size() > kTapCapacity) tap->lost += chunk.size();
        else tap->queued.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    }
    if (chunk.size() >= kCapacity) {
        grow_locked(kCapacity);
        std::memcpy(ring_.get(), chunk.data() + (chunk.size() - kCapacity), kCapacity);
        head_ = 0;
        len_ = kCapacity;
        return seq_;
    }
    // Below full size the storage grows to take the chunk beside what is
    // held; at full size the oldest bytes are overwritten.
    grow_locked(std::min(len_ + chunk.size(), kCapacity));
    // Write after the newest byte, wrapping once at most (the size is a
    // power of two).
    const std::size_t mask = size_ - 1;
    const std::size_t tail = (head_ + len_) & mask;
    const std::size_t first = std::min(chunk.size(), size_ - tail);
    std::memcpy(ring_.get() + tail, chunk.data(), first);
    std::memcpy(ring_.get(), chunk.data() + first, chunk.size() - first);
    len_ += chunk.size();
    if (len_ > size_) {
        head_ = (head_ + (len_ - size_)) & mask;
        len_ = size_;
    }
    return seq_;
}

std::vector<std::uint8_t> OutputBuffer::held_after_locked(std::size_t skip) const {
    std::vector<std::uint8_t> out(len_ - skip);
    if (out.empty()) return out;
    const std::size_t from = (head_ + skip) % size_;
    const std::size_t first = std::min(out.size(), size_ - from);
    std::memcpy(out.data(), ring_.get() + from, first);
    std::memcpy(out.data() + first, ring_.get(), out.size() - first);
    return out;
}

OutputRead OutputBuffer::read_from(std::uint64_t cursor) const {
    std::lock_guard lock(mutex_);
    return OutputRead{total_, held_after_locked(skip_for(total_, len_, cursor)), secrets_, false};
}

std::pair<OutputRead, std::shared_ptr<OutputTap>> OutputBuffer::read_and_tap() {
    std::lock_guard lock(mutex_);
    auto tap = std::make_shared<OutputTap>();
    taps_.push_back(tap);
    return {OutputRead{total_, held_after_locked(0), secrets_, false}, std::move(tap)};
}

TapRead OutputBuffer::take(OutputTap& tap) {
    std::lock_guard lock(mutex_);
    TapRead r;
    r.bytes.swap(tap.queued);
    r.lost = std::exchange(tap.lost, 0);
    return r;
}

void OutputBuffer::close_tap(const std::shared_ptr<OutputTap>& tap) {
    std::lock_guard lock(mutex_);
    std::erase(taps_, tap);
}

KeptOutput OutputBuffer::copy() const {
    std::lock_guard lock(mutex_);
    return KeptOutput{held_after_locked(0), seq_, total_, secrets_, exit_status_};
}

void OutputBuffer::set_exit_status(int status) {
    std::lock_guard lock(mutex_);
    exit_status_ = status;
}

std::optional<int> OutputBuffer::exit_status() const {
    std::lock_guard lock(mutex_);
    return exit_status_;
}

bool OutputBuffer::wait_past(std::uint64_t cursor, std::chrono::milliseconds max) const {
    std::unique_lock lock(mutex_);
    ++waiters_;
    const bool past = grown_.wait_for(lock, max, [&] { return total_ > cursor; });
    --waiters_;
    return past;
}

std::uint64_t OutputBuffer::unsent_input() const {
    const std::uint64_t taken = input_taken_.load(std::memory_order_relaxed);
    const std::uint64_t posted = input_posted_.load(std::memory_order_relaxed);
    const std::uint64_t queued = posted > taken ? posted - taken : 0;
    return queued + transport_pending_.load(std::memory_order_relaxed);
}

std::uint64_t OutputBuffer::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

std::uint64_t OutputBuffer::seq() const {
    std::lock_guard lock(mutex_);
    return seq_;
}

std::size_t OutputBuffer::held() const {
    std::lock_guard lock(mutex_);
    return len_;
}

std::size_t OutputBuffer::storage() const {
    std::lock_guard lock(mutex_);
    return size_;
}

}  // namespace qv::runtime
