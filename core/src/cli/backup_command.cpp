// quivenly backup: the arguments, the stamp and the file that is written.
#include "cli/backup_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "cli/async_dispatch.hpp"
#include "cli/backup_session.hpp"
#include "cli/command_runtime.hpp"
#include "cli/output.hpp"
#include "base/text_decode.hpp"

namespace qv::cli {

namespace fs = std::filesystem;

namespace {

namespace text {
constexpr std::string_view kUsage = "Usage: quivenly backup --host H [--file FILE] [--dir DIR]";
constexpr std::string_view kCreateFolder = "Could not create the backup folder {}: {}";
constexpr std::string_view kWriteFile = "Could not write the backup {}: {}";
constexpr std::string_view kNoRunner = "Could not start the command runner.";
}  // namespace text

// More clashes than this in one millisecond means something else is wrong.
constexpr int kMaxCounter = 100000;

bool is_safe_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(std::strerror(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::optional<std::string> non_empty(std::optional<std::string> v) {
    if (v && v->empty()) return std::nullopt;
    return v;
}

}  // namespace

std::string backup_stamp(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
    return fmt::format("{}.{:03}Z", std::string_view(buf, n), ms % 1000);
}

std::string backup_host_folder(std::string_view host) {
    std::string out;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (is_safe_host_char(c)) {
            out.push_back(c);
            continue;
        }
        out.push_back('_');
        // One "_" per character: skip the continuation bytes of UTF-8.
        if ((static_cast<unsigned char>(c) & 0xC0) == 0xC0) {
            while (i + 1 < host.size() && (static_cast<unsigned char>(host[i + 1]) & 0xC0) == 0x80) ++i;
        }
    }
    if (out.find_first_not_of('.') == std::string::npos) out.assign(out.size(), '_');
    return out;
}

Result<fs::path> store_backup(const fs::path& dir, std::string_view host, std::string_view stamp,
                              std::string_view text) {
    const fs::path folder = dir / backup_host_folder(host);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return make_error(fmt::format(fmt::runtime(text::kCreateFolder), folder.string(), ec.message()));

    for (int counter = 1; counter <= kMaxCounter; ++counter) {
        const std::string name =
            counter == 1 ? fmt::format("{}.cfg", stamp) : fmt::format("{}-{}.cfg", stamp, counter);
        const fs::path path = folder / name;
        // Configurations carry secrets: owner only. O_EXCL: two runs in the
        // same millisecond never write into one file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return make_error(fmt::format(fmt::runtime(text::kWriteFile), path.string(), std::strerror(errno)));
        }
        Status w = write_all(fd, text);
        if (::close(fd) != 0 && w) w = make_error(std::strerror(errno));
        if (!w) {
            ::unlink(path.c_str());
            return make_error(fmt::format(fmt::runtime(text::kWriteFile), path.string(), w.error().message));
        }
        return path;
    }
    return make_error(fmt::format(fmt::runtime(text::kWriteFile), (folder / stamp).string(), std::strerror(EEXIST)));
}

int run_backup_command(const Args& args) {
    const auto words = positional_args(args);
    const auto host_opt = non_empty(option_value(args, "--host"));
    std::optional<std::string> host = host_opt;
    if (!host && !words.empty()) host = non_empty(words[0]);
    std::optional<std::string> file = option_value(args, "--file");
    if (!file) {
        const std::size_t at = host_opt ? 0 : 1;
        if (words.size() > at) file = words[at];
    }
    const fs::path dir = option_value(args, "--dir").value_or("backups");
    if (!host) {
        write_err(std::string(text::kUsage) + "\n");
        return 2;
    }

    std::error_code ec;
    if (file && fs::is_regular_file(*file, ec)) {
        auto config = read_text_file(*file);
        if (!config) {
            write_err(config.error().message + "\n");
            return 1;
        }
        auto path = store_backup(dir, *host, backup_stamp(std::chrono::system_clock::now()), *config);
        if (!path) {
            write_err(path.error().message + "\n");
            return 1;
        }
        write_out(path->string() + "\n");
        return 0;
    }
    const BackupEngine engine = default_backup_engine();
    if (!engine) {
        write_err("quivenly backup has no session engine to run on.\n");
        return 1;
    }
    auto runner = CommandRuntime::build(1);
    if (!runner) {
        write_err(std::string(text::kNoRunner) + "\n");
        return 1;
    }
    std::optional<Result<std::string>> config;
    const auto task = [&]() -> asio::awaitable<int> {
        config.emplace(run_backup_session(args, *host, engine));
        co_return 0;
    };
    (void)(*runner)->block_on(task());
    if (!*config) {
        write_err(config->error().message + "\n");
        return 1;
    }
    auto path = store_backup(dir, *host, backup_stamp(std::chrono::system_clock::now()), **config);
    if (!path) {
        write_err(path.error().message + "\n");
        return 1;
    }
    write_out(path->string() + "\n");
    return 0;
}

}  // namespace qv::cli
