// Completion scripts, one per shell; bash offers each command's options
// from the option table.
#include "cli/completions.hpp"

#include <span>
#include <string>
#include <vector>

#include "cli/messages.hpp"
#include "cli/option_table.hpp"
#include "cli/output.hpp"

namespace qv::cli {

namespace {

#define QV_COMMAND_WORDS                                                                                   \
    "connect exec sftp fleet backup diff scan ping trace ports check break mcp examples headless import " \
    "ostrovane update-check completions inventory credential change run paste plink keygen xmodem ymodem zmodem"

std::string joined(std::span<const std::string_view> words, std::string_view sep) {
    std::string out;
    for (std::string_view w : words) {
        if (!out.empty()) out += sep;
        out += w;
    }
    return out;
}

// One case per command that has words of its own to offer (its subcommand
// words, then its options); any other command gets the common options.
std::string bash_script() {
    std::string s =
        "# bash completion for quivenly\n"
        "_quivenly() {\n"
        "  local commands=\"" QV_COMMAND_WORDS "\"\n"
        "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
        "    COMPREPLY=( $(compgen -W \"$commands\" -- \"${COMP_WORDS[1]}\") )\n"
        "  else\n"
        "    local options\n"
        "    case \"${COMP_WORDS[1]}\" in\n";
    for (const CommandOptions& c : command_options()) {
        if (c.subwords.empty() && c.offered.empty()) continue;
        std::vector<std::string_view> words = c.subwords;
        words.insert(words.end(), c.offered.begin(), c.offered.end());
        s += "      " + joined(c.words, "|") + ") options=\"" + joined(words, " ") + "\" ;;\n";
    }
    s += "      *) options=\"" + joined(common_offered_options(), " ") + "\" ;;\n";
    s +=
        "    esac\n"
        "    COMPREPLY=( $(compgen -W \"$options\" -- \"${COMP_WORDS[COMP_CWORD]}\") )\n"
        "  fi\n"
        "}\n"
        "complete -F _quivenly quivenly\n";
    return s;
}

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
    "\"run\", \"paste\", \"plink\", \"check\", \"break\", \"mcp\", \"headless\", \"keygen\", "
    "\"--help\", \"--json\", \"--quiet\", \"--timeout\", \"--log\", \"--host\") |\n"
    "    Where-Object { $_ -like \"$word*\" }\n"
    "}\n";

#undef QV_COMMAND_WORDS

}  // namespace

std::optional<std::string_view> completion_script(std::string_view shell) {
    static const std::string bash = bash_script();
    if (shell == "bash") return bash;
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
