// PuTTY's saved sessions for `plink -load NAME`: a .reg export named by
// QUIVENLY_PUTTY_SESSIONS, else the session's file in PuTTY's own sessions
// folder (~/.putty/sessions), read by the PuTTY session import.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "records/session_tree.hpp"

namespace qv::cli {

struct PuttySessionMatch {
    SavedSession session;
    std::optional<std::string> password;  // the one the export carried, if any
};

// The session named `name` (ASCII case ignored) among those `reg_text`
// holds; a lone session no section line names answers to any name. The
// error lists the sessions found.
Result<PuttySessionMatch> match_putty_session(std::string_view reg_text, std::string_view name);

// A session name as PuTTY writes it into a file name: every character that
// could change the path (".", "/", "\\", a blank, ...) as %XX, so a name
// never reaches outside the sessions folder.
std::string putty_escaped_name(std::string_view name);

// Looks `name` up: QUIVENLY_PUTTY_SESSIONS (a .reg export, or a sessions
// folder) when set, else `folder` (default: ~/.putty/sessions).
Result<PuttySessionMatch> find_putty_session(std::string_view name,
                                             const std::optional<std::filesystem::path>& folder = std::nullopt);

}  // namespace qv::cli
