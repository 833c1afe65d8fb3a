// `quivenly plink`: a parsed plink command line turned into one connection,
// its command or command list run on an SSH exec channel or in the shell,
// the output printed and the process ended with a status scripts test.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "cli/args.hpp"
#include "cli/plink_args.hpp"
#include "records/connect_request.hpp"
#include "records/session_tree.hpp"

namespace qv::cli {

// Appends the lines of `text`: a leading byte-order mark dropped, each line
// trimmed (and its own byte-order mark dropped), empty lines skipped.
void split_command_lines(std::vector<std::string>& list, std::string_view text);

// The file's lines, else the piped lines, then the command words joined by
// single blanks.
std::vector<std::string> collect_plink_commands(const std::optional<std::string>& file_text,
                                                const std::optional<std::string>& stdin_text,
                                                const std::vector<std::string>& command_words);

// The first line of a password file, without a byte-order mark and CR LF.
std::string password_from_file_text(std::string_view text);

// What the profile is built from besides the options.
struct PlinkProfileInputs {
    bool stdin_is_terminal = false;
    // The profile of -load (PuTTY's or a saved session), none without -load.
    std::optional<ConnectRequest> loaded;
    std::optional<std::string> loaded_password;  // carried by a PuTTY export
};

// The options applied over ConnectRequest defaults or the loaded profile;
// the files and credentials are read by the run, not here.
ConnectRequest plink_profile(const PlinkOptions& options, const PlinkProfileInputs& inputs);

// Exec channel or shell: one SSH command, not from a file or a pipe, and
// the remote status asked for.
bool plink_exec_mode(const PlinkOptions& options, std::size_t commands, bool from_file_or_stdin, bool uses_sudo);

// The whole run; the arguments begin with "plink".
asio::awaitable<int> run_plink(Args args);

}  // namespace qv::cli
