// The capture beside a live session.
#include "runtime/session/session_capture.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "net/adapters.hpp"
#include "net/capture.hpp"
#include "net/capture_tools.hpp"
#include "records/runtime_event.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "runtime/logs/program_log.hpp"
#include "runtime/logs/session_log.hpp"
#include "runtime/session/session_runtime.hpp"
#include "runtime/session/session_texts.hpp"

namespace qv::runtime {

namespace {

constexpr std::size_t kStderrTail = 4096;
constexpr auto kProgressEvery = std::chrono::seconds(1);
// dumpcap takes packets from the kernel in blocks handed over up to about
// 250 ms apart, and a block still open at SIGTERM never reaches the file:
// the session's last packets (its close) need this long to be safe.
constexpr auto kLastPackets = std::chrono::milliseconds(500);
constexpr std::string_view kNotStarted = "The session is open, but the capture did not start.";

std::string first_failing_text(const CaptureReadiness& r) {
    for (const auto& i : r.items)
        if (!i.ok) return i.missing;
    return {};
}

}  // namespace

struct SessionCapture::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool quiet = false;  // torn down without a report
    bool settled = false;  // capturing, or it will not
    std::string stderr_tail;
};

std::filesystem::path capture_file_path(const std::filesystem::path& log_dir, std::string_view host) {
    return log_dir / fmt::format("{}_{}.pcapng", log_file_name(), log_file_stem(host));
}

std::filesystem::path claim_capture_file(const std::filesystem::path& log_dir, std::string_view host) {
    const std::filesystem::path plain = capture_file_path(log_dir, host);
    std::error_code ec;
    std::filesystem::create_directories(log_dir, ec);
    auto claimed = platform::write_new_file(log_dir, plain.stem().string(), ".pcapng", "");
    return claimed ? *claimed : plain;
}

Result<std::string> choose_capture_device(const std::string& dumpcap, const ConnectRequest& profile) {
    std::vector<NetworkInterface> adapters;
    std::string adapter = profile.captureDevice;
    if (adapter.empty()) {
        auto choice = net::choose_capture_nic(profile.host, false, "");
        adapter = choice.suggestedName;
        adapters = std::move(choice.interfaces);
        if (adapter.empty()) return make_error("There is no active network adapter to capture on.");
    } else {
        adapters = net::list_adapters();
    }
    auto run = net::run_program(dumpcap, {"-D"}, std::chrono::milliseconds(4000));
    if (!run) return make_error(fmt::format("dumpcap -D could not be run ({}).", run.error().message));
    const auto list = net::parse_capture_interfaces(run->out);
    std::optional<net::CaptureInterface> hit;
    for (const auto& n : adapters)
        if (n.name == adapter) hit = net::match_capture_interface(list, n.captureDevice, n.friendly, n.name);
    if (!hit) hit = net::match_capture_interface(list, adapter, "", adapter);
    if (hit) return hit->name;
    const auto known = net::capture_interfaces_text(list);
    return make_error(fmt::format("Could not match {} to a dumpcap device.\n{}", adapter,
                                  known ? *known : known.error().message));
}

SessionCapture::SessionCapture(SessionRuntime& runtime, std::string id, const ConnectRequest& profile,
                               const std::filesystem::path& log_dir, bool live_wireshark)
    : runtime_(runtime),
      id_(std::move(id)),
      path_(claim_capture_file(log_dir, profile.host)),
      log_dir_(log_dir),
      shared_(std::make_shared<Shared>()),
      live_wireshark_(live_wireshark) {
    worker_ = std::thread([this, shared = shared_, p = profile]() mutable { work(std::move(shared), std::move(p)); });
}

SessionCapture::~SessionCapture() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quiet = true;
    }
    stop();
    if (worker_.joinable()) worker_.join();
}

bool SessionCapture::wait_until_capturing(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->mutex);
    return shared_->wake.wait_for(lock, limit, [&] { return shared_->settled || shared_->stop; });
}

void SessionCapture::stop() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->wake.notify_all();
}

void SessionCapture::finish() {
    if (finished_) return;
    finished_ = true;
    stop();
    if (worker_.joinable()) worker_.join();
}

