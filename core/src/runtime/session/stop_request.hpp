// The process-wide stop request (Ctrl+C, SIGTERM in headless mode): every
// session's run loop sees it at once and ends as a close.
#pragma once

namespace qv::runtime {

// Async-signal-safe: an atomic store and one write() to an eventfd.
void request_session_stop() noexcept;
bool session_stop_requested() noexcept;
// Readable for good once a stop was requested; run loops poll it beside
// their connection, so the stop needs no periodic tick to be seen.
int session_stop_fd() noexcept;
// Tests only: forget a stop request.
void reset_session_stop() noexcept;

}  // namespace qv::runtime
