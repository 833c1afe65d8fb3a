// Reading of the plink-compatible command line.
#include "cli/plink_args.hpp"

#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/text.hpp"
#include "cli/connect_options.hpp"
#include "exec/sudo_elev.hpp"
#include "ssh/credentials.hpp"

namespace qv::cli {

namespace {

// The sentences of the parse, byte for byte what scripts may match.
constexpr std::string_view kUnsupported =
    "quivenly plink: option {} is not supported in this version. Supported plink options: quivenly plink --help.";
constexpr std::string_view kNeedsValue = "plink {} needs a value.";
constexpr std::string_view kNotAPort = "plink -P {} is not a port.";
constexpr std::string_view kOtherProtocol = "plink {} is not supported. Use -ssh, -telnet, or -serial.";
constexpr std::string_view kPtyValue = "--pty {} must be auto, force, or none.";
constexpr std::string_view kOutputValue = "plink --output {} is not supported. Use --json.";
constexpr std::string_view kTimeoutValue = "--timeout {} is not a number of seconds.";
constexpr std::string_view kLineDelayValue = "--line-delay {} is not a number of milliseconds.";
constexpr std::string_view kCharDelayValue = "--char-delay {} is not a number of milliseconds.";
constexpr std::string_view kElevateValue = "--elevate {} must be auto or off.";
constexpr std::string_view kSudoTimeoutValue = "--sudo-timeout {} is not a number of seconds.";
constexpr std::string_view kSudoEnvNotSet = "--sudo-password-env {} is not set.";
constexpr std::string_view kCredentialNotSet = "Credential {} is not set.";
constexpr std::string_view kApprovalValue = "plink --approval-mode {} must be fail or ask.";
constexpr std::string_view kExitCodeValue = "plink --exit-code {} must be remote or report.";
constexpr std::string_view kAcceptedNotice = "plink {} is accepted and does not change this connection.";
constexpr std::string_view kTunnelRefused =
    "plink {} is not supported. Refusing it so a tunnel or a local command is not silently dropped.";
constexpr std::string_view kPacketLogRefused =
    "plink -sshlog is not supported in this version. A packet log can contain typed secrets. Supported plink "
    "options: quivenly plink --help.";
constexpr std::string_view kNoTarget =
    "Give [user@]host, or -load SESSION.\nExample: quivenly plink -batch admin@192.0.2.10 show version";
constexpr std::string_view kSercfgShape = "plink -sercfg {} must be speed,data,parity,stop[,flow].";
constexpr std::string_view kSercfgSpeed = "plink -sercfg speed \"{}\" is not a number.";
constexpr std::string_view kSercfgSpeedRange = "plink -sercfg speed {} is out of range.";
constexpr std::string_view kSercfgData = "plink -sercfg data bits \"{}\" must be 5, 6, 7, or 8.";
constexpr std::string_view kSercfgMarkSpace = "plink -sercfg parity mark and space are not supported. Use n, e, or o.";
constexpr std::string_view kSercfgParity = "plink -sercfg parity \"{}\" must be n, e, or o.";
constexpr std::string_view kSercfgStopHalf = "plink -sercfg stop bits 1.5 are not supported. Use 1 or 2.";
constexpr std::string_view kSercfgStop = "plink -sercfg stop bits \"{}\" must be 1 or 2.";
constexpr std::string_view kSercfgDsr = "plink -sercfg flow D (DSR/DTR) is not supported. Use N, X, or R.";
constexpr std::string_view kSercfgFlow = "plink -sercfg flow \"{}\" must be N, X, or R.";

constexpr std::array<std::string_view, 18> kUsage = {
    "quivenly plink [options] [user@]host[:port] [command]",
    "-batch never prompts. A first-seen host key exits 76. A changed key exits 1.",
    "-ssh -telnet -serial -P port -l user -pw -pwfile -i -m -load",
    "-hostkey VALUE and --hostkey VALUE pin a key. Repeat either.",
    "--hostkey-policy accept-new, --trust-host-key, and --accept-new accept a first-seen key only.",
    "--credential NAME reads QUIVENLY_CRED_NAME, then the keychain, then the vault.",
    "A sudo command gets a remote PTY, including -batch. --pty auto|force|none.",
    "--elevate auto tries sudo -n true first. --elevate off does not.",
    "--sudo-password-env VAR, --sudo-password-stdin, --sudo-credential NAME,",
    "or QUIVENLY_SUDO_PASSWORD supplies the secret. It is sent once and not shown.",
    "--sudo-timeout SEC waits for the sudo prompt (10 when omitted).",
    "Exit 10 needs a sudo password. 11 rejected it. 12 the prompt timed out.",
    "13 means sudo is not permitted, or sudo -n needs a password.",
    "--agent applies the read-only policy. A write exits 77 and does not wait.",
    "One SSH command, with no -m and no pipe, runs on an exec channel and returns its exit status.",
    "A device with no exec channel uses the shell and exits 0 or 1. --exit-code report always uses that report.",
    "-C -4 -6 -2 -agent -no-antispoof are accepted and do not change the connection.",
    "Any other option exits 2 before a connection is opened.",
};

// Accepted, no effect, no notice.
constexpr std::array<std::string_view, 6> kSilentlyAccepted = {
    "-no-sanitise-stderr", "-no-sanitize-stderr", "-sanitise-stdout",
    "-sanitize-stdout",    "-sanitise-stderr",    "-sanitize-stderr",
};
constexpr std::array<std::string_view, 6> kNoticeAccepted = {"-C", "-4", "-6", "-1", "-2", "-agent"};
constexpr std::array<std::string_view, 11> kTunnelOptions = {"-L", "-R",  "-D",     "-X",           "-x",       "-s",
                                                             "-N", "-nc", "-share", "-shareexists", "-proxycmd"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view word) {
    for (std::string_view w : list)
        if (w == word) return true;
    return false;
}

Error fail(std::string_view pattern, std::string_view value) {
    return make_error(fmt::format(fmt::runtime(pattern), value));
}

// An optional "+" and ASCII digits only, within `max`.
std::optional<std::uint64_t> plink_number(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (v > (max - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

std::string lower(std::string_view s) { return ascii_lower(s); }

std::optional<Protocol> protocol_word(std::string_view text) {
    const std::string l = lower(text);
    if (l == "ssh") return Protocol::Ssh;
    if (l == "telnet") return Protocol::Telnet;
    if (l == "serial") return Protocol::Serial;
    return std::nullopt;
}

bool all_ascii_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A Windows serial port name such as COM3 is never split.
bool is_com_port(std::string_view target) {
    const std::string l = lower(target);
    return l.size() > 3 && l.compare(0, 3, "com") == 0 && all_ascii_digits(std::string_view(l).substr(3));
}

void apply_target(PlinkOptions& o, const std::string& target) {
    if (is_com_port(target)) {
        o.host = target;
        return;
    }
    const auto at = target.find('@');
    if (at != std::string::npos && target.find('@', at + 1) == std::string::npos && at > 0 &&
        at + 1 < target.size()) {
        if (!o.user_given) {
            o.user = target.substr(0, at);
            o.user_from_target = true;
        }
        o.host = target.substr(at + 1);
    } else {
        o.host = target;
    }
}

void split_port_of_host(PlinkOptions& o) {
    std::string host = o.host;
    std::optional<std::string> port_text;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find("]:");
        if (close != std::string::npos && close + 2 < host.size()) {
            port_text = host.substr(close + 2);
            host = host.substr(1, close - 1);
        }
    } else {
        const auto colon = host.find(':');
        if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos &&
            all_ascii_digits(std::string_view(host).substr(colon + 1))) {
            port_text = host.substr(colon + 1);
            host = host.substr(0, colon);
        }
    }
    if (!port_text) return;
    o.host = host;
    if (o.port_given) return;
    // Digits only here; an empty, zero or too large port is ignored.
    if (auto n = plink_number(*port_text, 65535); n && *n >= 1 && port_text->front() != '+') {
        o.port = static_cast<std::uint16_t>(*n);
        o.port_given = true;
        o.port_from_target = true;
    }
}

std::optional<std::string> process_env(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace

PlinkOptions::~PlinkOptions() {
    exec::wipe_text(password);
    exec::wipe_text(sudo_password);
}

PlinkInputs process_plink_inputs() {
    PlinkInputs in;
    in.env = process_env;
    in.read_line = read_stdin_secret_line;
    in.resolve_credential = [](std::string_view name) { return ssh::resolve_credential(name); };
    return in;
}

Result<std::string> take_option_value(const Args& args, std::size_t& index, std::string_view option) {
    if (index + 1 < args.size()) {
        const std::string& next = args[index + 1];
        if (next.empty() || next.front() != '-') {
            ++index;
            return next;
        }
    }
    return fail(kNeedsValue, option);
}

Result<PlinkSerial> parse_plink_sercfg(std::string_view value) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const auto cut = value.find(',', from);
        parts.push_back(value.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from));
        if (cut == std::string_view::npos) break;
        from = cut + 1;
    }
    if (parts.size() != 4 && parts.size() != 5) return fail(kSercfgShape, value);
    PlinkSerial s;
    const auto speed = plink_number(parts[0], std::numeric_limits<std::uint32_t>::max());
    if (!speed) return fail(kSercfgSpeed, parts[0]);
    if (*speed < 1 || *speed > 12000000) return fail(kSercfgSpeedRange, parts[0]);
    s.baud = static_cast<std::uint32_t>(*speed);