void SessionCapture::work(std::shared_ptr<Shared> shared, ConnectRequest profile) {
    // Whatever way this ends, a connection waiting for the capture waits no
    // longer.
    struct Settle {
        Shared& s;
        void operator()() {
            {
                std::lock_guard lock(s.mutex);
                s.settled = true;
            }
            s.wake.notify_all();
        }
        ~Settle() { (*this)(); }
    } settle{*shared};
    const auto problem = [&](const std::string& why) {
        const auto log = append_capture_error_log(log_dir_, why);
        runtime_.send_event(events::CaptureProblem{fmt::format("{}\n\n{}", kNotStarted, why), log.string()});
    };
    const auto readiness = net::check_capture_readiness(false);
    if (!readiness.ready) {
        const std::string item = first_failing_text(readiness);
        return problem(item.empty() ? readiness.message : fmt::format("{} {}", readiness.message, item));
    }
    const std::string dumpcap = readiness.path;
    auto device = choose_capture_device(dumpcap, profile);
    if (!device) return problem(device.error().message);
    const auto filter = net::capture_filter_for(profile.host, profile.port, profile.captureUnfiltered);
    {
        std::lock_guard lock(shared->mutex);
        if (shared->stop) return;  // the session ended while we looked
    }
    auto child = net::spawn_capture_process(dumpcap, *device, filter, path_);
    if (!child) return problem(child.error().message);
    // Started but not yet capturing: the waiting connection goes on waiting
    // (up to its own limit) while dumpcap opens the device.
    const auto give_up = std::chrono::steady_clock::now() + kCaptureReadyLimit;
    while (!net::pcapng_is_capturing(path_) && !child->exited() && std::chrono::steady_clock::now() < give_up) {
        std::unique_lock lock(shared->mutex);
        if (shared->wake.wait_for(lock, std::chrono::milliseconds(10), [&] { return shared->stop; })) break;
    }
    settle();
    if (live_wireshark_) {
        if (auto s = net::open_live_wireshark(*device, filter); !s)
            runtime_.send_event(events::Notice{s.error().message});
    }

    // dumpcap's standard error, drained to its end on a thread of its own.
    std::thread drain([fd = child->take_stderr_fd(), shared] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard lock(shared->mutex);
            auto& tail = shared->stderr_tail;
            tail.append(buf, static_cast<std::size_t>(n));
            if (tail.size() > kStderrTail) tail.erase(0, tail.size() - kStderrTail);
        }
        ::close(fd);
    });

    net::PcapngCounter counter;
    bool ended_by_itself = false;
    for (;;) {
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait_for(lock, kProgressEvery, [&] { return shared->stop; });
            if (shared->stop) break;
        }
        if (child->exited()) {
            ended_by_itself = true;
            break;
        }
        const auto count = net::count_pcapng_packets(path_, counter);
        runtime_.send_event(events::CaptureProgress{id_, path_.string(), count.packets, count.bytes});
    }
    if (!ended_by_itself) {
        // dumpcap stops reading at SIGTERM: the session's last packets (its
        // close) get a moment to reach the file first.
        std::this_thread::sleep_for(kLastPackets);
    }
    (void)child->stop();
    drain.join();  // dumpcap has ended: its pipe is at its end
    if (ended_by_itself) {
        std::string tail;
        {
            std::lock_guard lock(shared->mutex);
            tail = std::string(trim_unicode(shared->stderr_tail));
        }
        runtime_.send_event(events::Notice{std::string(texts::kCaptureStopped)});
        if (!tail.empty()) {
            const std::string why = fmt::format("{} dumpcap said: {}", texts::kCaptureStopped, tail);
            const auto log = append_capture_error_log(log_dir_, why);
            runtime_.send_event(events::CaptureProblem{why, log.string()});
        }
    }
    // The file is complete now, whether the user stopped the capture while
    // the session goes on, the session ended, or dumpcap quit by itself.
    {
        std::lock_guard lock(shared->mutex);
        if (shared->quiet) return;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    if (!ec) runtime_.send_event(events::CaptureSaved{id_, path_.string(), static_cast<std::uint64_t>(size)});
}

}  // namespace qv::runtime
