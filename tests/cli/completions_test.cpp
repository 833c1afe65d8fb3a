// The completion scripts, loaded into the real shells.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "run_quivenly.hpp"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

bool have_program(const char* name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        if (access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

void skip_or_fail(const char* what) {
    const char* require = std::getenv("QUIVENLY_TEST_REQUIRE_PEERS");
    if (require != nullptr && std::string(require) == "1") FAIL() << what << " is not installed";
    GTEST_SKIP() << what << " is not installed";
}

TEST(Completions, BashOffersCommandsAndOptions) {
    test::RunOptions o;
    o.env["QV"] = test::quivenly_bin();
    o.env["HOME"] = ::testing::TempDir();
    // An interactive bash, as a person's shell would be, sourcing the script
    // from the program and asking the registered function for words.
    const std::string script =
        "source <(\"$QV\" completions bash) || exit 9\n"
        "complete -p quivenly\n"
        "ask() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _quivenly; "
        "echo \"[${COMPREPLY[*]}]\"; }\n"
        "ask quivenly ''\n"
        "ask quivenly ex\n"
        "ask quivenly up\n"
        "ask quivenly exec --h\n"
        "ask quivenly exec --host r1 --d\n"
        "ask quivenly zz\n"
        "ask quivenly p\n"
        "ask quivenly fleet --in\n"
        "ask quivenly plink -b\n"
        "ask quivenly connect --c\n"
        "ask quivenly diff --d\n";
    const auto r = test::run_program("/bin/bash", {"--norc", "--noprofile", "-i", "-c", script}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "complete -F _quivenly quivenly\n"
              "[connect exec sftp fleet backup diff scan ping trace ports check break mcp examples headless import "
              "ostrovane update-check completions inventory credential change run paste plink keygen xmodem ymodem "
              "zmodem]\n"
              "[exec examples]\n"
              "[update-check]\n"
              "[--host --hostkey --help]\n"
              "[--dry-run --disable-paging]\n"
              "[]\n"
              "[ping ports paste plink]\n"
              "[--inventory]\n"
              "[-batch]\n"
              "[--credential --cmd]\n"
              "[--dry-run]\n");
}

TEST(Completions, ZshLoadsTheFunction) {
    if (!have_program("zsh")) return skip_or_fail("zsh");
    const fs::path dir = fs::path(::testing::TempDir()) / ("qv-zsh-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto script = test::run_quivenly({"completions", "zsh"});
    ASSERT_EQ(script.status, 0);
    const fs::path file = dir / "_quivenly";
    std::ofstream(file) << script.out;

    const auto syntax = test::run_program("/usr/bin/zsh", {"-n", file.string()});
    EXPECT_EQ(syntax.status, 0) << syntax.err;

    test::RunOptions o;
    o.env["ZDOTDIR"] = dir.string();
    o.env["HOME"] = dir.string();
    o.env["QV_FILE"] = file.string();
    const auto loaded = test::run_program(
        "/usr/bin/zsh",
        {"-f", "-c", "autoload -Uz compinit && compinit -D -u && source \"$QV_FILE\" && print -r -- $_comps[quivenly]"},
        o);
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, "_quivenly\n");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::cli
