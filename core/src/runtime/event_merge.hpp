// Merging a burst of "data" runtime events of one session into one event, so
// the page gets up to about 64 KiB per event instead of one per read.
//
// The rule is written once here, over any event type: the caller says how to
// see an event as a data event and how to build one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::runtime {

// The fields of a "data" runtime event: session id, Base64 bytes, the
// output buffer's chunk counter.
struct DataEventParts {
    std::string id;
    std::string b64;
    std::uint64_t seq = 0;
};

template <class Event>
struct CoalescedEvents {
    Event event;
    // Sent right after `event`, before anything else is taken from the queue.
    std::optional<Event> held_back;
};

// Merged output stays one event while it is under this many bytes after
// each append (so the last piece may pass it).
inline constexpr std::size_t kDataMergeLimit = 65536;

std::string base64_encode(std::string_view bytes);
// None when the text is not Base64.
std::optional<std::string> base64_decode(std::string_view text);

// `take_next()` -> std::optional<Event>: the next queued event, never waiting.
// `as_data(const Event&)` -> std::optional<DataEventParts>: none for any
// other kind of event. `make_data(DataEventParts)` -> Event.
template <class Event, class TakeNext, class AsData, class MakeData>
CoalescedEvents<Event> coalesce_data_events(Event first, TakeNext&& take_next, AsData&& as_data,
                                            MakeData&& make_data) {
    std::optional<DataEventParts> head = as_data(first);
    if (!head) return {std::move(first), std::nullopt};
    std::optional<std::string> bytes = base64_decode(head->b64);
    // Text that does not decode is passed on as it stands, never dropped.
    if (!bytes) return {std::move(first), std::nullopt};
    if (bytes->size() >= kDataMergeLimit) {
        head->b64 = base64_encode(*bytes);
        return {make_data(std::move(*head)), std::nullopt};
    }
    std::optional<Event> held;
    while (bytes->size() < kDataMergeLimit) {
        std::optional<Event> next = take_next();
        if (!next) break;
        std::optional<DataEventParts> piece = as_data(*next);
        std::optional<std::string> more;
        if (piece && piece->id == head->id) more = base64_decode(piece->b64);
        if (!more) {
            held = std::move(next);
            break;
        }
        *bytes += *more;
        head->seq = piece->seq;
    }
    head->b64 = base64_encode(*bytes);
    return {make_data(std::move(*head)), std::move(held)};
}

}  // namespace qv::runtime
