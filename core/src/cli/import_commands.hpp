// The command-line faces of session import, inventory sync and the
// credential store: `quivenly import`, `quivenly inventory sync` and
// `quivenly credential set`.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "cli/args.hpp"

namespace qv::cli {

int run_import_command(const Args& args);
int run_inventory_sync(const Args& args);
int run_credential_set(const Args& args);

// One line from `fd` without its trailing line feeds and carriage returns.
// When `fd` is a terminal the typed text is not echoed (and the terminal is
// put back even when the read is interrupted). None on a read error.
std::optional<std::string> read_secret_line(int fd);

}  // namespace qv::cli
