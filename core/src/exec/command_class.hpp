// Does a command line only read, change the device, or is it unknown? The
// classifier an agent's typed lines go through before they reach a device,
// with the normaliser, the typed-line splitter, the refusal text and the
// command-authorisation failure finder that go with it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::exec {

enum class CommandClass { ReadOnly = 0, ChangesDevice = 1, Unknown = 2 };

// "is read-only", "changes the device", or the unknown-command text.
std::string_view command_class_reason(CommandClass c);

// The line as a device's line editor would leave it (backspace, DEL and
// Ctrl-U applied, other control characters dropped), white space folded to
// single spaces, lower case.
std::string normalize_command_line(std::string_view text);

// The family name whose rules judge a vendor's lines ("ios", "junos", …,
// "generic" for an unknown, empty or "auto" vendor).
std::string_view command_family(std::string_view vendor);

// The command equals a word of the list or begins with it and a space.
bool matches_command_word(std::string_view normalized, std::span<const std::string_view> words);

// The parts of one normalised line that are judged one by one, each
// trimmed: split at ';' for the splitting families, at the shell's command
// separators outside quotes for Linux and unknown vendors, at " ; " for
// NX-OS, else the whole line.
std::vector<std::string> command_parts(std::string_view vendor, std::string_view normalized);

// The verdict on a command an agent wants to type. Text holding several
// lines is judged line by line and the worst verdict wins.
CommandClass classify_command_write(std::string_view vendor, std::string_view command);

struct ClassifiedLine {
    std::string text;        // the raw line with the CR or LF that ended it
    std::string normalized;  // its normalised form
    CommandClass cls = CommandClass::ReadOnly;
};

// Every completed line of typed text in input order; text after the last
// line end (a line still being typed) is left out.
std::vector<ClassifiedLine> classify_typed_lines(std::string_view vendor, std::string_view text);

// The refusal an agent receives; `closing` says why no approval came.
std::string agent_write_refused_message(std::string_view host, std::string_view session_id,
                                        std::string_view vendor, std::string_view command, CommandClass cls,
                                        std::string_view closing);

// The first line of device output that reports a refused command
// authorisation, trimmed and as the device wrote it.
std::optional<std::string> find_authorization_failure(std::string_view output);

}  // namespace qv::exec
