// The plink-compatible command line: every option PuTTY's plink takes, what
// each sets, which ones are accepted without effect, which are refused (and
// with which words), the serial settings of -sercfg and the target
// [user@]host[:port] with its remote command. Parsed once, before anything
// is opened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cli/args.hpp"
#include "records/connect_request.hpp"

namespace qv::cli {

// The line settings -sercfg gives; used only when `serial_given`.
struct PlinkSerial {
    std::string parity = "none";
    std::string stop_bits = "1";
    std::string flow = "none";
    std::uint32_t baud = 9600;
    std::uint8_t data_bits = 8;
    bool operator==(const PlinkSerial&) const = default;
};

struct PlinkOptions {
    std::optional<std::uint64_t> line_delay_ms;
    std::optional<std::uint64_t> timeout_s;  // the run uses 8 when absent
    std::string host;
    std::string target;  // the first positional word, as typed
    std::string user;
    std::string password;
    std::string key_path;
    PlinkSerial serial;
    std::vector<std::string> command_words;
    std::vector<std::string> host_keys;
    std::string pty = "auto";  // "auto", "force" or "none"
    std::vector<std::string> notices;
    std::string sudo_password;
    std::string elevate = "auto";
    std::optional<std::string> command_file;
    std::optional<std::string> password_file;
    std::optional<std::string> load_session;
    std::optional<std::string> vendor;
    std::optional<std::string> hostkey_policy;
    std::optional<std::string> credential;
    std::optional<std::string> log_path;
    std::optional<std::string> known_hosts;
    std::uint64_t char_delay_ms = 0;
    std::uint64_t sudo_timeout_s = 10;
    bool port_given = false;
    std::uint16_t port = 0;
    bool user_given = false;
    bool user_from_target = false;  // `user` came from the target's user@
    bool port_from_target = false;  // `port` came from the target's :port
    bool serial_given = false;
    bool batch = false;
    bool verbose = false;
    bool no_agent = false;
    bool agent_forward = false;
    bool no_antispoof = false;
    bool wait_for_echo = false;
    bool wake = false;  // --wake: a serial console is woken with line ends
    bool json = false;
    bool accept_new = false;
    bool no_log = false;
    bool no_sanitise_stdout = false;
    bool agent_mode = false;
    bool approval_fail = false;
    bool exit_code_remote = true;
    bool protocol_given = false;
    Protocol protocol = Protocol::Ssh;

    PlinkOptions() = default;
    PlinkOptions(const PlinkOptions&) = default;
    PlinkOptions(PlinkOptions&&) = default;
    PlinkOptions& operator=(const PlinkOptions&) = default;
    PlinkOptions& operator=(PlinkOptions&&) = default;
    ~PlinkOptions();  // wipes the passwords
};

// What the parse may read besides the arguments; tests replace each part.
struct PlinkInputs {
    // The environment (PLINK_PROTOCOL, QUIVENLY_AGENT, --sudo-password-env).
    std::function<std::optional<std::string>(std::string_view)> env;
    // One line of standard input, for --password-stdin and --sudo-password-stdin.
    std::function<std::optional<std::string>()> read_line;
    // The secret of --sudo-credential.
    std::function<Result<std::string>(std::string_view)> resolve_credential;
};

// The inputs of a real run: the process environment, standard input and the
// credential stores.
PlinkInputs process_plink_inputs();

// The text of the error that asks for the usage text.
inline constexpr std::string_view kPlinkHelp = "help";

// The arguments after the program name ("plink" first is skipped). The error
// is kPlinkHelp, or the finished message for standard error.
Result<PlinkOptions> parse_plink_args(const Args& args, const PlinkInputs& inputs = process_plink_inputs());

// The value of the option at `index`: the next argument when there is one and
// it is empty or does not begin with "-"; `index` then points at it.
Result<std::string> take_option_value(const Args& args, std::size_t& index, std::string_view option);

// The line settings of -sercfg "speed,data,parity,stop[,flow]".
Result<PlinkSerial> parse_plink_sercfg(std::string_view value);

// A -load session that has its own host: the word read as the target was the
// first word of the command, as PuTTY's plink reads it.
void take_target_as_command(PlinkOptions& options);

// The usage lines, each ended by a line feed.
std::string plink_usage_text();

// The parse of this process's plink command line, kept from the early check
// so standard input is read once, handed over once; none before it ran (or
// when it failed).
std::unique_ptr<PlinkOptions> take_parsed_plink_options();
// Parses `args` and keeps the result for parsed_plink_options().
Result<PlinkOptions> parse_and_keep_plink_args(const Args& args);

}  // namespace qv::cli
