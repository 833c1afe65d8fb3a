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
    OptionRow{"--host", Value},
    OptionRow{"--port", Value},
    OptionRow{"--user", Value},
    OptionRow{"--password", Value},
    OptionRow{"--password-stdin", Nothing},
    OptionRow{"--credential", Value},
    OptionRow{"--key", Value},
    OptionRow{"-i", Value},
    OptionRow{"-P", Value},
    OptionRow{"--passphrase", Value},
    OptionRow{"--protocol", Value},
    OptionRow{"--session", Value},
    OptionRow{"--import-putty", Nothing},
    // Host keys and SSH.
    OptionRow{"--trust-host-key", Nothing},
    OptionRow{"--accept-new", Nothing},
    OptionRow{"--hostkey", Value},
    OptionRow{"--hostkey-policy", Value},
    OptionRow{"--known-hosts", Value},
    OptionRow{"--auth-methods", Value},
    OptionRow{"--legacy-ssh", MaybeValue},
    OptionRow{"--legacy-device", Nothing},
    OptionRow{"--no-legacy-ssh", Nothing},
    OptionRow{"--agent", Nothing},
    OptionRow{"-A", Nothing},
    OptionRow{"--pty", Value},
    OptionRow{"--term", Value},
    OptionRow{"-L", Value},
    OptionRow{"--local", Value},
    OptionRow{"-R", Value},
    OptionRow{"--remote", Value},
    OptionRow{"-D", Value},
    OptionRow{"--dynamic", Value},
    OptionRow{"--proxy-jump", Value},
    // Serial lines.
    OptionRow{"--serial", Value},
    OptionRow{"--device", Value},
    OptionRow{"--baud", Value},
    OptionRow{"--data-bits", Value},
    OptionRow{"--parity", Value},
    OptionRow{"--stop-bits", Value},
    OptionRow{"--flow", Value},
    OptionRow{"--baud-autosense", Nothing},
    OptionRow{"--wake", Nothing},
    OptionRow{"--no-wake", Nothing},
    OptionRow{"--break", Nothing},
    OptionRow{"--break-ms", Value},
    OptionRow{"--ms", Value},
    // Console servers and logins.
    OptionRow{"--console-user", Value},
    OptionRow{"--console-password", Value},
    OptionRow{"--max-attempts", Value},
    OptionRow{"--local-user", Value},
    OptionRow{"--otp-timeout", Value},
    OptionRow{"--enable-password-env", Value},
    OptionRow{"--sudo-password-env", Value},
    OptionRow{"--sudo-password-stdin", Nothing},
    OptionRow{"--sudo-credential", Value},
    OptionRow{"--sudo-timeout", Value},
    OptionRow{"--elevate", Value},
    // Connection upkeep.
    OptionRow{"--timeout", Value},
    OptionRow{"--connect-timeout", Value},
    OptionRow{"--retries", Value},
    OptionRow{"--keepalive", MaybeValue},
    OptionRow{"--keepalive-mode", Value},
    OptionRow{"--keepalive-payload", Value},
    OptionRow{"--no-keepalive", Nothing},
    OptionRow{"--link-keepalive", Value},
    OptionRow{"--link-keepalive-max", Value},
    OptionRow{"--no-link-keepalive", Nothing},
    OptionRow{"--auto-reconnect", Nothing},
    OptionRow{"--no-auto-reconnect", Nothing},
    // Commands, input and what is waited for.
    OptionRow{"--cmd", Value},
    OptionRow{"--file", Value},
    OptionRow{"--expect", Value},
    OptionRow{"--expect-file", Value},
    OptionRow{"--expect-match", Value},
    OptionRow{"--expect-no-match", Value},
    OptionRow{"--prompt", Value},
    OptionRow{"--error", Value},
    OptionRow{"--verify", Value},
    OptionRow{"--terminator", Value},
    OptionRow{"--no-stop-on-error", Nothing},
    OptionRow{"--disable-paging", Nothing},
    OptionRow{"--vendor", Value},
    OptionRow{"--line-delay", Value},
    OptionRow{"--char-delay", Value},
    OptionRow{"--wait-for-echo", Nothing},
    OptionRow{"--verify-echo", Nothing},
    OptionRow{"--no-verify-echo", Nothing},
    OptionRow{"--wait-for-prompt", Nothing},
    OptionRow{"--no-wait-for-prompt", Nothing},
    OptionRow{"--approval-mode", Value},
    OptionRow{"--dry-run", Nothing},
    // Logs, output and audit.
    OptionRow{"--log", Value},
    OptionRow{"--no-log", Nothing},
    OptionRow{"--raw", Nothing},
    OptionRow{"--trace-io", Nothing},
    OptionRow{"--audit", Value},
    OptionRow{"--json", Nothing},
    OptionRow{"--output", Value},
    OptionRow{"--template", Value},
    OptionRow{"--quiet", Nothing},
    OptionRow{"--verbose", Nothing},
    OptionRow{"-v", Nothing},
    OptionRow{"--help", Nothing},
    OptionRow{"-h", Nothing},
    // Other commands' own.
    OptionRow{"--headless", Nothing},
    OptionRow{"--allow-write", Nothing},
    OptionRow{"--type", Value},
    OptionRow{"--path", Value},
    OptionRow{"--inventory", Value},
    OptionRow{"--pace", Value},
    OptionRow{"--concurrency", Value},
    OptionRow{"--dir", Value},
    OptionRow{"--ports", Value},
    OptionRow{"--source", Value},
    OptionRow{"--all", Nothing},
    OptionRow{"--left", Value},
    OptionRow{"--right", Value},
    OptionRow{"--structured", Nothing},
    OptionRow{"--url", Value},
    OptionRow{"--token-env", Value},
    OptionRow{"--filter", Value},
    OptionRow{"--export", Value},
    OptionRow{"--ca-bundle", Value},
    OptionRow{"--prune", Nothing},
    OptionRow{"--from", Value},
    OptionRow{"--minutes", Value},
    OptionRow{"--target", Value},
    OptionRow{"--iface", Value},
    OptionRow{"--interface", Value},
    OptionRow{"--out", Value},
    // plink's PuTTY words, read by its own parser.
    OptionRow{"-batch", Nothing},
    OptionRow{"-ssh", Nothing},
    OptionRow{"-telnet", Nothing},
    OptionRow{"-serial", Nothing},
    OptionRow{"-sercfg", Value},
    OptionRow{"-l", Value},
    OptionRow{"-pw", Value},
    OptionRow{"-pwfile", Value},
    OptionRow{"-m", Value},
    OptionRow{"-load", Value},
    OptionRow{"-hostkey", Value},
    OptionRow{"-t", Nothing},
    OptionRow{"-T", Nothing},
    OptionRow{"-a", Nothing},
    OptionRow{"-noagent", Nothing},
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

std::span<const OptionRow> option_rows() { return kOptions; }

const OptionRow* find_option(std::string_view name) {
    const auto it = std::find_if(kOptions.begin(), kOptions.end(), [&](const OptionRow& o) { return o.name == name; });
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
                const OptionRow* row = find_option(n);
                if (row != nullptr && row->takes == Takes::Nothing &&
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
