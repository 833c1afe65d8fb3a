// Saves and loads a 5,000-session tree through the store, beside a raw
// write + fsync + rename of the same bytes in the same folder. Goal: a save
// costs at most twice the raw write.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/keychain.hpp"
#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

qv::SessionTree make_tree() {
    qv::SessionTree tree;
    for (int f = 0; f < 50; ++f) {
        qv::Folder folder{fmt::format("folder-{}", f), fmt::format("Site {}", f), {}, {}};
        for (int s = 0; s < 100; ++s) {
            qv::SavedSession session;
            session.id = fmt::format("{:08x}-{:04x}", f, s);
            session.name = fmt::format("core-sw-{}-{}", f, s);
            session.request.host = fmt::format("10.{}.{}.1", f, s);
            session.request.username = "netops";
            session.request.vendor = "ios";
            session.request.hostKeys = {"ssh-ed25519"};
            folder.sessions.push_back(std::move(session));
        }
        tree.folders.push_back(std::move(folder));
    }
    return tree;
}

void raw_write(const fs::path& target, const std::string& bytes) {
    const fs::path temp = target.string() + ".raw";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
        std::perror("raw write");
        std::exit(1);
    }
    ::close(fd);
    if (::rename(temp.c_str(), target.c_str()) != 0) std::exit(1);
}

template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "quivenly-store-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const qv::SessionTree tree = make_tree();
    qv::platform::MemoryKeychain keychain;
    constexpr int kRuns = 9;

    if (!qv::store::write_sessions_file(dir, tree, keychain)) return 1;
    const std::string bytes = *qv::platform::read_file_bytes(dir / "sessions.json");

    double save = median_ms(kRuns, [&] {
        if (!qv::store::write_sessions_file(dir, tree, keychain)) std::exit(1);
    });
    double load = median_ms(kRuns, [&] {
        if (qv::store::load_sessions(dir).folders.size() != tree.folders.size()) std::exit(1);
    });
    double raw = median_ms(kRuns, [&] { raw_write(dir / "raw.json", bytes); });

    std::printf("sessions.json: 5000 sessions, %zu bytes, median of %d runs\n", bytes.size(), kRuns);
    std::printf("save            %8.2f ms\n", save);
    std::printf("load            %8.2f ms\n", load);
    std::printf("raw write       %8.2f ms  (write + fsync + rename)\n", raw);
    std::printf("save / raw      %8.2f    (goal <= 2.00)\n", save / raw);
    fs::remove_all(dir);
    return 0;
}
