// Session import: the saved sessions of other terminal programs (OpenSSH
// client configuration, PuTTY, SecureCRT, MobaXterm) read into connection
// profiles. A password found in a source is carried beside its profile,
// never inside it, until it is moved into the vault or dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connect_request.hpp"
#include "base/result.hpp"
#include "records/session_tree.hpp"

namespace qv {

// The values gathered for one session before it becomes a profile.
struct ImportCandidate {
    std::string name;
    std::string host;
    std::string user;
    std::string serial_line;  // a serial device name
    std::optional<std::string> password;
    std::uint32_t speed = 0;  // serial line speed
    std::uint16_t port = 22;
    Protocol protocol = Protocol::Ssh;
};

// One session read from a source (id: a random UUID v4), plus the password
// the source held, if any.
struct ImportedSession {
    SavedSession session;
    std::optional<std::string> password;
    // The folders of the source it lay in, outermost first; empty: the top.
    std::vector<std::string> folder;
};

struct ImportResult {
    std::vector<ImportedSession> sessions;
    std::vector<std::string> notes;
};

// Reads `text` as the named source ("ssh", "putty", "securecrt",
// "mobaxterm"). An unknown source is the only error; content never fails.
Result<ImportResult> import_sessions(std::string_view source, std::string_view text,
                                     std::optional<std::string_view> default_name = std::nullopt);

// One line per session (and its "password was not imported" line), then the
// notes; "No sessions were found." when there is nothing else.
std::string import_summary_text(const ImportResult& result);

// Turns a PuTTY, SecureCRT or MobaXterm candidate into a session, or drops
// it (no host and no serial device).
std::optional<ImportedSession> finish_import_candidate(ImportCandidate candidate);

// "comN", "/dev/tty…" (8+ chars) or "/dev/serial/…" (12+ chars), any case.
bool looks_like_serial_device(std::string_view text);
// "1"/"telnet" -> Telnet, "serial" -> serial, anything else -> SSH.
Protocol import_protocol_value(std::string_view value);

// "SSH", "Telnet" or "Serial".
std::string_view import_protocol_label(Protocol p);

// The text a path gives an import and its default session name. A file is
// read whole; a folder joins its plain files, each behind a "[name]" line.
// For PuTTY a folder is PuTTY's saved-sessions folder (one file per session,
// as in ~/.putty/sessions): each file gets the section line of PuTTY's
// per-user session key so the reader names the session after the file. For
// SecureCRT it is its Sessions folder, read with its sub-folders, each file
// behind a line naming its relative path. An
// OpenSSH configuration file is read with its Include lines followed.
// One session file as text: UTF-8 (a byte-order mark dropped), or UTF-16
// with a byte-order mark as regedit writes it. The error is the reason only.
Result<std::string> read_import_file(const std::filesystem::path& path);

struct ImportInput {
    std::string text;
    std::optional<std::string> default_name;
};
Result<ImportInput> read_import_path(std::string_view source, const std::filesystem::path& path);

// PuTTY's saved sessions on this machine: QUIVENLY_PUTTY_SESSIONS when set
// (a .reg export file, or a sessions folder), else ~/.putty/sessions.
std::filesystem::path putty_sessions_location();
// The text a PuTTY sessions folder gives the "putty" reader.
std::string putty_folder_text(const std::filesystem::path& folder);

// The vault member an imported session's password goes under: its name in
// ASCII upper case with every character other than a letter, digit or '_'
// turned into '_' (so the name also works as a bare credential reference),
// at most 64 characters, made unique against `taken` with "_2", "_3", ….
std::string unique_vault_name(std::string_view session_name, const std::vector<std::string>& taken);

// Takes every carried password out of `result`. With a vault key each one is
// stored in the vault of `config_dir` under a unique name and its session's
// credentialRef names that entry; the "import again" note of a stored
// password is removed. Without a key the passwords are dropped. A vault error
// stops at once and is returned (passwords stored until then stay stored).
Status place_imported_passwords(ImportResult& result, const std::filesystem::path& config_dir,
                                std::optional<std::string_view> vault_key);

// Moves the carried passwords into the vault of the configuration folder
// (QUIVENLY_VAULT_KEY set) or drops them, then appends the sessions at the
// top level of "sessions.json", or in the folder they came from (found by
// name or made). No session is matched or replaced: importing
// twice gives two copies. A vault error ends the save before the tree is
// written. Returns the store's notices.
Result<std::vector<std::string>> save_imported_sessions(ImportResult& result);

// A random version-4 UUID in canonical lower-case form.
std::string new_uuid_v4();

}  // namespace qv
