// The state the page receives once at start-up.
#pragma once

#include <functional>
#include <string_view>

#include "records/net_records.hpp"

namespace qv::runtime {
class SessionRuntime;
}

namespace qv::app {

// The serial speeds the page offers.
inline constexpr std::uint32_t kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

// Loads the saved sessions and the settings of the runtime's configuration
// folder and writes a "startup {step} {ms}ms" line through `log` after each
// step (begin, sessions, settings, features, ready), all timed from one
// start. The adapters and serial ports are left to the adapter refresh,
// which may block (listing the serial ports alone takes about half a
// millisecond, more than the rest of this together).
BootstrapState build_bootstrap_state(const runtime::SessionRuntime& rt, std::string_view version,
                                     const std::function<void(std::string_view)>& log);

}  // namespace qv::app
