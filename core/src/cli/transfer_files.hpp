// Local files of the transfer commands (sftp, the modem protocols): a whole
// file read with the system's error text, and a received file put in place
// only once it is complete.
#pragma once

#include <string>

#include "base/result.hpp"

namespace qv::cli {

// The whole file; the error's message is "Could not read {path}: {system's text}".
Result<std::string> read_local_file(const std::string& path);
// The same sentence as read_local_file's when `path` cannot be opened for
// reading; reads nothing.
Status check_local_file_readable(const std::string& path);

// Writes `bytes` to a temporary file beside `path` and renames it over
// `path`, so a failure leaves an existing file as it was. An existing file
// keeps its permission bits; a new one gets 0644 within the umask. The
// error's message is "Could not write {path}: {system's text}".
Status write_received_file(const std::string& path, const std::string& bytes);

}  // namespace qv::cli
