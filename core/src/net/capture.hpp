// Packet capture beside a session: the devices dumpcap lists, the filter for
// a session's target, the dumpcap process itself, opening a file in
// Wireshark, and counting the packets of the pcapng file dumpcap writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qv::net {

// One device line of "dumpcap -D": on Linux `name` is the interface name.
struct CaptureInterface {
    std::string name;
    std::string friendly;  // the text in parentheses, or empty

    bool operator==(const CaptureInterface&) const = default;
};

// Lines "N. name" or "N. name (friendly)"; other lines are skipped; "lo"
// is moved to the front.
std::vector<CaptureInterface> parse_capture_interfaces(std::string_view text);
// One "name (friendly)" line each, or the error that there are none.
Result<std::string> capture_interfaces_text(const std::vector<CaptureInterface>& list);
std::optional<std::string> extract_device_guid(std::string_view name);
// The dumpcap device for an adapter known by its capture device name, its
// friendly name and its adapter name (each may be empty).
std::optional<CaptureInterface> match_capture_interface(const std::vector<CaptureInterface>& list,
                                                        std::string_view device, std::string_view friendly,
                                                        std::string_view adapter);

// "tcp port N" for a loopback host (unless the whole host is asked for),
// else "host H"; none for an empty host or one with characters outside
// letters, digits and "%-.:_" (it goes to dumpcap as a filter expression).
std::optional<std::string> capture_filter_for(std::string_view host, std::uint16_t port, bool unfiltered);

// What a helper program printed and how it ended.
struct ProgramRun {
    int exit_code = -1;     // the code, or -1 when a signal ended it
    std::string status;     // "exit code: N" or "signal: N"
    std::string out;        // standard output, valid UTF-8
    std::string err;        // standard error, valid UTF-8
};
// Runs `program` (a full path) with `args`, no shell, standard input
// /dev/null; polls every 20 ms and kills it after `limit` ("timed out").
Result<ProgramRun> run_program(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit);
// "exit code: N" (hexadecimal with 0x when the top bit is set) or
// "signal: N" for a wait status.
std::string exit_status_text(int wait_status);

// A running dumpcap. Stopping it (SIGTERM, then SIGKILL after a grace
// period) lets it finish the file. Move-only; the destructor stops it.
class CaptureChild {
public:
    CaptureChild() = default;
    CaptureChild(pid_t pid, int stderr_fd) : pid_(pid), stderr_fd_(stderr_fd) {}
    CaptureChild(CaptureChild&& o) noexcept;
    CaptureChild& operator=(CaptureChild&& o) noexcept;
    CaptureChild(const CaptureChild&) = delete;
    CaptureChild& operator=(const CaptureChild&) = delete;
    ~CaptureChild();

    pid_t pid() const { return pid_; }
    // The read end of dumpcap's standard error; the caller drains it and
    // then owns the descriptor.
    int take_stderr_fd();
    // True once the process has ended (reaped); `status` gets its wait status.
    bool exited(int* status = nullptr);
    // Ends the process and reaps it; the wait status, or none when there
    // was no process.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

private:
    pid_t pid_ = -1;
    int stderr_fd_ = -1;
    std::optional<int> status_;
};

// Starts `dumpcap -i DEVICE -p -q -w FILE [-f FILTER]` (FILE made or emptied
// first) and returns as soon as the file shows that dumpcap captures, or
// after kCaptureStartCheck with dumpcap still running (pcapng_is_capturing
// tells later); a dumpcap that ended first gives the user's text of its
// complaint. A folder or file that cannot be written is named with its
// folder.
inline constexpr std::chrono::milliseconds kCaptureStartCheck{450};
bool pcapng_is_capturing(const std::filesystem::path& file);
Result<CaptureChild> spawn_capture_process(const std::string& dumpcap, const std::string& device,
                                           const std::optional<std::string>& filter,
                                           const std::filesystem::path& file);
std::string capture_start_error_text(std::string_view raw);

// Wireshark started detached (its own session, streams /dev/null).
Status open_capture_file(const std::filesystem::path& file);
Status open_live_wireshark(const std::string& device, const std::optional<std::string>& filter);
// The same with a given Wireshark (tests); none means not installed.
Status open_capture_file_with(const std::optional<std::string>& wireshark, const std::filesystem::path& file);
Status open_live_wireshark_with(const std::optional<std::string>& wireshark, const std::string& device,
                                const std::optional<std::string>& filter);

// What one owner of a growing capture file keeps between counts.
struct PcapngCounter {
    enum class Order { Unknown, Little, Big };
    std::uint64_t position = 0;
    std::string pending;
    Order order = Order::Unknown;
    std::uint64_t count = 0;
};
struct PcapngCount {
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;  // the file's size now
};
// Reads at most 256 KiB more of the file and counts its packet blocks.
PcapngCount count_pcapng_packets(const std::filesystem::path& file, PcapngCounter& counter);

}  // namespace qv::net
