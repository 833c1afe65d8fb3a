// quivenly import, quivenly inventory sync and quivenly credential set.
#include "cli/import_commands.hpp"
#include "base/wipe.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "platform/keychain.hpp"
#include "platform/terminal_input.hpp"
#include "sources/dcim.hpp"
#include "sources/import.hpp"
#include "sources/inventory.hpp"
#include "base/json.hpp"
#include "store/store.hpp"
#include "store/vault.hpp"
#include "base/text.hpp"

namespace qv::cli {

namespace fs = std::filesystem;

namespace {

// Every sentence these commands print.
namespace text {
constexpr std::string_view kImportUsage =
    "Usage: quivenly import --from ssh|putty|securecrt|mobaxterm --path FILE [--dry-run]";
constexpr std::string_view kDryRun = "dry-run: sessions were not saved";

constexpr std::string_view kExampleUrl = "https://netbox.example.net";
constexpr std::string_view kInventoryUsage = "Usage: quivenly inventory sync --source netbox|nautobot --url {} [--dry-run]";
constexpr std::string_view kPassSource = "Pass --source netbox or --source nautobot.";
constexpr std::string_view kBadSource = "--source must be netbox or nautobot.";
constexpr std::string_view kPassUrl = "Pass --url {}.";
constexpr std::string_view kFilterNeedsValue = "--filter needs a value.";

constexpr std::string_view kCredentialUsage = "Usage: quivenly credential set NAME\nReads one line from stdin. The value is not printed.";
constexpr std::string_view kCredentialReadFailed = "Could not read the credential from stdin.";
constexpr std::string_view kCredentialEmpty = "The credential was empty. Nothing was stored.";
constexpr std::string_view kCredentialStored = "Stored credential {} in {}.";
constexpr std::string_view kCredentialNowhere = "Set QUIVENLY_VAULT_KEY or an OS keychain. The credential was not stored.";
constexpr std::string_view kCredentialPrompt = "Value for {} (not shown): ";
}  // namespace text

// Seconds one inventory request may take, connect to last byte.
constexpr long kInventoryTimeoutS = 30;

void err_line(std::string_view s) {
    write_err(s);
    write_err("\n");
}

// QUIVENLY_VAULT_KEY when set, valid UTF-8 and not empty.
std::optional<std::string> vault_key() {
    const char* v = std::getenv(std::string(store::kVaultKeyEnv).c_str());
    if (!v || !*v || !json::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

// Zeroes a secret before its memory goes back.
struct Wiped {
    std::string value;
    ~Wiped() {
        if (!value.empty()) wipe_memory(value.data(), value.size());
    }
};

}  // namespace

std::optional<std::string> read_secret_line(int fd) {
    platform::TerminalEchoOff quiet(fd);
    std::string line;
    for (;;) {
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            wipe_memory(line.data(), line.size());
            return std::nullopt;
        }
        if (n == 0 || c == '\n') break;
        line += c;
    }
    // The Enter the person typed was not echoed either.
    if (quiet.on()) write_err("\n");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// --- import ----------------------------------------------------------------

int run_import_command(const Args& args) {
    const std::string source = option_value(args, "--from").value_or("ssh");
    const auto path = option_value(args, "--path");
    if (!path) {
        err_line(text::kImportUsage);
        return 2;
    }
    auto input = read_import_path(source, fs::path(*path));
    if (!input) {
        err_line(input.error().message);
        return 1;
    }
    auto result = import_sessions(source, input->text, input->default_name);
    if (!result) {
        err_line(result.error().message);
        return 2;
    }
    const bool dry_run = has_flag(args, "--dry-run");
    if (!dry_run) {
        auto saved = save_imported_sessions(*result);
        if (!saved) {
            err_line(saved.error().message);
            return 1;
        }
        for (const auto& notice : *saved) err_line(notice);
    }
    write_out(import_summary_text(*result) + "\n");
    if (dry_run) write_out(std::string(text::kDryRun) + "\n");
    return 0;
}

// --- inventory sync --------------------------------------------------------

int run_inventory_sync(const Args& args) {
    auto pos = positional_args(args);
    if (pos.empty() || pos[0] != "sync") {
        err_line(fmt::format(fmt::runtime(text::kInventoryUsage), text::kExampleUrl));
        return 2;
    }
    auto source_opt = option_value(args, "--source");
    if (!source_opt) {
        err_line(text::kPassSource);
        return 2;
    }
    const std::string source = ascii_lower(*source_opt);
    if (source != "netbox" && source != "nautobot") {
        err_line(text::kBadSource);
        return 2;
    }
    auto url_opt = option_value(args, "--url");
    if (!url_opt) {
        err_line(fmt::format(fmt::runtime(text::kPassUrl), text::kExampleUrl));
        return 2;
    }
    const std::string url(ascii_trim(*url_opt));

    std::vector<std::string> filters;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--filter") continue;
        if (i + 1 >= args.size() || (!args[i + 1].empty() && args[i + 1].front() == '-')) {
            err_line(text::kFilterNeedsValue);
            return 2;
        }
        filters.push_back(args[++i]);
    }
    auto filter = parse_inventory_filter(filters);
    if (!filter) {
        err_line(filter.error().message);
        return 2;
    }

    const std::string variable = option_value(args, "--token-env").value_or(inventory_token_env(source));
    const std::string token_key = source + ":" + url;
    store::KeychainReader keychain = [](std::string_view name) -> std::optional<std::string> {
        auto r = platform::keychain_read_secret(name);
        return r.ok() ? *r : std::nullopt;
    };
    auto token = resolve_inventory_token(variable, token_key, keychain);
    if (!token) {
        err_line(token.error().message);
        return 1;
    }

    std::optional<fs::path> ca_bundle;
    if (auto ca = option_value(args, "--ca-bundle")) ca_bundle = fs::path(*ca);
    auto client = HttpsClient::build(kInventoryTimeoutS, ca_bundle);
    if (!client) {
        err_line(redact_secret(client.error().message, *token));
        return 1;
    }
    auto devices = fetch_inventory_devices(*client, inventory_devices_url(url, *filter, source), *token);
    if (!devices) {
        err_line(redact_secret(devices.error().message, *token));
        return 1;
    }

    const fs::path config = store::config_dir();
    store::ensure_settings_file(config, config / "logs");
    auto outcome = dcim_sync(store::load_sessions(config), source, *devices, *filter, has_flag(args, "--prune"));
    // Every listed device skipped: the plan shows each one, then the reason
    // the sync failed; the tree is left as it was.
    const auto failure = inventory_sync_failure(*devices, outcome.plan);
    if (!failure && !has_flag(args, "--dry-run")) {
        auto written = store::write_sessions_file(config, outcome.tree);
        if (!written) {
            err_line(written.error().message);
            return 1;
        }
        for (const auto& notice : *written) err_line(notice);
    }

    std::optional<std::string> ansible;
    if (option_value(args, "--export") == std::optional<std::string>("ansible")) ansible = export_inventory_yaml(*devices);
    if (has_flag(args, "--json")) {
        write_out(inventory_sync_json(outcome.plan, ansible) + "\n");
    } else {
        write_out(sync_summary_lines(outcome.plan) + "\n");
        if (ansible) write_out(*ansible + "\n");
    }
    if (failure) {
        err_line(*failure);
        return 1;
    }
    return 0;
}

// --- credential set --------------------------------------------------------

int run_credential_set(const Args& args) {
    auto pos = positional_args(args);
    if (pos.size() != 2 || pos[0] != "set" || pos[1].empty() || pos[1].front() == '-') {
        err_line(text::kCredentialUsage);
        return 2;
    }
    const std::string& name = pos[1];
    if (isatty(STDIN_FILENO)) write_err(fmt::format(fmt::runtime(text::kCredentialPrompt), name));
    auto line = read_secret_line(STDIN_FILENO);
    if (!line) {
        err_line(text::kCredentialReadFailed);
        return 1;
    }
    Wiped secret{std::move(*line)};
    if (secret.value.empty()) {
        err_line(text::kCredentialEmpty);
        return 2;
    }
    const std::string normal = store::normalize_credential_name(name);
    std::vector<std::string> places;
    // A credential store that cannot be reached is not an error here: the
    // vault may still take the value, and the final line says where it went.
    if (platform::keychain_write_secret("cred:" + normal, secret.value).ok()) places.emplace_back("OS keychain");
    if (auto key = vault_key()) {
        Wiped k{std::move(*key)};
        auto st = store::vault_store_secret(store::config_dir(), normal, secret.value, k.value);
        if (!st) {
            err_line(st.error().message);
            return 1;
        }
        places.emplace_back("local vault");
    }
    if (places.empty()) {
        err_line(text::kCredentialNowhere);
        return 1;
    }
    std::string where = places[0];
    for (std::size_t i = 1; i < places.size(); ++i) where += " and " + places[i];
    write_out(fmt::format(fmt::runtime(text::kCredentialStored), name, where) + "\n");
    return 0;
}

}  // namespace qv::cli
