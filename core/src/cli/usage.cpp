// Usage text: synopsis lines (descriptions from column 30), then the
// paragraphs on serial lines, logging, input, SSH, keys, output, fleets,
// credentials and exit statuses.
#include "cli/usage.hpp"

namespace qv::cli {

namespace {

constexpr std::string_view kUsage = R"(Quivenly commands
quivenly                     open the window
quivenly --allow-write       open the window and pre-approve agent writes for this run
quivenly --help              show this text and exit (no display needed)
quivenly examples            print short examples and exit
quivenly update-check        ask whether a newer release is listed. Nothing is installed.
quivenly completions bash|zsh|powershell
  --quiet and QUIVENLY_QUIET=1 hide the connected banner.
  QUIVENLY_JSON=1, QUIVENLY_TIMEOUT, and QUIVENLY_LOG match --json, --timeout, and --log.
quivenly --version           print the version and exit (no display needed)
quivenly connect --host H [--user U] [--password P] [--key FILE] [--passphrase P]
quivenly keygen [--type ecdsa|ed25519] [--path FILE] [--passphrase P]
quivenly connect --host 192.0.2.10 --user lab --credential op://Lab/router1/password
quivenly connect --host H --trust-host-key [--cmd 'show ver'] [--expect '#']
  --cmd runs on an SSH exec channel, so the login banner and the prompt are not included.
quivenly connect --protocol telnet --host 192.0.2.10 --port 23
quivenly connect --protocol serial --host COM5 --port 9600
quivenly connect --protocol serial --serial /dev/ttyUSB0 --baud 9600 --data-bits 8 --parity none --stop-bits 1 --flow none
quivenly ports [--all]       list serial ports (COM and /dev/tty*)
quivenly xmodem|ymodem|zmodem send|recv --serial /dev/ttyUSB0 --file router1.txt
quivenly inventory sync --source netbox|nautobot --url https://netbox.example.net [--token-env VAR] [--filter site=lab,role=router,tag=edge] [--dry-run] [--json] [--prune] [--ca-bundle FILE] [--export ansible]
quivenly connect --session "Lab switch" [--cmd 'show ver'] [--expect '#']
quivenly exec --host H --trust-host-key [--json] [--output json] [--template FILE] [--timeout SEC] [--prompt REGEX] [commands...]
quivenly plink [user@]host [command]  PuTTY plink flags; each line waits for the prompt
quivenly sftp put|get --host 192.0.2.10 --user lab --local FILE --remote /tmp/router1.txt
quivenly exec --session "Lab switch" --file commands.txt
quivenly paste --host H --trust-host-key --file config.txt [--dry-run] [--json] [--verbose]
  Safe paste sends one line at a time, checks its echo and the prompt, and pauses on a device error.
  At a pause a terminal can resume, skip the line, or abort; --dry-run prints the plan and sends nothing.
quivenly break SESSION_ID [--ms 300]
quivenly check HOST[:PORT]
quivenly run --session "Lab switch" --cmd 'show ver' --expect '#'
quivenly scan --host H [--ports 22,80,443]
quivenly ping --host H
quivenly trace --host H [--source IP] [--port 22]
quivenly ostrovane traceroute --target 192.0.2.10 --iface IFACE
  Arguments after ostrovane pass to Ostrovane, which has no --host (use --target) and spells --interface as --iface.
  Without --iface, the interface of the default route is used when a subcommand needs one.
  `ostrovane interfaces` lists the interface names.
quivenly --headless [--port N] [--json] [--verbose] [--allow-write]
  Serve the local API on 127.0.0.1 with no window. No display server is required.
  SSH, Telnet, and serial automation use this API. quivenly mcp is the stdio MCP server and calls it.
  quivenly headless is the same command. Ctrl+C and SIGTERM close sessions and exit.
quivenly mcp                 stdio MCP server for the local API (127.0.0.1 only)
  Read-only commands from an agent run as they are.
  A command that would change the device waits until a person approves it.
  An agent cannot approve its own writes.
  A person pre-approves writes by starting the window or quivenly headless with --allow-write.
  exec and the window are not limited by this; they act for the person who runs them.
quivenly --bench-connect user@host[:port]
quivenly --bench-launch      print ms until the first visible paint, then exit
quivenly --diag-capture      write capture checks and a short start attempt to a file
quivenly fleet --inventory FILE [--cmd CMD] [--file COMMANDS] [--timeout SEC] [--pace MS] [--terminator LINE] [--concurrency N] [--output json|csv|text] [--dry-run]
  --file COMMANDS holds one command per line; --cmd may be repeated.
  Each device waits for its prompt, pages through pagers, and has 30 seconds unless --timeout says otherwise.
  Exit status 0 when every device completed, 1 when one failed, 3 when one timed out or was partial.
  Exit status 2 for bad usage, such as a missing --inventory.
  --dry-run prints the plan and connects nowhere.
  --expect-file checks each device's output against the file's patterns.
  A device that returns to a login prompt runs no later commands.
quivenly change junos --minutes 5   print commit confirmed, confirm, and rollback
quivenly change cisco        print configure replace and reload-in guidance
quivenly backup --host H [--session NAME] [--file FILE] [--dir DIR] [--vendor ios|junos]
quivenly diff LEFT RIGHT

Serial devices: COM3 or \\.\COM12 style names and /dev/ttyUSB0, /dev/ttyACM0 or /dev/ttyS0 style paths
are accepted wherever a serial port is named.

Serial lines default to 9600 baud, 8 data bits, no parity, 1 stop bit and no flow control (9600 8N1).
quivenly ports lists the ports that are present, preferred ones first; --all adds ports that are
registered but not present.

Logging follows the Settings: sessions are logged to the logs folder unless logging is off there.
--no-log turns the session log off for one run, --log FILE writes it to FILE, and --raw keeps the
device's bytes unchanged instead of cleaned text.

Standard input piped into connect is sent to the session. exec reads its commands from --cmd, from
positional words, from --file, or from piped standard input, one command per line. A line "!break"
sends a break and "!sleep 500" pauses 500 ms. --line-delay MS and --char-delay MS pace the input,
and --wait-for-echo waits for each line's echo before the next. paste sends a file with the same
checks. Serial sessions wait 100 ms between lines unless --line-delay says otherwise.
--vendor names the device family: junos, ios, nxos, ios-xr, asa, nokia, srlinux, arista, procurve,
aos-cx, comware, huawei, mikrotik, fortinet, panos, exos, voss, vyos, os10, ciena, axos, linux,
baytech, tl1. exec also takes --log and --known-hosts.
Example: echo 'show version' | quivenly exec --host 192.0.2.10 --user lab --trust-host-key
--baud takes 1 to 12000000. A --host that names a serial port, or --serial, selects serial.
Serial and Telnet logins send the user name and the password only when the device asks for them.

SSH reads the OpenSSH client config (~/.ssh/config), uses the SSH agent and the default keys in ~/.ssh,
and checks host keys against the known hosts. An unknown key asks [Y]es/[O]nce/[N]o on a terminal.
--trust-host-key and --accept-new accept a key the first time it is seen; a changed key is always
refused until the old entry is removed.

keygen writes an ECDSA P-384 key to ~/.ssh/id_ecdsa by default; --type ed25519 writes ~/.ssh/id_ed25519.
--path FILE picks another file name. An existing key is never overwritten. Old devices may need
an RSA key made with ssh-keygen.

Output: --output json is the same as --json. --template FILE turns exec output into rows with a
TextFSM-style template; no template pack comes with Quivenly.

Fleet inventories name credentials, never passwords: a credential NAME is read from QUIVENLY_CRED_<NAME>,
then from the system keychain entry cred:<NAME>, then from credentials.vault when QUIVENLY_VAULT_KEY is set.
quivenly credential set NAME stores one.

quivenly import --from ssh|putty|securecrt|mobaxterm --path FILE [--dry-run]
imports saved sessions from other programs; --dry-run lists them and saves nothing.

backup saves a device's running configuration to backups/HOST/STAMP.cfg, or under --dir.

--baud-autosense tries the common baud rates on a serial console. --wake sends line feeds until a
console answers; --no-wake sends nothing. Console servers: --console-user and --console-password log
in to the server before the device. --audit FILE records each run in an audit file.
--max-attempts N, --local-user NAME and --otp-timeout SEC tune logins through console servers and
one-time-password prompts. --term TYPE sets the terminal type (xterm-256color by default).

--legacy-ssh allows old key exchanges, ciphers and host-key types for old devices; --no-legacy-ssh
refuses them. This build's SSH library has no post-quantum key exchange, so curve25519-sha256 is
tried first; --verbose shows the algorithms chosen.

--enable-password-env VAR reads the enable password from VAR. sudo elevation: --elevate auto|off,
--sudo-password-env VAR, --sudo-password-stdin, --sudo-credential NAME, --sudo-timeout SEC.
Exit statuses 10 to 13 tell the elevation outcome: 10 sudo asked for a password and none was given,
11 the password was rejected, 12 no sudo prompt came in time, 13 sudo is not permitted (or sudo -n
needs a password).

connect --cmd and plink exit with the remote command's own status (0 to 255).

--password-stdin reads the password from the first line of standard input; QUIVENLY_PASSWORD supplies
it from the environment. Passwords are never taken from the command line of child processes.

--trace-io records the raw bytes of the session for troubleshooting; the trace may hold secrets,
so keep it private.

Exit statuses: 0 success, 1 failure, 2 bad usage, 3 timeout or partial output, 77 held by the agent
policy, 124 no device output for too long, 130 after Ctrl+C.)";

}  // namespace

std::string_view usage_text() { return kUsage; }

}  // namespace qv::cli
