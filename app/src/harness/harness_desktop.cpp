#include "harness/harness_desktop.hpp"

#include <fmt/format.h>

namespace qv::harness {

HarnessDesktop::HarnessDesktop(std::shared_ptr<runtime::SessionRuntime> rt,
                               std::function<void(std::string_view, std::string)> report)
    : report_(std::move(report)), work_(asio::make_work_guard(io_)) {
    state_.runtime = std::move(rt);
    state_.executor = io_.get_executor();
    io_thread_ = std::thread([this] { io_.run(); });
}

HarnessDesktop::~HarnessDesktop() {
    std::optional<shell::LocalApiHandle> api;
    {
        std::lock_guard lock(state_.api_lock);
        api.swap(state_.api);
    }
    if (api) api->server.stop();
    work_.reset();
    io_.stop();
    io_thread_.join();
}

void HarnessDesktop::register_hotkeys(bool enabled) {
    report_("register_hotkeys", fmt::format("{{\"enabled\":{}}}", enabled));
}

void HarnessDesktop::set_start_at_login(bool enabled) {
    report_("set_start_at_login", fmt::format("{{\"enabled\":{}}}", enabled));
}

std::optional<std::string> HarnessDesktop::build_tray(bool visible) {
    report_("build_tray", fmt::format("{{\"visible\":{}}}", visible));
    return std::nullopt;
}

std::string HarnessDesktop::start_local_api(const Settings& settings) { return shell::start_local_api(state_, settings); }

std::string HarnessDesktop::startup_note() {
    std::lock_guard lock(note_mu_);
    return note_;
}

void HarnessDesktop::append_note(std::string_view text) {
    std::lock_guard lock(note_mu_);
    if (!note_.empty()) note_ += ' ';
    note_ += text;
}

}  // namespace qv::harness
