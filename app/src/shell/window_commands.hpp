// The window and application commands of the page, over the shell and the
// app state. `answer_window_command` is the one entry the code that answers
// page calls uses for them: it answers the names below and nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/page_port.hpp"
#include "base/json.hpp"
#include "shell/app_state.hpp"
#include "shell/shell.hpp"

namespace qv::shell {

// "w{n}": puts `boot` in the boot table and creates the window; the label,
// or the error text (the boot entry is removed again). Blocks until the
// window exists.
Result<std::string> open_window(AppState& state, json::Value boot);
// The calling window's boot payload, once; null afterwards and for "main".
json::Value take_window_boot(AppState& state, std::string_view window);
// The sessions each window shows. A session opened from a page belongs to
// the calling window; one moved to a new window belongs to that one.
void note_session_window(AppState& state, std::string window, std::string id, std::string info_json);
// The label of the window showing the session; empty when none does.
std::string session_window(AppState& state, std::string_view id);
// Forgets the window's sessions and returns their ids.
std::vector<std::string> release_window_sessions(AppState& state, std::string_view window);
// What a page asks for when it starts: its boot payload (once), its label
// when it is not "main", and the live sessions it shows (a page that loads
// again gets its tabs back). Null for "main" with nothing to give.
json::Value window_start(AppState& state, std::string_view window);

// "quivenly frontend: MESSAGE" to standard error and the message to the
// program log.
void frontend_log(std::string_view message);
// The configuration folder in the file manager; the error text when it
// cannot be opened.
std::optional<std::string> open_config_dir(AppState& state);
std::optional<std::string> reveal_path(const std::string& path);

// The window-command names answered here.
bool is_window_command(std::string_view cmd);

// Answers one of those commands for `caller` with the JSON text of its
// arguments; none for any other name. Runs on the calling thread (the window
// steps go to the window thread).
std::optional<app::PageReply> answer_window_command(AppState& state, const app::PageCaller& caller,
                                                    std::string_view cmd, std::string_view args_json);

}  // namespace qv::shell
