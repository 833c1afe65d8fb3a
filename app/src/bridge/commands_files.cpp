// File transfer over a session's SFTP, key generation, inventory sync and
// the structured diff of two command outputs.
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "bridge/built_commands.hpp"
#include "base/text.hpp"
#include "exec/backup.hpp"
#include "platform/atomic_file.hpp"
#include "platform/keychain.hpp"
#include "records/inventory_records.hpp"
#include "runtime/session/session_runtime.hpp"
#include "runtime/session/session_sftp.hpp"
#include "sources/dcim.hpp"
#include "sources/https.hpp"
#include "sources/inventory.hpp"
#include "ssh/ssh_keygen.hpp"
#include "store/store.hpp"
#include "store/vault.hpp"

namespace qv::app {

Status save_sessions_and_notify(runtime::SessionRuntime& rt, const SessionTree& tree);

namespace {

namespace fs = std::filesystem;

constexpr long kInventoryTimeoutS = 30;

}  // namespace

Result<std::string> sftp_copy_command(const CommandContext& ctx, const CommandArgs& a) {
    auto& rt = *ctx.state.runtime;
    const std::string id = a.text("id");
    const std::string local = a.text("local");
    const std::string remote = a.text("remote");
    if (a.flag("upload")) {
        errno = 0;
        auto bytes = platform::read_file_bytes(local);
        if (!bytes) return make_error(fmt::format("Could not read {}: {}", local, std::strerror(errno ? errno : EIO)));
        auto sent = runtime::sftp_bytes_on_session(rt, id, remote, std::move(*bytes));
        if (!sent) return sent.error();
        return json_text_value(fmt::format("Copied {} to {}", local, remote));
    }
    auto got = runtime::sftp_bytes_on_session(rt, id, remote, std::nullopt);
    if (!got) return got.error();
    std::ofstream out(local, std::ios::binary | std::ios::trunc);
    if (!out) return make_error(fmt::format("Could not write {}: {}", local, std::strerror(errno ? errno : EIO)));
    out.write(got->data(), static_cast<std::streamsize>(got->size()));
    out.close();
    if (!out) return make_error(fmt::format("Could not write {}: {}", local, std::strerror(errno ? errno : EIO)));
    return json_text_value(fmt::format("Copied {} to {}", remote, local));
}

Result<std::string> generate_key_command(const CommandContext&, const CommandArgs& a) {
    auto kind = ssh::parse_key_type(a.opt_text("keyType").value_or("ecdsa"));
    if (!kind) return kind.error();
    auto pair = ssh::generate_key_pair_at(a.text("path"), a.text("passphrase"), *kind);
    if (!pair) return pair.error();
    return json::to_compact(*pair);
}

Result<std::string> inventory_sync_command(const CommandContext& ctx, const CommandArgs& a) {
    auto& rt = *ctx.state.runtime;
    const std::string source = ascii_lower(std::string(trim_unicode(a.text("source"))));
    if (source != "netbox" && source != "nautobot") return make_error("Source must be netbox or nautobot.");
    InventoryFilter filter;
    const std::string filter_text = a.text("filter");
    if (!std::string_view(trim_unicode(filter_text)).empty()) {
        auto parsed = parse_inventory_filter(filter_text);
        if (!parsed) return parsed.error();
        filter = *parsed;
    }
    const std::string env_text(trim_unicode(a.text("tokenEnv")));
    const std::string variable = env_text.empty() ? inventory_token_env(source) : env_text;
    const std::string url(trim_unicode(a.text("url")));
    store::KeychainReader keychain = [](std::string_view name) -> std::optional<std::string> {
        auto r = platform::keychain_read_secret(name);
        return r.ok() ? *r : std::nullopt;
    };
    auto token = resolve_inventory_token(variable, source + ":" + url, keychain);
    if (!token) return token.error();
    std::optional<fs::path> ca_bundle;
    if (const std::string ca(trim_unicode(a.text("caBundle"))); !ca.empty()) ca_bundle = fs::path(ca);
    auto client = HttpsClient::build(kInventoryTimeoutS, ca_bundle);
    if (!client) return make_error(redact_secret(client.error().message, *token));
    auto devices = fetch_inventory_devices(*client, inventory_devices_url(url, filter, source), *token);
    if (!devices) return make_error(redact_secret(devices.error().message, *token));
    auto outcome = dcim_sync(store::load_sessions(rt.config_dir()), source, *devices, filter, a.flag("prune"));
    if (auto failure = inventory_sync_failure(*devices, outcome.plan))
        return make_error(*failure + "\n" + sync_summary_lines(outcome.plan));
    if (!a.flag("dryRun"))
        if (auto st = save_sessions_and_notify(rt, outcome.tree); !st) return st.error();
    InventorySyncResult reply{sync_summary_lines(outcome.plan), std::move(outcome.tree),
                              export_inventory_yaml(*devices)};
    return json::to_compact(reply);
}

Result<std::string> diff_command(const CommandContext&, const CommandArgs& a) {
    auto changes = exec::diff_parsed_outputs(a.text("left"), a.text("right"), a.opt_text("template"));
    if (!changes) return changes.error();
    return json::to_compact(*changes);
}

}  // namespace qv::app
