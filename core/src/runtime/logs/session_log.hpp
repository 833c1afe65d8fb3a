// Session log files: their names, creation without sharing, the rendering of
// device output into readable lines, and the tail a log view follows.
#pragma once

#include <ctime>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/runtime_event.hpp"

namespace qv::runtime {

// An open log file, appended to; closed when dropped. Writes never fail
// the session: an error is dropped.
class LogFile {
public:
    LogFile() = default;
    explicit LogFile(int fd) : fd_(fd) {}
    LogFile(LogFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    LogFile& operator=(LogFile&& o) noexcept;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() { close(); }

    bool is_open() const { return fd_ >= 0; }
    void write(std::string_view bytes);
    void close();

private:
    int fd_ = -1;
};

struct OpenedLog {
    std::filesystem::path path;
    LogFile file;
};

// The local time as "%Y-%m-%d_%H%M%S".
std::string log_file_name(std::time_t when);
std::string log_file_name();

// A new log in `folder` (created when missing) named "<stamp>_<stem>.log",
// where the stem is log_file_stem(host). A taken name gets "_2" up to
// "_9999" before ".log", then a random UUID. Each name is claimed with
// O_CREAT|O_EXCL, so two sessions started in one second never share a file.
Result<OpenedLog> create_session_log(const std::filesystem::path& folder, std::string_view host,
                                     std::time_t when);
Result<OpenedLog> create_session_log(const std::filesystem::path& folder, std::string_view host);

// Opens `path` for appending (created when missing; its folder too).
Result<OpenedLog> open_log_path(const std::filesystem::path& path);

// Appends "[<stamp>] message\n" to "capture-errors.log" in `folder`;
// failures are ignored. Returns the file's path.
std::filesystem::path append_capture_error_log(const std::filesystem::path& folder, std::string_view message);

// Writes "quivenly paint stage={stage} bytes={bytes} seq={seq} t={unix ms}"
// to the program log in `folder`, only for the stage "core-read-burst" or a
// chunk of 256 bytes or more.
void trace_paint_stage(const std::filesystem::path& folder, std::string_view stage, std::size_t bytes,
                       std::uint64_t seq);

// Device output to the lines a person reads in a log: terminal controls
// applied (backspace, CR, erase), pager marker lines dropped, runs of blank
// lines folded into one, a line that only shows a clock held back until a
// real line follows, and optional "[HH:MM:SS] " stamps. Streams over chunks
// cut anywhere; a line longer than kLinePiece characters is written out a
// piece at a time, so what it holds stays bounded.
class LogRender {
public:
    static constexpr std::size_t kLinePiece = 16384;  // characters

    explicit LogRender(bool timestamps = false) : timestamps_(timestamps) {}

    // The rendered text of the lines `chunk` finished.
    std::string push(std::string_view chunk);
    // At session end: the current line finished, the held line written.
    std::string finish();

private:
    enum class Esc : std::uint8_t { None, Start, Csi, String, StringEsc, Designate };
    static Esc escape_kind(unsigned char c);

    void put_run(std::string_view run, std::string& out);
    void put_byte(unsigned char c);
    std::string line_text() const;
    void flush_piece(std::string& out);
    void finish_line(std::string& out);
    // `may_page` and `may_clock` false: the text is known to hold no "m"
    // or no ":", so it is neither a pager marker nor a clock line.
    void finish_text(std::string_view text, std::string& out, bool may_page = true, bool may_clock = true);
    void write_held_clock(std::string& out);
    void emit(std::string_view text, std::string& out);

    // One cell per character: up to four UTF-8 bytes packed low byte first.
    std::vector<std::uint32_t> line_;
    std::size_t cursor_ = 0;
    bool cell_open_ = false;   // the cell before the cursor still takes continuation bytes
    bool pending_cr_ = false;
    Esc esc_ = Esc::None;
    std::uint32_t string_bytes_ = 0;  // of the control string being hidden
    std::optional<std::string> held_clock_;
    bool last_written_blank_ = false;
    bool continued_ = false;   // a piece of the current line is already written
    bool timestamps_ = false;
};

// The last 256 KiB of a log file as its last 500 lines (a line cut by the
// start of the window dropped, invalid UTF-8 replaced), with a final newline
// when the file ends with one. A missing file gives an error.
Result<std::string> tail_log(const std::filesystem::path& path);

// What a followed log view holds between reads: the unfinished last line.
struct TailState {
    std::string partial;
    bool partial_shown = false;
};

// The view updates for `text` newly appended to the file.
std::vector<TailOp> split_tail_text(TailState& tail, std::string_view text);

}  // namespace qv::runtime
