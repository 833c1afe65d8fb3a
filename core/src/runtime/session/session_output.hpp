// The one road every chunk a device sends takes inside a session: the typed
// secret scrubbed from the bytes, the session log (raw or rendered), the
// output ring and the "data" event. Owned by the session's run loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/logs/session_log.hpp"
#include "runtime/session/session_secrets.hpp"
#include "runtime/session/session_task.hpp"

namespace qv::runtime {

class SessionOutput {
public:
    SessionOutput(SessionTaskContext& context, bool timestamps, bool raw_log);
    ~SessionOutput();
    SessionOutput(const SessionOutput&) = delete;
    SessionOutput& operator=(const SessionOutput&) = delete;

    // The secret of later chunks (a password typed by or through the
    // program): its echo, on the line it was typed on, is removed; anywhere
    // else the device printed it (a configuration listing) it is masked, so
    // no text goes missing. The old value is wiped; empty turns it off.
    void set_secret(std::string secret);
    // Removed once from what the next logged chunk writes.
    void set_drop_once(std::string text);

    // Stamps on rendered log lines; takes effect with the next log opened.
    void set_timestamps(bool on) { timestamps_ = on; }
    void open_log(OpenedLog log);
    // Flushes the renderer into the file and closes it. Everything pushed
    // before is in the file when this returns.
    void close_log();
    bool logging() const { return log_ != nullptr || writer_ != nullptr; }
    const std::filesystem::path& log_path() const { return log_path_; }

    // With a folder set, every chunk's paint-stage line goes to the program
    // log there: a diagnostic for traced sessions only, since a flood would
    // otherwise write a line per read.
    void set_paint_trace(std::filesystem::path folder) { paint_trace_ = std::move(folder); }

    // One chunk from the device; returns the chunk's data-event seq.
    std::uint64_t push(std::string_view chunk);
    // A line of the run loop's own (a break or command marker) into the log.
    void note(std::string_view line);

    // What the log holds of a session's output; rendered and written on the
    // run loop's thread until the output comes in bursts, then on a thread
    // of its own (LogWriter), so a flood never waits for the disk.
    struct LogSink;
    class LogWriter;

private:
    SessionTaskContext& context_;
    bool timestamps_;
    bool raw_log_;
    std::string secret_;
    bool echo_line_ = false;  // no line end since the secret was typed: its echo may still come
    std::unique_ptr<LogSink> log_;        // the open log, while no writer has it
    std::unique_ptr<LogWriter> writer_;   // the writer that took it
    std::filesystem::path log_path_;
    std::filesystem::path paint_trace_;
};

// Where "rx"/"tx" trace lines of a session go when its profile has traceIo.
using TraceSink = std::function<void(std::string_view line)>;

// Trace lines of one session with every secret the runtime knows masked.
class SessionTrace {
public:
    SessionTrace() = default;
    // `shared` (when given) holds the session's secrets that arrive later,
    // such as a sudo password handed in through the local API.
    SessionTrace(bool on, std::string id, std::vector<std::string> secrets, TraceSink sink,
                 std::shared_ptr<const SessionSecrets> shared = nullptr);
    ~SessionTrace();
    SessionTrace(SessionTrace&&) = default;
    SessionTrace& operator=(SessionTrace&&) = default;

    bool on() const { return on_; }
    void label(std::string_view text);
    void rx(std::string_view bytes);
    // At a password prompt only the length of the answer is traced.
    // `wire_bytes`: how many bytes went out, when `bytes` is a masked copy.
    void tx(std::string_view bytes, bool answers_password_prompt, std::optional<std::size_t> wire_bytes = {});
    void add_secret(std::string secret);

private:
    void write(std::string_view kind, std::string_view bytes, std::optional<std::size_t> wire_bytes = {});

    bool on_ = false;
    std::string id_;
    std::vector<std::string> secrets_;
    std::shared_ptr<const SessionSecrets> shared_;
    TraceSink sink_;
};

// Printable ASCII as it is, "\r", "\n", "\t", "\\" and "\xHH" for the rest.
std::string escape_trace_bytes(std::string_view bytes);

}  // namespace qv::runtime
