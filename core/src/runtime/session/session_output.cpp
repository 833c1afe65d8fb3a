// The output road of a session and its I/O trace.
#include "runtime/session/session_output.hpp"

#include <fmt/format.h>

#include "runtime/logs/program_log.hpp"
#include "runtime/logs/redaction.hpp"
#include "runtime/logs/secret_bytes.hpp"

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

SessionOutput::SessionOutput(SessionTaskContext& context, bool timestamps, bool raw_log)
    : context_(context),
      render_(timestamps),
      timestamps_(timestamps),
      raw_log_(raw_log),
      raw_mask_(context.output().secrets().get()) {}

SessionOutput::~SessionOutput() {
    close_log();
    wipe_string(secret_);
}

void SessionOutput::set_secret(std::string secret) {
    wipe_string(secret_);
    secret_ = std::move(secret);
}

void SessionOutput::open_log(OpenedLog log) {
    close_log();
    log_ = std::move(log.file);
    log_path_ = std::move(log.path);
    render_ = LogRender(timestamps_);  // a new file starts at a fresh line
}

void SessionOutput::close_log() {
    if (!log_.is_open()) return;
    if (raw_log_)
        log_.write(raw_mask_.finish());
    else
        log_.write(context_.output().secrets()->mask(render_.finish()));
    log_.close();
}

void SessionOutput::write_log(std::string_view text) {
    if (!drop_once_.empty()) {
        std::string kept = remove_all(text, drop_once_);
        drop_once_.clear();
        log_.write(kept);
        return;
    }
    log_.write(text);
}

std::uint64_t SessionOutput::push(std::string_view chunk) {
    // A byte search: the chunk is never decoded, so a character cut by the
    // end of a read arrives whole once the next read brings its rest.
    std::string scrubbed;
    if (!secret_.empty() && chunk.find(secret_) != std::string_view::npos) {
        scrubbed = scrub_secret(chunk, secret_);
        chunk = scrubbed;
    }
    if (log_.is_open()) {
        // The session's own secrets the device printed (a banner, an echo)
        // are masked in the file; the ring and the data event keep them.
        if (raw_log_)
            write_log(raw_mask_.push(chunk));
        else if (std::string text = render_.push(chunk); !text.empty())
            // Whole lines here: a secret the device echoed one byte per read
            // is found again, where the chunk search above cannot see it.
            write_log(context_.output().secrets()->mask(secret_.empty() ? text : scrub_secret(text, secret_)));
    }
    const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
    if (paint_trace_.empty()) return context_.push_output(bytes);
    // The stage line carries the seq the append is about to give the chunk.
    const std::uint64_t seq = context_.output().seq() + 1;
    trace_paint_stage(paint_trace_, "core-push", chunk.size(), seq);
    return context_.push_output(bytes);
}

void SessionOutput::note(std::string_view line) {
    if (!log_.is_open()) return;
    std::string text(line);
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    log_.write(text);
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

void SessionTrace::tx(std::string_view bytes, bool answers_password_prompt) {
    if (!on_ || !sink_) return;
    if (answers_password_prompt) {
        sink_(fmt::format("trace {} tx [secret input, {} bytes]", id_, bytes.size()));
        return;
    }
    write("tx", bytes);
}

void SessionTrace::write(std::string_view kind, std::string_view bytes) {
    if (!sink_) return;
    std::vector<std::string_view> views(secrets_.begin(), secrets_.end());
    // Masked before escaping, so a secret with a quote or a control byte in
    // it is found as it went over the wire.
    std::string masked = mask_secrets(bytes, views);
    if (shared_) masked = shared_->mask(masked);
    sink_(fmt::format("trace {} {} {}", id_, kind, escape_trace_bytes(masked)));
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
