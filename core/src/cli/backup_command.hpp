// `quivenly backup`: a running configuration saved under DIR/HOST/ as
// STAMP.cfg, taken from a local file or asked of the device.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "cli/args.hpp"
#include "base/result.hpp"

namespace qv::cli {

int run_backup_command(const Args& args);

// "20261231T165300.123Z" for that moment, UTC.
std::string backup_stamp(std::chrono::system_clock::time_point when);

// Every character but ASCII letters, digits, "-" and "." becomes "_"; a
// name of dots alone becomes underscores, so it never climbs out of DIR.
std::string backup_host_folder(std::string_view host);

// Writes `text` to DIR/HOST/STAMP.cfg, or STAMP-2.cfg, STAMP-3.cfg... when
// that name is taken; an existing file is never opened for writing.
Result<std::filesystem::path> store_backup(const std::filesystem::path& dir, std::string_view host,
                                           std::string_view stamp, std::string_view text);

}  // namespace qv::cli
