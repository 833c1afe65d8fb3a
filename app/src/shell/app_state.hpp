// The state every page command reaches: the shared session runtime, the boot
// payloads of further windows, the local API slot and the window shell.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "api/server.hpp"
#include "bridge/open_questions.hpp"
#include "base/json.hpp"
#include "records/settings.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::appcfg {
struct GeneratedContext;
}

namespace qv::shell {

class Shell;

// A running local API listener.
struct LocalApiHandle {
    std::uint16_t port = 0;
    std::string token;
    api::ApiServerHandle server;
};

// Binds the local API; the error text (with "address in use" for a taken
// port) when it cannot. Tests hand in their own.
using ApiBinder = std::function<Result<LocalApiHandle>(std::uint16_t port, const std::string& token)>;

struct AppState {
    std::shared_ptr<runtime::SessionRuntime> runtime;
    Shell* shell = nullptr;
    const appcfg::GeneratedContext* context = nullptr;  // the start-up record
    asio::any_io_executor executor;
    ApiBinder bind_api;  // empty: the program's listener on `executor`

    std::mutex boot_lock;
    std::map<std::string, json::Value> boot;

    // The window each session opened from a page shows in, with the info
    // its tab was made from (JSON text): a page that loads again re-attaches
    // them, and a window that closes takes its sessions with it.
    struct OwnedSession {
        std::string window;
        std::string info;
    };
    std::mutex owners_lock;
    std::map<std::string, OwnedSession> owners;

    std::mutex api_lock;
    std::optional<LocalApiHandle> api;

    // The questions still waiting for the person, shown again to a page
    // that loads again.
    app::OpenQuestions questions;
};

// Starts, restarts or stops the local API as the settings ask and says what
// it did. Blocks for the bind (and one 150 ms retry), so run it on a thread
// meant for blocking work.
std::string start_local_api(AppState& state, const Settings& settings);

// The texts it answers with.
inline constexpr std::string_view kApiStopped = "Local API stopped.";
inline constexpr std::string_view kApiNeedsToken =
    "The local API needs a token. Turn it on again so Quivenly can create one.";
inline constexpr std::string_view kApiListening = "Local API listening on 127.0.0.1:{}.";
inline constexpr std::string_view kApiCouldNotListen = "Could not listen on 127.0.0.1:{} ({}).";

}  // namespace qv::shell
