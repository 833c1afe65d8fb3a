// Reading and safely replacing the local side of a file transfer.
#include "cli/transfer_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"

namespace qv::cli {

namespace {

std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

Result<std::string> read_local_file(const std::string& path) {
    auto failed = [&](int err) { return make_error(fmt::format("Could not read {}: {}", path, system_text(err))); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    std::string s;
    const platform::ReadToEnd read = platform::read_to_end(fd, s);
    ::close(fd);
    if (read.error != 0) return failed(read.error);
    return s;
}

Status check_local_file_readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return make_error(fmt::format("Could not read {}: {}", path, system_text(errno)));
    ::close(fd);
    return {};
}

Status write_received_file(const std::string& path, const std::string& bytes) {
    auto written = platform::write_file_atomic(path, bytes, platform::received_file_mode(path));
    if (written.ok()) return {};
    const Error& e = written.error();
    return make_error(fmt::format("Could not write {}: {}", path, e.detail.empty() ? e.message : e.detail));
}

}  // namespace qv::cli
