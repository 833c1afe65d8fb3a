// Entry of the command-line face: version and help today; the dispatcher
// grows here command by command.
#include "cli/entry.hpp"

#include <cstdio>
#include <string_view>

namespace qv::cli {

namespace {

constexpr std::string_view kShortUsage =
    "Usage: quivenly [COMMAND] [OPTIONS]\n"
    "\n"
    "  quivenly --version    print the version and exit (no display needed)\n"
    "  quivenly --help       print this help and exit\n";

bool is_help_word(std::string_view w) { return w == "help" || w == "-h" || w == "--help"; }

}  // namespace

std::string version_text() { return std::string("quivenly ") + QUIVENLY_VERSION; }

int program_main(const std::vector<std::string>& args) {
    if (!args.empty()) {
        const std::string& first = args.front();
        if (first == "-V" || first == "version" || first == "--version") {
            std::printf("%s\n", version_text().c_str());
            return 0;
        }
        if (is_help_word(first)) {
            std::fputs(kShortUsage.data(), stdout);
            return 0;
        }
        std::fprintf(stderr, "Unknown command \"%s\". Run quivenly --help for the list of commands.\n",
                     first.c_str());
        return 2;
    }
    std::fputs("The Quivenly window is not in this build. Run quivenly --help for the command line.\n",
               stderr);
    return 1;
}

}  // namespace qv::cli
