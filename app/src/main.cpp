// The quivenly executable: one program, two faces. The window face is the
// program quivenly-window beside this one, run in this process's place, so
// the command line starts without loading the window toolkit.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/entry.hpp"
#include "cli/output.hpp"

namespace {

int run_window_program(const qv::cli::Args& args) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path window = (ec ? std::filesystem::path(".") : self.parent_path()) / "quivenly-window";
    std::vector<std::string> words{window.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    qv::cli::flush_all();
    ::execv(argv[0], argv.data());
    qv::cli::write_err(fmt::format("Quivenly failed to start: the window program {} could not be started ({}).\n",
                                   window.string(), std::strerror(errno)));
    return 101;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return qv::cli::program_main(args, run_window_program);
}
