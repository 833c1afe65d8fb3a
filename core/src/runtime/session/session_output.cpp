// The output road of a session and its I/O trace.
#include "runtime/session/session_output.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/channel.hpp"

#include "runtime/logs/program_log.hpp"
#include "runtime/logs/redaction.hpp"
#include "runtime/logs/secret_bytes.hpp"
#include "runtime/session/terminal_text.hpp"

namespace qv::runtime {

namespace {

constexpr std::size_t kMinTraceSecret = 3;  // shorter values would mask ordinary bytes

std::string remove_all(std::string_view text, std::string_view what) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(what, from)) != std::string_view::npos; from = at + what.size())
        out.append(text.substr(from, at - from));
    out.append(text.substr(from));
    return out;
}

}  // namespace

// --- the log ------------------------------------------------------------

struct SessionOutput::LogSink {
    LogSink(LogFile f, bool timestamps, bool raw_log, std::shared_ptr<SessionSecrets> s, std::string typed)
        : file(std::move(f)), render(timestamps), raw(raw_log), secrets(std::move(s)), raw_mask(secrets.get()),
          secret(std::move(typed)) {}
    ~LogSink() { wipe_string(secret); }

    void write(std::string_view text) {
        if (!drop_once.empty()) {
            std::string kept = remove_all(text, drop_once);
            drop_once.clear();
            file.write(kept);
            return;
        }
        file.write(text);
    }
    void chunk(std::string_view bytes) {
        // The session's own secrets the device printed (a banner, an echo)
        // are masked in the file; the ring and the data event keep them.
        if (raw)
            write(raw_mask.push(bytes));
        else if (std::string text = render.push(bytes); !text.empty())
            // Whole lines here: a secret the device echoed one byte per read
            // is found again, where the chunk search cannot see it.
            write(secrets->mask(secret.empty() ? text : scrub_secret(text, secret)));
    }
    void note(std::string_view line) {
        std::string text(line);
        if (text.empty() || text.back() != '\n') text.push_back('\n');
        file.write(text);
    }
    void set_secret(std::string s) {
        wipe_string(secret);
        secret = std::move(s);
    }
    void finish() {
        if (raw)
            file.write(raw_mask.finish());
        else
            file.write(secrets->mask(render.finish()));
        file.close();
    }

    LogFile file;
    LogRender render;
    bool raw;
    std::shared_ptr<SessionSecrets> secrets;
    SecretStreamMask raw_mask;  // the session's secrets in a raw log, across chunk cuts
    std::string secret;         // the typed secret, as the run loop last set it
    std::string drop_once;
};

namespace {

// A chunk this big (or bigger) starts the log's own thread.
constexpr std::size_t kBurst = 16384;
// Small chunks queued together are rendered as one run up to this size;
// bigger runs would only cost fresh memory for each.
constexpr std::size_t kRun = 65536;
// Bytes the writer may be behind; past this the run loop waits for it, so
// a disk slower than the device costs time, never unbounded memory.
constexpr std::size_t kWriterBacklog = std::size_t(4) << 20;

}  // namespace

// The log's thread: takes the sink's work in order from an unbounded
// channel, renders runs of chunks as one, and finishes the file when the
// channel closes.
class SessionOutput::LogWriter {
public:
    explicit LogWriter(std::unique_ptr<LogSink> sink) {
        auto [tx, rx] = make_channel<Op>();
        tx_ = std::move(tx);
        thread_ = std::thread([this, sink = std::move(sink), rx = std::move(rx)]() mutable { run(*sink, rx); });
    }
    ~LogWriter() { finish(); }

