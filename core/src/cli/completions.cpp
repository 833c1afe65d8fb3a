// Completion scripts: constant texts, one per shell.
#include "cli/completions.hpp"

#include <string>

#include "cli/messages.hpp"
#include "cli/output.hpp"

namespace qv::cli {

namespace {

#define QV_COMMAND_WORDS                                                                                   \
    "connect exec sftp fleet backup diff scan ping trace ports check break mcp examples headless import " \
    "ostrovane update-check completions inventory credential change run paste plink keygen xmodem ymodem zmodem"

// Each command's own options, offered after its word; any other command
// gets the common ones.
#define QV_LOGIN_OPTIONS                                                                                    \
    "--host --port --user --password --password-stdin --credential --key --passphrase --session --protocol " \
    "--serial --baud --trust-host-key --accept-new --hostkey --known-hosts --log --no-log --timeout --json " \
    "--quiet --verbose --help"

constexpr std::string_view kBash =
    "# bash completion for quivenly\n"
    "_quivenly() {\n"
    "  local commands=\"" QV_COMMAND_WORDS "\"\n"
    "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
    "    COMPREPLY=( $(compgen -W \"$commands\" -- \"${COMP_WORDS[1]}\") )\n"
    "  else\n"
    "    local options\n"
    "    case \"${COMP_WORDS[1]}\" in\n"
    "      connect|run) options=\"" QV_LOGIN_OPTIONS
    " --cmd --expect --break --break-ms --legacy-ssh --pty -L -R -D -A --proxy-jump\" ;;\n"
    "      exec) options=\"" QV_LOGIN_OPTIONS
    " --cmd --file --expect-file --template --prompt --output --dry-run --vendor --disable-paging --line-delay "
    "--char-delay --wait-for-echo --sudo-password-env --sudo-password-stdin --elevate --agent\" ;;\n"
    "      paste) options=\"" QV_LOGIN_OPTIONS " --file --dry-run --line-delay --char-delay\" ;;\n"
    "      backup) options=\"" QV_LOGIN_OPTIONS " --file --dir --vendor\" ;;\n"
    "      sftp) options=\"put get " QV_LOGIN_OPTIONS " --local --remote -i\" ;;\n"
    "      fleet) options=\"--inventory --cmd --file --timeout --pace --terminator --concurrency --output --user "
    "--dry-run --expect-file --trust-host-key --accept-new --elevate --help\" ;;\n"
    "      plink) options=\"-batch -ssh -telnet -serial -sercfg -P -l -pw -pwfile -i -m -load -hostkey -t -T -A -a "
    "-noagent -v --hostkey-policy --accept-new --trust-host-key --known-hosts --credential --json --timeout "
    "--no-log --help\" ;;\n"
    "      xmodem|ymodem|zmodem) options=\"send recv --serial --baud --file --help\" ;;\n"
    "      scan) options=\"--host --ports --json --help\" ;;\n"
    "      ping) options=\"--host --json --help\" ;;\n"
    "      trace) options=\"--host --source --port --json --help\" ;;\n"
    "      ports) options=\"--all --json --help\" ;;\n"
    "      check) options=\"--host --port --connect-timeout --json --help\" ;;\n"
    "      break) options=\"--ms --help\" ;;\n"
    "      headless) options=\"--port --json --verbose --allow-write --help\" ;;\n"
    "      mcp) options=\"--allow-write --help\" ;;\n"
    "      keygen) options=\"--type --path --passphrase --help\" ;;\n"
    "      completions) options=\"bash zsh powershell\" ;;\n"
    "      *) options=\"--help --json --quiet --timeout --log --host --user --cmd --output --dry-run\" ;;\n"
    "    esac\n"
    "    COMPREPLY=( $(compgen -W \"$options\" -- \"${COMP_WORDS[COMP_CWORD]}\") )\n"
    "  fi\n"
    "}\n"
    "complete -F _quivenly quivenly\n";

#undef QV_LOGIN_OPTIONS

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