    if (parts[1].size() != 1 || parts[1][0] < '5' || parts[1][0] > '8') return fail(kSercfgData, parts[1]);
    s.data_bits = static_cast<std::uint8_t>(parts[1][0] - '0');

    const std::string parity = lower(parts[2]);
    if (parity == "n" || parity == "none") {
        s.parity = "none";
    } else if (parity == "e" || parity == "even") {
        s.parity = "even";
    } else if (parity == "o" || parity == "odd") {
        s.parity = "odd";
    } else if (parity == "m" || parity == "s" || parity == "mark" || parity == "space") {
        return make_error(std::string(kSercfgMarkSpace));
    } else {
        return fail(kSercfgParity, parity);
    }

    if (parts[3] == "1" || parts[3] == "2") {
        s.stop_bits = std::string(parts[3]);
    } else if (parts[3] == "1.5") {
        return make_error(std::string(kSercfgStopHalf));
    } else {
        return fail(kSercfgStop, parts[3]);
    }

    if (parts.size() == 5) {
        const std::string flow = lower(parts[4]);
        if (flow == "n" || flow == "none") {
            s.flow = "none";
        } else if (flow == "x" || flow == "xon" || flow == "xonxoff") {
            s.flow = "xonxoff";
        } else if (flow == "r" || flow == "rts" || flow == "rtscts") {
            s.flow = "rtscts";
        } else if (flow == "d" || flow == "dsr" || flow == "dtr") {
            return make_error(std::string(kSercfgDsr));
        } else {
            return fail(kSercfgFlow, flow);
        }
    }
    return s;
}

std::string plink_usage_text() {
    std::string out;
    for (std::string_view line : kUsage) {
        out += line;
        out += '\n';
    }
    return out;
}

Result<PlinkOptions> parse_plink_args(const Args& args, const PlinkInputs& in) {
    PlinkOptions o;
    const auto env = [&](std::string_view name) { return in.env ? in.env(name) : std::nullopt; };
    o.agent_mode = env("QUIVENLY_AGENT") == std::optional<std::string>("1");
    std::vector<std::string> words;

    std::size_t i = (!args.empty() && args.front() == "plink") ? 1 : 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // As in PuTTY's plink, options end where the command begins: every
        // word after its first belongs to it (ls -l, kill -9, sh -c ...).
        if (a.empty() || a.front() != '-' || words.size() >= 2) {
            words.push_back(a);
            continue;
        }
        // Options that take a value read it through this.
        auto value = [&]() { return take_option_value(args, i, a); };
        auto number = [&](std::string_view pattern, std::uint64_t max) -> Result<std::uint64_t> {
            auto v = value();
            if (!v) return v.take_error();
            auto n = plink_number(*v, max);
            if (!n) return fail(pattern, *v);
            return *n;
        };
        constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();

        if (a == "--") {
            for (++i; i < args.size(); ++i) words.push_back(args[i]);
            break;
        }
        if (a == "--help" || a == "-h") return make_error(std::string(kPlinkHelp));
        if (a == "-l" || a == "--user") {
            auto v = value();
            if (!v) return v.take_error();
            o.user = *v;
            o.user_given = true;
        } else if (a == "-P") {
            auto v = value();
            if (!v) return v.take_error();
            auto n = plink_number(*v, 65535);
            if (!n || *n == 0) return fail(kNotAPort, *v);
            o.port = static_cast<std::uint16_t>(*n);
            o.port_given = true;
        } else if (a == "-pw" || a == "--password") {
            auto v = value();
            if (!v) return v.take_error();
            o.password = *v;
        } else if (a == "--password-stdin") {
            std::string line = in.read_line ? in.read_line().value_or("") : std::string();
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            o.password = std::move(line);
        } else if (a == "-pwfile") {
            auto v = value();
            if (!v) return v.take_error();
            o.password_file = *v;
        } else if (a == "-i") {
            auto v = value();
            if (!v) return v.take_error();
            o.key_path = *v;
        } else if (a == "-m") {
            auto v = value();
            if (!v) return v.take_error();
            o.command_file = *v;
        } else if (a == "-load") {
            auto v = value();
            if (!v) return v.take_error();
            o.load_session = *v;
        } else if (a == "-batch") {
            o.batch = true;
        } else if (a == "-ssh" || a == "-telnet" || a == "-serial") {
            o.protocol = *protocol_word(std::string_view(a).substr(1));
            o.protocol_given = true;
        } else if (a == "-raw" || a == "-rlogin") {
            return fail(kOtherProtocol, a);
        } else if (a == "-sercfg") {
            auto v = value();
            if (!v) return v.take_error();
            auto s = parse_plink_sercfg(*v);
            if (!s) return s.take_error();
            o.serial = *s;
            o.serial_given = true;
        } else if (a == "-t") {
            o.pty = "force";
        } else if (a == "-T") {
            o.pty = "none";
        } else if (a == "--pty") {
            auto v = value();
            if (!v) return v.take_error();
            const std::string l = lower(*v);
            if (l == "auto") {
                o.pty = "auto";
            } else if (l == "force" || l == "yes" || l == "on") {
                o.pty = "force";
            } else if (l == "none" || l == "off") {
                o.pty = "none";
            } else {
                return fail(kPtyValue, *v);
            }
        } else if (a == "-A") {
            o.agent_forward = true;
        } else if (a == "-a") {
            o.agent_forward = false;
        } else if (a == "-noagent") {
            o.no_agent = true;
        } else if (a == "-hostkey" || a == "--hostkey") {
            auto v = value();
            if (!v) return v.take_error();
            o.host_keys.push_back(*v);
        } else if (a == "--hostkey-policy") {
            auto v = value();
            if (!v) return v.take_error();
            o.hostkey_policy = *v;
        } else if (a == "--accept-new" || a == "--trust-host-key") {
            o.accept_new = true;
        } else if (a == "--known-hosts") {
            auto v = value();
            if (!v) return v.take_error();
            o.known_hosts = *v;
        } else if (a == "--credential") {
            auto v = value();
            if (!v) return v.take_error();
            o.credential = *v;
        } else if (a == "--log" || a == "-sessionlog") {
            auto v = value();
            if (!v) return v.take_error();
            o.log_path = *v;
        } else if (a == "--no-log") {
            o.no_log = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--output") {
            auto v = value();
            if (!v) return v.take_error();
            if (*v != "json") return fail(kOutputValue, *v);
            o.json = true;
        } else if (a == "--vendor") {
            auto v = value();
            if (!v) return v.take_error();
            o.vendor = *v;
        } else if (a == "--timeout") {
            auto n = number(kTimeoutValue, kU64);
            if (!n) return n.take_error();
            o.timeout_s = *n;
        } else if (a == "--line-delay") {
            auto n = number(kLineDelayValue, kU64);
            if (!n) return n.take_error();
            o.line_delay_ms = *n;
        } else if (a == "--char-delay") {
            auto n = number(kCharDelayValue, kU64);
            if (!n) return n.take_error();
            o.char_delay_ms = *n;
        } else if (a == "--wait-for-echo") {
            o.wait_for_echo = true;
        } else if (a == "--elevate") {
            auto v = value();
            if (!v) return v.take_error();
            if (!exec::parse_elevate_mode(*v)) return fail(kElevateValue, *v);
            o.elevate = *v;
        } else if (a == "--sudo-timeout") {
            auto n = number(kSudoTimeoutValue, kU64);
            if (!n) return n.take_error();
            o.sudo_timeout_s = *n;
        } else if (a == "--sudo-password-env") {
            auto v = value();
            if (!v) return v.take_error();
            auto secret = env(*v);
            if (!secret || secret->empty()) return fail(kSudoEnvNotSet, *v);
            o.sudo_password = std::move(*secret);
        } else if (a == "--sudo-credential") {
            auto v = value();
            if (!v) return v.take_error();
            auto secret = in.resolve_credential ? in.resolve_credential(*v) : Result<std::string>(make_error(""));
            if (!secret) return fail(kCredentialNotSet, *v);
            o.sudo_password = std::move(*secret);
        } else if (a == "--sudo-password-stdin") {
            std::string line = in.read_line ? in.read_line().value_or("") : std::string();
            std::string kept;
            for (char c : line) {
                if (c == '\n') break;
                if (c != '\r') kept.push_back(c);
            }
            exec::wipe_text(line);
            o.sudo_password = std::move(kept);
        } else if (a == "--agent") {
            o.agent_mode = true;
        } else if (a == "--approval-mode") {
            auto v = value();
            if (!v) return v.take_error();
            if (*v == "fail") {
                o.approval_fail = true;
            } else if (*v == "ask") {
                o.approval_fail = false;
            } else {
                return fail(kApprovalValue, *v);
            }
        } else if (a == "--exit-code") {
            auto v = value();
            if (!v) return v.take_error();
            if (*v == "remote") {
                o.exit_code_remote = true;
            } else if (*v == "report") {
                o.exit_code_remote = false;
            } else {
                return fail(kExitCodeValue, *v);
            }
        } else if (a == "--wake") {
            // What the serial hint offers when a quiet console shows nothing.
            o.wake = true;
        } else if (a == "-v") {
            o.verbose = true;
        } else if (a == "-no-antispoof") {
            o.no_antispoof = true;
        } else if (a == "-no-sanitise-stdout" || a == "-no-sanitize-stdout") {
            o.no_sanitise_stdout = true;
        } else if (one_of(kSilentlyAccepted, a)) {
            // Accepted so scripts run; nothing to change.
        } else if (one_of(kNoticeAccepted, a)) {
            o.notices.push_back(fmt::format(fmt::runtime(kAcceptedNotice), a));
        } else if (one_of(kTunnelOptions, a)) {
            return fail(kTunnelRefused, a);
        } else if (a == "-sshlog" || a == "-sshrawlog") {
            return make_error(std::string(kPacketLogRefused));
        } else {
            return fail(kUnsupported, a);
        }
    }

