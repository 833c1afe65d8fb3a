// Reading one line from standard input, with echo off when a person types it
// at a terminal, and the test for whether a descriptor is a terminal.
#pragma once

#include <optional>
#include <string>

namespace qv::platform {

// The descriptor is a terminal (a console or a pseudo-terminal).
bool is_terminal(int fd);

// Reads byte by byte up to and including the first LF, or to the end of
// input, so nothing after the line is taken from a shared pipe. When `fd` is
// a terminal its echo is off while the line is typed (and a line feed is
// written to the terminal afterwards, since the person's Enter was not
// echoed). None when nothing could be read at all (end of input or a read
// error before the first byte). The line keeps its line end.
std::optional<std::string> read_secret_line(int fd);

}  // namespace qv::platform
