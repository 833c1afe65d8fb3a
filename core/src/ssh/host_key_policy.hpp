// Whether to trust a server's host key: the profile's policy and pins, the
// program's own store and the OpenSSH files combined into one verdict, and
// the sentences that explain a refusal.
//
// Everything here is pure; host_key_check.hpp runs it for one connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connect_request.hpp"
#include "store/store.hpp"
#include "ssh/ssh_known.hpp"

namespace qv::ssh {

// KnownOnly and AcceptAny arise only for command-line profiles that name no
// policy; Unset is the window's default (ask through the window).
enum class HostKeyPolicy { KnownOnly, AcceptAny, AcceptNew, Prompt, Unset, Refuse };

HostKeyPolicy host_key_policy_of(const ConnectRequest& request);
// True when nobody may be asked: batch mode, or a command-line run that is
// not interactive.
bool host_key_no_prompt(const ConnectRequest& request);

struct HostKeyVerdict {
    enum class Kind { Accept, AskFirstSeen, AskChanged, Refuse };
    Kind kind = Kind::Refuse;
    bool save = false;     // Accept: record the key once sign-in succeeds
    std::string previous;  // AskChanged: describe_previous_host_key
    std::string message;   // Refuse: the whole explanation

    bool operator==(const HostKeyVerdict&) const = default;
};

// "SHA256:" or "MD5:" and the lower-cased body without spaces or colons, so
// pins compare equal whatever their spelling.
std::string normalize_fingerprint(std::string_view text);

// Accept (no save) when a pin names the key by `sha256` or by `md5` (the
// "MD5:" and 32 hex digits form); otherwise Refuse with the mismatch text
// and its JSON line.
HostKeyVerdict check_pinned_host_keys(std::string_view endpoint, std::string_view sha256, std::string_view md5,
                                      const std::vector<std::string>& pins);

HostKeyVerdict decide_host_key(std::string_view endpoint, std::string_view sha256, const store::HostKeyCheck& stored,
                               const OpenSshLookup& openssh, HostKeyPolicy policy);

// The advice line of unknown_host_key_refusal, and the one for a command
// that never asks about a host key, even on a terminal.
inline constexpr std::string_view kUnknownHostKeyAdvice =
    "Run again on a terminal and answer y, or pass --trust-host-key (also --accept-new), or pin it with --hostkey.";
inline constexpr std::string_view kUnknownHostKeyAdviceNoQuestion =
    "Pass --trust-host-key (also --accept-new), or pin it with --hostkey.";

// The refusal of a first-seen key when nobody can be asked, ending in a
// JSON line for scripts.
std::string unknown_host_key_refusal(std::string_view endpoint, std::string_view sha256);
// The refusal of a changed key when nobody can be asked.
std::string changed_host_key_no_prompt_refusal(std::string_view endpoint, std::string_view previous,
                                               std::string_view sha256);
// What was trusted before: the store's key, OpenSSH's key, both, or "".
std::string describe_previous_host_key(std::string_view stored, std::string_view openssh);

// The answers to a person's "no".
std::string changed_host_key_not_replaced(std::string_view endpoint, std::string_view sha256,
                                          std::string_view previous);
std::string first_seen_host_key_not_trusted(std::string_view endpoint, std::string_view key_type,
                                            std::string_view sha256, std::string_view md5_colons);

}  // namespace qv::ssh
