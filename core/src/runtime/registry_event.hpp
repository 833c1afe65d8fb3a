// The runtime events the registry raises, and the sink they go to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace qv::runtime {

struct DataEvent {
    std::string id;
    std::string b64;
    std::uint64_t seq = 0;
};
struct LinkEvent {
    std::string id;
    std::string phase;
    std::uint32_t attempt = 0;
    std::uint32_t maxAttempts = 0;
    std::string message;
};
struct AgentWritePromptEvent {
    std::string id;
    std::string sessionId;
    std::string host;
    std::string vendor;
    std::string command;
};
struct AgentWriteClosedEvent {
    std::string id;
};

using RegistryEvent = std::variant<DataEvent, LinkEvent, AgentWritePromptEvent, AgentWriteClosedEvent>;

// Puts one event on the runtime's unbounded event channel; never blocks.
using EventSink = std::function<void(RegistryEvent)>;

}  // namespace qv::runtime
