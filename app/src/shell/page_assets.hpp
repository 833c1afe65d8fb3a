// How a request under the program's own scheme maps to a packed file: the
// key it names, the type it is served as, and the headers of every answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::shell {

// The packed key a request path names: query and fragment dropped, "/" is
// "index.html", percent escapes decoded; none when a segment is empty, "."
// or "..", or an escape is malformed or decodes to a NUL or a backslash.
std::optional<std::string> asset_key(std::string_view path);

// The content type by file extension ("application/octet-stream" when
// unknown).
std::string_view mime_for(std::string_view key);

}  // namespace qv::shell
