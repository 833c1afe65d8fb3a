// The engine's sentences name the command line's options ("Set
// --enable-password-env VAR."); a caller of the local API or of MCP has
// fields instead. These rewrite such advice into the fields that caller
// can actually set; the command line keeps its own sentences.
#pragma once

#include <string>
#include <string_view>

namespace qv::api {

// `text` with the command line's advice replaced by the API's.
std::string api_advice(std::string_view text);

}  // namespace qv::api
