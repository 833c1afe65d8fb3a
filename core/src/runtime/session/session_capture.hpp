// The packet capture that runs beside one live session: dumpcap started on
// the adapter towards the session's target with the session's filter,
// progress reported every second, and the saved file reported at the end.
//
// Threads: a worker thread starts dumpcap, then counts the file's packets
// once a second and notices when dumpcap ends on its own; a drain thread
// reads dumpcap's standard error to its end and keeps the last 4 KiB (an
// undrained pipe would stall a long capture). The run loop only starts,
// stops and finishes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "records/connect_request.hpp"

namespace qv::runtime {

class SessionRuntime;

// How long a connection waits for its capture before it opens anyway (the
// capture then says it started late).
inline constexpr std::chrono::milliseconds kCaptureReadyLimit{3000};

class SessionCapture {
public:
    // Starts the worker; the file is named now, in `log_dir`. With
    // `live_wireshark` a Wireshark window follows the same device and filter.
    SessionCapture(SessionRuntime& runtime, std::string id, const ConnectRequest& profile,
                   const std::filesystem::path& log_dir, bool live_wireshark = false);
    ~SessionCapture();  // stops and joins, reports nothing
    SessionCapture(const SessionCapture&) = delete;
    SessionCapture& operator=(const SessionCapture&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Waits until dumpcap captures, the capture failed to start, or
    // `limit` passes: true unless the time ran out with the capture still
    // on its way. A connection opened after this has its opening captured.
    bool wait_until_capturing(std::chrono::milliseconds limit);
    // Ends dumpcap; the session goes on. Once the file is complete the
    // worker sends "captureSaved" with its size (when the file exists).
    void stop();
    // Stops and waits for the worker, so the report has gone out.
    void finish();

private:
    struct Shared;
    void work(std::shared_ptr<Shared> shared, ConnectRequest profile);

    SessionRuntime& runtime_;
    std::string id_;
    std::filesystem::path path_;
    std::filesystem::path log_dir_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
    bool live_wireshark_ = false;
    bool finished_ = false;
};

// The capture file for a session to `host` started now:
// "<stamp>_<stem>.pcapng" in `log_dir`.
std::filesystem::path capture_file_path(const std::filesystem::path& log_dir, std::string_view host);
// The same name claimed as a new empty file, "-2", "-3", ... added when a
// capture of the same second has it; the plain name when nothing could be
// created (starting dumpcap then says why).
std::filesystem::path claim_capture_file(const std::filesystem::path& log_dir, std::string_view host);

// The device dumpcap should capture on for `profile`: its captureDevice
// when set, else the adapter the capture choice suggests for the host,
// matched against dumpcap's own list; or the user's text why not.
Result<std::string> choose_capture_device(const std::string& dumpcap, const ConnectRequest& profile);

}  // namespace qv::runtime
