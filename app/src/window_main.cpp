// quivenly-window: the window face of quivenly, which runs it in its own
// place for no argument or only window-launch flags.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/entry.hpp"
#include "window/window_app.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (qv::cli::has_non_window_argument(args)) {
        std::fputs("quivenly-window takes only --allow-write and --bench-launch. Run quivenly for the command line.\n",
                   stderr);
        return 2;
    }
    return qv::window::run_window(args);
}
