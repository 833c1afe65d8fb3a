// The quivenly executable: one program, two faces. The window face is the
// program quivenly-window beside this one, run in this process's place, so
// the command line starts without loading the window toolkit.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/entry.hpp"
#include "cli/output.hpp"
#include "platform/child_process.hpp"

namespace {

int run_window_program(const qv::cli::Args& args) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path window = (ec ? std::filesystem::path(".") : self.parent_path()) / "quivenly-window";
    std::vector<std::string> words{window.string()};
    words.insert(words.end(), args.begin(), args.end());
    qv::cli::flush_all();
    const int err = qv::platform::replace_process(window.string(), words);
    qv::cli::write_err(fmt::format("Quivenly failed to start: the window program {} could not be started ({}).\n",
                                   window.string(), std::strerror(err)));
    return 101;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return qv::cli::program_main(args, run_window_program);
}
