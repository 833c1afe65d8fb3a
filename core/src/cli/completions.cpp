// Completion scripts: constant texts, one per shell.
#include "cli/completions.hpp"

#include <string>

#include "cli/messages.hpp"
#include "cli/output.hpp"

namespace qv::cli {

namespace {

#define QV_COMMAND_WORDS                                                                                   \
    "connect exec sftp fleet backup diff scan ping trace ports check break mcp examples headless import " \
    "ostrovane update-check completions inventory credential change"

constexpr std::string_view kBash =
    "# bash completion for quivenly\n"
    "_quivenly() {\n"
    "  local commands=\"" QV_COMMAND_WORDS "\"\n"
    "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
    "    COMPREPLY=( $(compgen -W \"$commands\" -- \"${COMP_WORDS[1]}\") )\n"
    "  else\n"
    "    COMPREPLY=( $(compgen -W \"--help --json --quiet --timeout --log --host --user --cmd --output --dry-run\" "
    "-- \"${COMP_WORDS[COMP_CWORD]}\") )\n"
    "  fi\n"
    "}\n"
    "complete -F _quivenly quivenly\n";

constexpr std::string_view kZsh =
    "#compdef quivenly\n"
    "_quivenly() {\n"
    "  local -a commands\n"
    "  commands=(" QV_COMMAND_WORDS ")\n"
    "  _describe command commands\n"
    "}\n"
    "compdef _quivenly quivenly\n";

constexpr std::string_view kPowerShell =
    "Register-ArgumentCompleter -CommandName quivenly -ScriptBlock {\n"
    "  param($word)\n"
    "  @(\"connect\", \"exec\", \"sftp\", \"fleet\", \"backup\", \"diff\", \"scan\", \"ping\", \"trace\", "
    "\"ports\", \"examples\", \"import\", \"ostrovane\", \"update-check\", \"completions\", \"inventory\", "
    "\"--help\", \"--json\", \"--quiet\", \"--timeout\", \"--log\", \"--host\") |\n"
    "    Where-Object { $_ -like \"$word*\" }\n"
    "}\n";

#undef QV_COMMAND_WORDS

}  // namespace

std::optional<std::string_view> completion_script(std::string_view shell) {
    if (shell == "bash") return kBash;
    if (shell == "zsh") return kZsh;
    if (shell == "powershell" || shell == "pwsh" || shell == "ps1") return kPowerShell;
    return std::nullopt;
}

int print_completion_script(const Args& args) {
    const auto words = positional_args(args);
    const auto script = words.empty() ? std::nullopt : completion_script(words.front());
    if (!script) {
        write_err(std::string(msg::kCompletionsUsage) + "\n");
        return 2;
    }
    write_out(*script);
    if (script->back() != '\n') write_out("\n");
    return 0;
}

}  // namespace qv::cli
