// The option table: names and value kinds, then each command's options.
#include "cli/option_table.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <string>

namespace qv::cli {

namespace {

using enum Takes;

constexpr std::array kOptions = {
    // Signing in and the target.
    OptionSpec{"--host", Value},
    OptionSpec{"--port", Value},
    OptionSpec{"--user", Value},
    OptionSpec{"--password", Value},
    OptionSpec{"--password-stdin", Nothing},
    OptionSpec{"--credential", Value},
    OptionSpec{"--key", Value},
    OptionSpec{"-i", Value},
    OptionSpec{"-P", Value},
    OptionSpec{"--passphrase", Value},
    OptionSpec{"--protocol", Value},
    OptionSpec{"--session", Value},
    OptionSpec{"--import-putty", Nothing},
    // Host keys and SSH.
    OptionSpec{"--trust-host-key", Nothing},
    OptionSpec{"--accept-new", Nothing},
    OptionSpec{"--hostkey", Value},
    OptionSpec{"--hostkey-policy", Value},
    OptionSpec{"--known-hosts", Value},
    OptionSpec{"--auth-methods", Value},
    OptionSpec{"--legacy-ssh", MaybeValue},
    OptionSpec{"--legacy-device", Nothing},
    OptionSpec{"--no-legacy-ssh", Nothing},
    OptionSpec{"--agent", Nothing},
    OptionSpec{"-A", Nothing},
    OptionSpec{"--pty", Value},
    OptionSpec{"--term", Value},
    OptionSpec{"-L", Value},
    OptionSpec{"--local", Value},
    OptionSpec{"-R", Value},
    OptionSpec{"--remote", Value},
    OptionSpec{"-D", Value},
    OptionSpec{"--dynamic", Value},
    OptionSpec{"--proxy-jump", Value},
    // Serial lines.
    OptionSpec{"--serial", Value},
    OptionSpec{"--device", Value},
    OptionSpec{"--baud", Value},
    OptionSpec{"--data-bits", Value},
    OptionSpec{"--parity", Value},
    OptionSpec{"--stop-bits", Value},
    OptionSpec{"--flow", Value},
    OptionSpec{"--baud-autosense", Nothing},
    OptionSpec{"--wake", Nothing},
    OptionSpec{"--no-wake", Nothing},
    OptionSpec{"--break", Nothing},
    OptionSpec{"--break-ms", Value},
    OptionSpec{"--ms", Value},
    // Console servers and logins.
    OptionSpec{"--console-user", Value},
    OptionSpec{"--console-password", Value},
    OptionSpec{"--max-attempts", Value},
    OptionSpec{"--local-user", Value},
    OptionSpec{"--otp-timeout", Value},
    OptionSpec{"--enable-password-env", Value},
    OptionSpec{"--sudo-password-env", Value},
    OptionSpec{"--sudo-password-stdin", Nothing},
    OptionSpec{"--sudo-credential", Value},
    OptionSpec{"--sudo-timeout", Value},
    OptionSpec{"--elevate", Value},
    // Connection upkeep.
    OptionSpec{"--timeout", Value},
    OptionSpec{"--connect-timeout", Value},
    OptionSpec{"--retries", Value},
    OptionSpec{"--keepalive", MaybeValue},
    OptionSpec{"--keepalive-mode", Value},
    OptionSpec{"--keepalive-payload", Value},
    OptionSpec{"--no-keepalive", Nothing},
    OptionSpec{"--link-keepalive", Value},
    OptionSpec{"--link-keepalive-max", Value},
    OptionSpec{"--no-link-keepalive", Nothing},
    OptionSpec{"--auto-reconnect", Nothing},
    OptionSpec{"--no-auto-reconnect", Nothing},
    // Commands, input and what is waited for.
    OptionSpec{"--cmd", Value},
    OptionSpec{"--file", Value},
    OptionSpec{"--expect", Value},
    OptionSpec{"--expect-file", Value},
    OptionSpec{"--expect-match", Value},
    OptionSpec{"--expect-no-match", Value},
    OptionSpec{"--prompt", Value},
    OptionSpec{"--error", Value},
    OptionSpec{"--verify", Value},
    OptionSpec{"--terminator", Value},
    OptionSpec{"--no-stop-on-error", Nothing},
    OptionSpec{"--disable-paging", Nothing},
    OptionSpec{"--vendor", Value},
    OptionSpec{"--line-delay", Value},
    OptionSpec{"--char-delay", Value},
    OptionSpec{"--wait-for-echo", Nothing},
    OptionSpec{"--verify-echo", Nothing},
    OptionSpec{"--no-verify-echo", Nothing},
    OptionSpec{"--wait-for-prompt", Nothing},
    OptionSpec{"--no-wait-for-prompt", Nothing},
    OptionSpec{"--approval-mode", Value},
    OptionSpec{"--dry-run", Nothing},
    // Logs, output and audit.
    OptionSpec{"--log", Value},
    OptionSpec{"--no-log", Nothing},
    OptionSpec{"--raw", Nothing},
    OptionSpec{"--trace-io", Nothing},
    OptionSpec{"--audit", Value},
    OptionSpec{"--json", Nothing},
    OptionSpec{"--output", Value},
    OptionSpec{"--template", Value},
    OptionSpec{"--quiet", Nothing},
    OptionSpec{"--verbose", Nothing},
    OptionSpec{"-v", Nothing},
    OptionSpec{"--help", Nothing},
    OptionSpec{"-h", Nothing},
    // Other commands' own.
    OptionSpec{"--headless", Nothing},
    OptionSpec{"--allow-write", Nothing},
    OptionSpec{"--type", Value},
    OptionSpec{"--path", Value},
    OptionSpec{"--inventory", Value},
    OptionSpec{"--pace", Value},
    OptionSpec{"--concurrency", Value},
    OptionSpec{"--dir", Value},
    OptionSpec{"--ports", Value},
    OptionSpec{"--source", Value},
    OptionSpec{"--all", Nothing},
    OptionSpec{"--left", Value},
    OptionSpec{"--right", Value},
    OptionSpec{"--structured", Nothing},
    OptionSpec{"--url", Value},
    OptionSpec{"--token-env", Value},
    OptionSpec{"--filter", Value},
    OptionSpec{"--export", Value},
    OptionSpec{"--ca-bundle", Value},
    OptionSpec{"--prune", Nothing},
    OptionSpec{"--from", Value},
    OptionSpec{"--minutes", Value},
    OptionSpec{"--target", Value},
    OptionSpec{"--iface", Value},
    OptionSpec{"--interface", Value},
    OptionSpec{"--out", Value},
    // plink's PuTTY words, read by its own parser.
    OptionSpec{"-batch", Nothing},
    OptionSpec{"-ssh", Nothing},
    OptionSpec{"-telnet", Nothing},
    OptionSpec{"-serial", Nothing},
    OptionSpec{"-sercfg", Value},
    OptionSpec{"-l", Value},
    OptionSpec{"-pw", Value},
    OptionSpec{"-pwfile", Value},
    OptionSpec{"-m", Value},
    OptionSpec{"-load", Value},
    OptionSpec{"-hostkey", Value},
    OptionSpec{"-t", Nothing},
    OptionSpec{"-T", Nothing},
    OptionSpec{"-a", Nothing},
    OptionSpec{"-noagent", Nothing},
};

using Names = std::vector<std::string_view>;

Names join(std::initializer_list<Names> parts) {
    Names out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// What the commands that open one session offer first.
const Names kLoginOffered = {
    "--host", "--port", "--user", "--password", "--password-stdin", "--credential", "--key", "--passphrase",
    "--session", "--protocol", "--serial", "--baud", "--trust-host-key", "--accept-new", "--hostkey",
    "--known-hosts", "--log", "--no-log", "--timeout", "--json", "--quiet", "--verbose", "--help",
};

// Everything connect, run and exec take.
const Names kSessionOptions = {
    "--host", "--port", "--user", "--password", "--password-stdin", "--credential", "--key", "--passphrase",
    "--protocol", "--session", "--cmd", "--expect", "--timeout", "--trust-host-key", "--accept-new", "--serial",
    "--device", "--baud", "--data-bits", "--parity", "--stop-bits", "--flow", "--log", "--no-log", "--raw",
    "--help", "-h", "--json", "--quiet", "--output", "--template", "--baud-autosense", "--wake", "--no-wake",
    "--console-user", "--console-password", "--audit", "--max-attempts", "--local-user", "--otp-timeout",
    "--file", "--prompt", "--error", "--verify", "--dry-run", "--expect-file", "--expect-match",
    "--expect-no-match", "--no-stop-on-error", "--disable-paging", "--vendor", "--break", "--break-ms", "--ms",
    "--pty", "--term", "--legacy-ssh", "--legacy-device", "--no-legacy-ssh", "--verbose", "-v", "--trace-io",
    "--enable-password-env", "--sudo-password-env", "--sudo-password-stdin", "--sudo-credential",
    "--sudo-timeout", "--elevate", "--connect-timeout", "--retries", "--known-hosts", "--hostkey",
    "--hostkey-policy", "--auth-methods", "--keepalive", "--keepalive-mode", "--keepalive-payload",
    "--no-keepalive", "--link-keepalive", "--link-keepalive-max", "--no-link-keepalive", "--auto-reconnect",
    "--no-auto-reconnect", "--import-putty", "--agent", "--approval-mode", "-L", "--local", "-R", "--remote",
    "-D", "--dynamic", "-A", "--proxy-jump", "--line-delay", "--char-delay", "--wait-for-echo", "-i", "-P",
    "--terminator",
};

const std::vector<CommandOptions>& table() {
    static const std::vector<CommandOptions> t = {
        {.words = {"connect", "run"},
         .refuses_unknown = true,
         .offered = join({kLoginOffered,
                          {"--cmd", "--expect", "--break", "--break-ms", "--legacy-ssh", "--pty", "-L", "-R", "-D", "-A",
                           "--proxy-jump"}}),
         .quiet = kSessionOptions},
        {.words = {"exec"},
         .refuses_unknown = true,
         .offered = join({kLoginOffered,
                          {"--cmd", "--file", "--expect-file", "--template", "--prompt", "--output", "--dry-run",
                           "--vendor", "--disable-paging", "--line-delay", "--char-delay", "--wait-for-echo",
                           "--sudo-password-env", "--sudo-password-stdin", "--elevate", "--agent"}}),
         .quiet = kSessionOptions},
        {.words = {"paste"},
         .refuses_unknown = true,
         .offered = join({kLoginOffered, {"--file", "--dry-run", "--line-delay", "--char-delay"}}),
         .quiet = join({kSessionOptions,
                        {"--verify-echo", "--no-verify-echo", "--wait-for-prompt", "--no-wait-for-prompt"}})},
        {.words = {"backup"},
         .offered = join({kLoginOffered, {"--file", "--dir", "--vendor"}}),
         .quiet = {"-i"}},
        {.words = {"sftp"},
         .subwords = {"put", "get"},
         .offered = join({kLoginOffered, {"--local", "--remote", "-i"}}),
         .quiet = {"--connect-timeout", "-P"}},
        {.words = {"fleet"},
         .offered = {"--inventory", "--cmd", "--file", "--timeout", "--pace", "--terminator", "--concurrency",
                     "--output", "--user", "--dry-run", "--expect-file", "--trust-host-key", "--accept-new",
                     "--elevate", "--help"},
         .quiet = {"--prompt", "--sudo-password-stdin"}},
        {.words = {"plink"},
         .own_parser = true,
         .offered = {"-batch", "-ssh", "-telnet", "-serial", "-sercfg", "-P", "-l", "-pw", "-pwfile", "-i", "-m",
                     "-load", "-hostkey", "-t", "-T", "-A", "-a", "-noagent", "-v", "--hostkey-policy",
                     "--accept-new", "--trust-host-key", "--known-hosts", "--credential", "--json", "--timeout",
                     "--no-log", "--help"}},
        {.words = {"xmodem", "ymodem", "zmodem"},
         .subwords = {"send", "recv"},
         .offered = {"--serial", "--baud", "--file", "--help"},
         .quiet = {"--device"}},
        {.words = {"scan"}, .offered = {"--host", "--ports", "--json", "--help"}},
        {.words = {"ping"}, .offered = {"--host", "--json", "--help"}},
        {.words = {"trace"}, .offered = {"--host", "--source", "--port", "--json", "--help"}},
        {.words = {"ports"}, .offered = {"--all", "--json", "--help"}},
        {.words = {"check"}, .offered = {"--host", "--port", "--connect-timeout", "--json", "--help"}},
        {.words = {"break"}, .offered = {"--ms", "--help"}, .quiet = {"--break-ms"}},
        {.words = {"headless"},
         .refuses_unknown = true,
         .offered = {"--port", "--json", "--verbose", "--allow-write", "--help"},
         .quiet = {"--headless", "-v", "--quiet", "-h"}},
        {.words = {"mcp"}, .refuses_unknown = true, .offered = {"--allow-write", "--help"}, .quiet = {"-h"}},
        {.words = {"keygen"},
         .refuses_unknown = true,
         .offered = {"--type", "--path", "--passphrase", "--help"},
         .quiet = {"-h"}},
        {.words = {"completions"}, .subwords = {"bash", "zsh", "powershell"}},
        // No completions of their own: these get the common ones.
        {.words = {"diff"}, .quiet = {"--left", "--right", "--structured", "--template"}},
        {.words = {"inventory"},
         .quiet = {"--source", "--url", "--token-env", "--filter", "--dry-run", "--json", "--prune", "--ca-bundle",
                   "--export"}},
        {.words = {"import"}, .quiet = {"--from", "--path", "--dry-run"}},
        {.words = {"change"}, .quiet = {"--minutes"}},
        // The passthrough's own words, each with a value; it hands every
        // other word to the tool.
        {.words = {"ostrovane"}, .quiet = {"--host", "--target", "--iface", "--interface"}},
        {.words = {"--bench-connect"}, .quiet = {"--key", "--target"}},
        {.words = {"--diag-capture"}, .quiet = {"--out"}},
    };
    return t;
}

constexpr std::array<std::string_view, 10> kCommonOffered = {
    "--help", "--json", "--quiet", "--timeout", "--log", "--host", "--user", "--cmd", "--output", "--dry-run",
};

}  // namespace

std::span<const OptionSpec> option_specs() { return kOptions; }

const OptionSpec* find_option(std::string_view name) {
    const auto it = std::find_if(kOptions.begin(), kOptions.end(), [&](const OptionSpec& o) { return o.name == name; });
    return it == kOptions.end() ? nullptr : &*it;
}

std::span<const CommandOptions> command_options() { return table(); }

const CommandOptions* find_command_options(std::string_view command) {
    for (const auto& c : table()) {
        if (std::find(c.words.begin(), c.words.end(), command) != c.words.end()) return &c;
    }
    return nullptr;
}

std::span<const std::string_view> common_offered_options() { return kCommonOffered; }

const std::vector<std::string_view>& accepted_options(std::string_view command) {
    static const std::map<std::string_view, std::vector<std::string_view>, std::less<>> by_word = [] {
        std::map<std::string_view, std::vector<std::string_view>, std::less<>> m;
        for (const auto& c : table()) {
            std::vector<std::string_view> names;
            for (const auto* list : {&c.offered, &c.quiet}) {
                for (std::string_view n : *list) {
                    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
                }
            }
            for (std::string_view w : c.words) m.emplace(w, names);
        }
        return m;
    }();
    static const std::vector<std::string_view> none;
    const auto it = by_word.find(command);
    return it == by_word.end() ? none : it->second;
}

bool is_table_flag(std::string_view word) {
    static const std::vector<std::string_view> flags = [] {
        std::vector<std::string_view> out;
        for (const auto& c : table()) {
            if (c.own_parser) continue;
            for (std::string_view n : accepted_options(c.words.front())) {
                const OptionSpec* spec = find_option(n);
                if (spec != nullptr && spec->takes == Takes::Nothing &&
                    std::find(out.begin(), out.end(), n) == out.end())
                    out.push_back(n);
            }
        }
        return out;
    }();
    return std::find(flags.begin(), flags.end(), word) != flags.end();
}

bool names_known_option(std::string_view word, std::span<const std::string_view> known) {
    return std::any_of(known.begin(), known.end(), [&](std::string_view k) {
        return word == k || (word.size() > k.size() && word.substr(0, k.size()) == k && word[k.size()] == '=');
    });
}

std::optional<std::string> find_unknown_option(const Args& args, const std::vector<std::string_view>& known) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") return std::nullopt;
        if (a.empty() || a.front() != '-') continue;
        if (!names_known_option(a, known)) return a;
    }
    return std::nullopt;
}

}  // namespace qv::cli
