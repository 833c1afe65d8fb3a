// Checks of a profile before it is connected, the time-out sentence, and the
// secrets a saved session never keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/connect_request.hpp"

namespace qv::net {

// The first problem's sentence, or nothing when the profile can be tried.
std::optional<std::string> validate_session_profile(const ConnectRequest& r);

std::string connect_timeout_message(Protocol protocol, std::string_view host, std::uint16_t port);

// Applied to every session before sessions.json is written and to imported
// sessions.
void strip_unsaved_secrets(ConnectRequest& r);

}  // namespace qv::net