    void chunk(std::string_view bytes) {
        {
            std::unique_lock lock(room_mutex_);
            room_.wait(lock, [&] { return backlog_ < kWriterBacklog; });
            backlog_ += bytes.size();
        }
        tx_.send(Op{Op::Chunk, std::string(bytes)});
    }
    void note(std::string_view line) { tx_.send(Op{Op::Note, std::string(line)}); }
    void set_secret(std::string s) { tx_.send(Op{Op::Secret, std::move(s)}); }
    void set_drop_once(std::string s) { tx_.send(Op{Op::DropOnce, std::move(s)}); }
    // Everything sent is written, the file finished and closed.
    void finish() {
        tx_ = {};
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Op {
        enum Kind : std::uint8_t { Chunk, Note, Secret, DropOnce } kind;
        std::string text;
    };

    void run(LogSink& sink, Receiver<Op>& rx) {
        std::optional<Op> next = rx.recv();
        while (next) {
            Op op = std::move(*next);
            next.reset();
            if (op.kind != Op::Chunk) {
                if (op.kind == Op::Note) sink.note(op.text);
                else if (op.kind == Op::Secret) sink.set_secret(std::move(op.text));
                else sink.drop_once = std::move(op.text);
                wipe_string(op.text);
                next = rx.recv();
                continue;
            }
            // Small chunks queued behind this one are rendered with it.
            std::string run = std::move(op.text);
            while (run.size() < kRun && (next = rx.try_recv()) && next->kind == Op::Chunk) {
                run += next->text;
                next.reset();
            }
            sink.chunk(run);
            {
                std::lock_guard lock(room_mutex_);
                backlog_ -= run.size();
            }
            room_.notify_one();
            if (!next) next = rx.recv();
        }
        sink.finish();
    }

    Sender<Op> tx_;
    std::mutex room_mutex_;
    std::condition_variable room_;
    std::size_t backlog_ = 0;
    std::thread thread_;
};

SessionOutput::SessionOutput(SessionTaskContext& context, bool timestamps, bool raw_log)
    : context_(context), timestamps_(timestamps), raw_log_(raw_log) {}

SessionOutput::~SessionOutput() {
    close_log();
    wipe_string(secret_);
}

void SessionOutput::set_secret(std::string secret) {
    wipe_string(secret_);
    secret_ = std::move(secret);
    echo_line_ = !secret_.empty();
    if (log_) log_->set_secret(secret_);
    if (writer_) writer_->set_secret(secret_);
}

void SessionOutput::set_drop_once(std::string text) {
    if (log_) log_->drop_once = std::move(text);
    else if (writer_) writer_->set_drop_once(std::move(text));
}

void SessionOutput::open_log(OpenedLog log) {
    close_log();
    // A new file starts at a fresh line.
    log_ = std::make_unique<LogSink>(std::move(log.file), timestamps_, raw_log_, context_.output().secrets(), secret_);
    log_path_ = std::move(log.path);
}

void SessionOutput::close_log() {
    if (writer_) {
        writer_->finish();
        writer_.reset();
    }
    if (log_) {
        log_->finish();
        log_.reset();
    }
}

std::uint64_t SessionOutput::push(std::string_view chunk) {
    // A byte search: the chunk is never decoded, so a character cut by the
    // end of a read arrives whole once the next read brings its rest.
    std::string scrubbed;
    const std::size_t line_end = echo_line_ ? chunk.find('\n') : 0;
    if (!secret_.empty() && chunk.find(secret_) != std::string_view::npos) {
        // The echo of the typed secret comes before the line ends; the rest
        // the device printed itself.
        for (std::size_t from = 0;;) {
            const std::size_t at = chunk.find(secret_, from);
            scrubbed.append(chunk.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
            if (at == std::string_view::npos) break;
            if (!(echo_line_ && at < line_end)) scrubbed += kRedactedMask;
            from = at + secret_.size();
        }
        chunk = scrubbed;
    }
    if (line_end != std::string_view::npos) echo_line_ = false;
    if (log_ && chunk.size() >= kBurst) writer_ = std::make_unique<LogWriter>(std::move(log_));
    if (writer_)
        writer_->chunk(chunk);
    else if (log_)
        log_->chunk(chunk);
    const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
    if (paint_trace_.empty()) return context_.push_output(bytes);
    // The stage line carries the seq the append is about to give the chunk.
    const std::uint64_t seq = context_.output().seq() + 1;
    trace_paint_stage(paint_trace_, "core-push", chunk.size(), seq);
    return context_.push_output(bytes);
}

void SessionOutput::note(std::string_view line) {
    if (log_) log_->note(line);
    else if (writer_) writer_->note(line);
}

// --- trace -------------------------------------------------------------

SessionTrace::SessionTrace(bool on, std::string id, std::vector<std::string> secrets, TraceSink sink,
                           std::shared_ptr<const SessionSecrets> shared)
    : on_(on), id_(std::move(id)), shared_(std::move(shared)), sink_(std::move(sink)) {
    for (auto& s : secrets) add_secret(std::move(s));
}

SessionTrace::~SessionTrace() {
    for (auto& s : secrets_) wipe_string(s);
}

void SessionTrace::add_secret(std::string secret) {
    if (secret.size() >= kMinTraceSecret) secrets_.push_back(std::move(secret));
}

void SessionTrace::label(std::string_view text) {
    if (on_ && sink_) sink_(fmt::format("trace {} {}", id_, text));
}

void SessionTrace::rx(std::string_view bytes) {
    if (on_) write("rx", bytes);
}

void SessionTrace::tx(std::string_view bytes, bool answers_password_prompt, std::optional<std::size_t> wire_bytes) {
    if (!on_ || !sink_) return;
    if (answers_password_prompt) {
        sink_(fmt::format("trace {} tx {}", id_, secret_input_label(bytes.size())));
        return;
    }
    write("tx", bytes, wire_bytes);
}

void SessionTrace::write(std::string_view kind, std::string_view bytes, std::optional<std::size_t> wire_bytes) {
    if (!sink_) return;
    std::vector<std::string_view> views(secrets_.begin(), secrets_.end());
    // Masked before escaping, so a secret with a quote or a control byte in
    // it is found as it went over the wire.
    std::string masked = mask_secrets(bytes, views);
    if (shared_) masked = shared_->mask(masked);
    // The count is of the bytes that went over the wire, masked or not.
    sink_(fmt::format("trace {} {} {} {}", id_, kind, wire_bytes.value_or(bytes.size()), escape_trace_bytes(masked)));
}

std::string escape_trace_bytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out.push_back(ch);
        else
            out += fmt::format("\\x{:02x}", c);
    }
    return out;
}

}  // namespace qv::runtime
