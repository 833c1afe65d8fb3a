// The local API in the window: the slot's lock only reads or swaps the
// handle, never across the bind or the retry wait.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "api/runtime_api.hpp"
#include "shell/app_state.hpp"

namespace qv::shell {

namespace {

bool address_in_use(const std::string& text) {
    return text.find("in use") != std::string::npos || text.find("EADDRINUSE") != std::string::npos;
}

Result<LocalApiHandle> bind_program_api(AppState& state, std::uint16_t port, const std::string& token) {
    auto api = std::make_shared<api::RuntimeSessionApi>(state.runtime, api::runtime_session_opener(state.runtime),
                                                        api::runtime_session_opener(state.runtime, true));
    auto handler = std::make_shared<api::LocalApiHandler>(api);
    auto bound = api::bind_local_api_listener(state.executor, handler, token, port);
    if (!bound) return bound.take_error();
    LocalApiHandle h;
    h.server = std::move(bound).value();
    h.port = h.server.port();
    h.token = token;
    return h;
}

void stop(std::optional<LocalApiHandle>& h) {
    if (h) h->server.stop();
    h.reset();
}

}  // namespace

std::string start_local_api(AppState& state, const Settings& settings) {
    std::optional<std::pair<std::uint16_t, std::string>> running;
    {
        std::lock_guard lock(state.api_lock);
        if (state.api) running.emplace(state.api->port, state.api->token);
    }
    if (!settings.apiEnabled) {
        std::optional<LocalApiHandle> old;
        {
            std::lock_guard lock(state.api_lock);
            old.swap(state.api);
        }
        const bool was = old.has_value();
        stop(old);
        return was ? std::string(kApiStopped) : std::string();
    }
    if (settings.apiToken.empty()) return std::string(kApiNeedsToken);
    if (running && running->first == settings.apiPort && running->second == settings.apiToken)
        return fmt::format(fmt::runtime(kApiListening), settings.apiPort);

    std::optional<LocalApiHandle> old;
    {
        std::lock_guard lock(state.api_lock);
        old.swap(state.api);
    }
    stop(old);
    auto bind = [&]() -> Result<LocalApiHandle> {
        if (state.bind_api) return state.bind_api(settings.apiPort, settings.apiToken);
        return bind_program_api(state, settings.apiPort, settings.apiToken);
    };
    auto bound = bind();
    if (!bound && address_in_use(bound.error().message)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        bound = bind();
    }
    if (!bound) return fmt::format(fmt::runtime(kApiCouldNotListen), settings.apiPort, bound.error().message);
    const std::uint16_t port = bound->port;
    std::optional<LocalApiHandle> replaced;
    {
        std::lock_guard lock(state.api_lock);
        replaced.swap(state.api);
        state.api = std::move(bound).value();
    }
    stop(replaced);
    return fmt::format(fmt::runtime(kApiListening), port);
}

}  // namespace qv::shell