    if (words.empty() && !o.load_session) return make_error(std::string(kNoTarget));
    if (!words.empty()) {
        o.target = words.front();
        apply_target(o, words.front());
        o.command_words.assign(words.begin() + 1, words.end());
    }
    if (!o.protocol_given) {
        if (auto p = env("PLINK_PROTOCOL"); p) {
            if (auto chosen = protocol_word(*p)) o.protocol = *chosen;
        }
    }
    if (o.protocol != Protocol::Serial) split_port_of_host(o);
    return o;
}

void take_target_as_command(PlinkOptions& o) {
    if (o.target.empty()) return;
    o.command_words.insert(o.command_words.begin(), o.target);
    o.target.clear();
    o.host.clear();
    if (o.user_from_target) {
        o.user.clear();
        o.user_from_target = false;
    }
    if (o.port_from_target) {
        o.port = 0;
        o.port_given = false;
        o.port_from_target = false;
    }
}

namespace {

std::mutex g_kept_mutex;
std::unique_ptr<PlinkOptions> g_kept;

}  // namespace

std::unique_ptr<PlinkOptions> take_parsed_plink_options() {
    std::lock_guard lock(g_kept_mutex);
    return std::move(g_kept);
}

Result<PlinkOptions> parse_and_keep_plink_args(const Args& args) {
    auto parsed = parse_plink_args(args);
    if (parsed) {
        std::lock_guard lock(g_kept_mutex);
        g_kept = std::make_unique<PlinkOptions>(*parsed);
    }
    return parsed;
}

}  // namespace qv::cli
