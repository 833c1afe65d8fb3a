// Handing addresses and folders to the desktop: a program started from an
// argument list (never a shell), not waited for.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::shell {

// Starts argv[0] (searched on PATH) with standard input from /dev/null and
// does not wait; the child is reaped in the background. The system's error
// text when it cannot start.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

// open_link: the official download page in the browser (xdg-open). None, or
// the sentence the page shows.
std::optional<std::string> open_link(const std::string& url);

// Opens a web address the page navigated to in the browser; failures ignored.
void open_in_browser(const std::string& url);

// A folder opens in the file manager; a file is shown in its folder (the
// file manager's ShowItems over D-Bus, else the folder itself through
// xdg-open). A file is never opened itself.
std::optional<std::string> open_in_explorer(const std::string& path);

}  // namespace qv::shell
