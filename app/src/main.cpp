// The quivenly executable: one program, two faces.
#include <string>
#include <vector>

#include "cli/entry.hpp"
#include "window/window_app.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return qv::cli::program_main(args, [](const qv::cli::Args& a) { return qv::window::run_window(a); });
}
