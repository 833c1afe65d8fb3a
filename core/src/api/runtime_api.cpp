// SessionApi on the shared session runtime.
#include "api/runtime_api.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "api/event_stream.hpp"
#include "api/server.hpp"
#include "runtime/session/session_open.hpp"
#include "base/base64.hpp"
#include "runtime/session/session_break.hpp"
#include "runtime/session/session_open.hpp"

namespace qv::api {

namespace {

// How long a close waits for its device to be released before it answers
// anyway (the session itself is closed by then).
constexpr std::chrono::seconds kCloseReleaseLimit{10};

// One open in flight, shared by the waiting request and the opener's thread.
struct PendingOpen {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<SessionInfo>> result;
    bool abandoned = false;
    std::atomic<bool> cancel{false};
};

}  // namespace

SessionOpener runtime_session_opener(std::shared_ptr<runtime::SessionRuntime> runtime, bool one_shot) {
    return [runtime, one_shot](ConnectRequest request, const std::atomic<bool>& cancel) -> Result<SessionInfo> {
        runtime::OpenOptions options;
        options.loop.one_shot = one_shot;
        // A profile from outside may not point its log or known-hosts file
        // outside the program's own folders.
        options.from_outside = true;
        options.cancel = &cancel;
        return runtime::open_session_for_face(runtime, std::move(request), std::move(options));
    };
}

RuntimeSessionApi::RuntimeSessionApi(std::shared_ptr<runtime::SessionRuntime> runtime, SessionOpener opener,
                                     SessionOpener one_shot)
    : runtime_(std::move(runtime)), opener_(std::move(opener)), one_shot_opener_(std::move(one_shot)) {
    if (!one_shot_opener_) one_shot_opener_ = opener_;
}

std::vector<ApiSessionSummary> RuntimeSessionApi::list_live_sessions() { return runtime_->list_live_sessions(); }

Result<SessionInfo> RuntimeSessionApi::open_session(const ConnectRequest& request, std::chrono::seconds limit) {
    return open_session_within(request, limit);
}

Result<SessionInfo> RuntimeSessionApi::open_one_shot_session(const ConnectRequest& request,
                                                             std::chrono::seconds limit) {
    return open_session_within(request, limit, true);
}

Result<SessionInfo> RuntimeSessionApi::open_session_within(const ConnectRequest& request,
                                                           std::chrono::milliseconds limit, bool one_shot) {
    auto pending = std::make_shared<PendingOpen>();
    const bool started = opening_pool().post([pending, opener = one_shot ? one_shot_opener_ : opener_,
                                              runtime = runtime_, request]() mutable {
        Result<SessionInfo> r = make_error(std::string(text::kOpenFailedInside));
        try {
            r = opener(std::move(request), pending->cancel);
        } catch (const std::exception& e) {
            r = make_error(std::string(text::kOpenFailedInside), {}, e.what());
        }
        std::unique_lock lock(pending->mutex);
        if (pending->abandoned) {
            lock.unlock();
            // Nobody waits for this session any more: close it rather than
            // keep the device line busy.
            if (r.ok()) (void)runtime->close_session(r->id);
            return;
        }
        pending->result = std::move(r);
        lock.unlock();
        pending->done.notify_all();
    });
    if (!started) return make_error(fmt::format(fmt::runtime(text::kTooManyOpening), kOpeningThreads));

    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_for(lock, limit, [&] { return pending->result.has_value(); })) {
        pending->abandoned = true;
        pending->cancel = true;
        return make_error(std::string(text::kConnectTimeout));
    }
    return std::move(*pending->result);
}

void RuntimeSessionApi::replace_session_secret(const std::string& id, const std::string& secret) {
    runtime_->replace_session_secret(
        id, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()));
}

Result<std::string> RuntimeSessionApi::session_output(const std::string& id) {
    auto kept = runtime_->session_output_kept(id);
    if (!kept.ok()) return kept.take_error();
    std::string bytes(reinterpret_cast<const char*>(kept->bytes.data()), kept->bytes.size());
    if (auto secrets = runtime_->session_secrets(id)) return secrets->mask(bytes);
    return bytes;
}

Status RuntimeSessionApi::close_session(const std::string& id) { return runtime_->close_session(id); }
void RuntimeSessionApi::wait_session_released(const std::string& id) {
    (void)runtime_->wait_session_released(id, kCloseReleaseLimit);
}
Status RuntimeSessionApi::reconnect_now(const std::string& id) { return runtime_->reconnect_session_now(id); }
Status RuntimeSessionApi::cancel_reconnect(const std::string& id) { return runtime_->cancel_session_reconnect(id); }

Result<std::uint64_t> RuntimeSessionApi::session_output_end(const std::string& id) {
    return runtime_->session_output_end(id);
}

Result<std::pair<std::uint64_t, std::string>> RuntimeSessionApi::read_session_output(const std::string& id,
                                                                                     std::uint64_t position) {
    auto read = runtime_->read_session_output(id, position);
    if (!read.ok()) return read.take_error();
    // What the device printed of the session's own secrets is masked for
    // every reader of the API, the event stream included.
    return runtime::masked_output(*read);
}

std::vector<std::pair<std::string, std::uint64_t>> RuntimeSessionApi::session_output_ends() {
    return runtime_->session_output_ends();
}

static_assert(text::kWriteRefusedCode == runtime::SessionRuntime::kAgentWriteRefusedCode,
              "the routes answer a refused write by the runtime's code");

Result<TransportCheck> RuntimeSessionApi::send_break(const std::string& id, std::optional<std::uint32_t> duration_ms) {
    auto target = runtime_->session_target_texts(id);
    if (!target) return make_error(target.error().message, std::string(text::kNotOpenCode));
    if (auto approved = runtime_->request_write_approval(id, target->host, target->vendor, "break"); !approved.ok())
        return approved.take_error();
    return runtime::send_session_break_check(*runtime_, id, duration_ms);
}

namespace {

class RuntimeOutputWaker final : public SessionApi::OutputWaker {
public:
    // The runtime is held so its watch outlives the watcher.
    RuntimeOutputWaker(std::shared_ptr<runtime::SessionRuntime> runtime, std::function<void()> wake)
        : runtime_(std::move(runtime)), watcher_(runtime_->output_watch().watch(std::move(wake))) {}
    void arm() override { watcher_->arm(); }

private:
    std::shared_ptr<runtime::SessionRuntime> runtime_;
    std::unique_ptr<runtime::OutputWatch::Watcher> watcher_;
};

}  // namespace

std::unique_ptr<SessionApi::OutputWaker> RuntimeSessionApi::watch_output(std::function<void()> wake) {
    return std::make_unique<RuntimeOutputWaker>(runtime_, std::move(wake));
}

asio::awaitable<std::string> LocalApiHandler::route(ApiRequest request) {
    co_return co_await route_api_request(*api_, std::move(request));
}

asio::awaitable<void> LocalApiHandler::event_stream(asio::ip::tcp::socket socket, std::string request_text,
                                                    std::shared_ptr<const std::string> token,
                                                    std::shared_ptr<LiveStreams> streams) {
    co_await serve_event_stream(std::move(socket), api_, std::move(request_text), std::move(token),
                                std::move(streams));
}

std::filesystem::path RuntimeSessionApi::logs_folder() { return runtime_->settings().log_dir; }

}  // namespace qv::api
