// The quivenly executable: one program, two faces.
#include <string>
#include <vector>

#include "cli/entry.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return qv::cli::program_main(args);
}
