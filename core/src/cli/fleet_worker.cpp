#include "cli/fleet_worker.hpp"
#include "base/wipe.hpp"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "base/text.hpp"
#include "cli/tuning_options.hpp"
#include "exec/exec_request.hpp"
#include "exec/sudo_elev.hpp"
#include "platform/child_process.hpp"
#include "ssh/credentials.hpp"

namespace qv::cli {
namespace {

constexpr std::string_view kStars = "***";

// The password behind an inventory credential name: QUIVENLY_CRED_<name>
// first, then the stores the rest of the program reads.
Result<std::string> resolve_named_credential(const std::string& name) {
    if (auto v = resolve_credential_from_env(name)) return *v;
    auto r = ssh::resolve_credential(name);
    if (r && !r->empty()) return r;
    return make_error("Credential " + name + " is not set.");
}

Result<std::string> own_executable() {
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return make_error("Could not find this program's own path to start exec.");
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// Every password the device or the run printed becomes "***", never a gap:
// the child's own mask of them too.
std::string clean(std::string_view text, std::string_view password, std::string_view enable,
                  std::string_view sudo) {
    std::string t = mask_with_stars(text, password);
    t = mask_with_stars(t, enable);
    t = mask_with_stars(t, sudo);
    return mask_with_stars(t, "<redacted>");
}

const json::Value* command_list(const json::Value& v) {
    if (!v.is_object()) return nullptr;
    if (auto it = v.find("commands"); it != v.end() && it->is_array()) return &*it;
    const json::Value::json_pointer ptr("/report/commands");
    if (v.contains(ptr) && v.at(ptr).is_array()) return &v.at(ptr);
    return nullptr;
}

std::optional<json::Value> parse_json(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto r = json::parse(text);
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::string nonempty_text(const json::Value& v, std::string_view key) {
    if (!v.is_object()) return {};
    auto it = v.find(std::string(key));
    if (it == v.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

bool object_says_failed(const json::Value& v) {
    if (!v.is_object()) return false;
    auto ok = v.find("ok");
    const bool ok_true = ok != v.end() && ok->is_boolean() && ok->get<bool>();
    const bool ok_false = ok != v.end() && ok->is_boolean() && !ok->get<bool>();
    return ok_false || (v.contains("error") && !ok_true);
}

std::optional<json::Value> last_json_line(std::string_view text) {
    std::optional<json::Value> last;
    for (auto line : text_lines(text))
        if (auto v = parse_json(line)) last = std::move(v);
    return last;
}

}  // namespace

std::string mask_with_stars(std::string_view text, std::string_view secret) {
    if (secret.empty()) return std::string(text);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const auto at = text.find(secret, pos);
        if (at == std::string_view::npos) break;
        out.append(text.substr(pos, at - pos));
        out.append(kStars);
        pos = at + secret.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::vector<std::string> fleet_child_args(const FleetDevice& device, const FleetShared& shared) {
    std::vector<std::string> a{"exec", "--host", device.host};
    const bool serial = ascii_lower(device.protocol) == "serial";
    if (!serial) {
        a.insert(a.end(), {"--port", std::to_string(device.port == 0 ? 22 : device.port)});
    } else if (device.port != 0) {
        // A serial entry's number is its line speed.
        a.insert(a.end(), {"--baud", std::to_string(device.port)});
    }
    a.insert(a.end(), {"--protocol", device.protocol, "--output", "json", "--timeout", shared.timeout});
    const std::string& user = device.user.empty() ? shared.default_user : device.user;
    if (!user.empty()) a.insert(a.end(), {"--user", user});
    if (!device.vendor.empty()) a.insert(a.end(), {"--vendor", device.vendor});
    if (shared.line_delay) a.insert(a.end(), {"--line-delay", *shared.line_delay});
    if (shared.prompt) a.insert(a.end(), {"--prompt", *shared.prompt});
    if (shared.terminator) a.insert(a.end(), {"--terminator", *shared.terminator});
    for (std::string_view name : {"--elevate", "--sudo-timeout", "--sudo-password-env", "--sudo-credential"})
        if (auto v = option_value(shared.fleet_args, name)) a.insert(a.end(), {std::string(name), *v});
    // A first-seen SSH host key may be accepted for every device the fleet reaches.
    for (std::string_view name : {"--trust-host-key", "--accept-new"})
        if (has_flag(shared.fleet_args, name)) a.emplace_back(name);
    if (!device.enable_env.empty()) a.insert(a.end(), {"--enable-password-env", device.enable_env});
    for (const auto& c : device.commands) a.insert(a.end(), {"--cmd", c});
    return a;
}

FleetDeviceRun fleet_device_outcome(std::string host, std::string error) {
    FleetDeviceRun r;
    r.host = std::move(host);
    r.status = exec::classify_run_outcome(false, "", error);
    r.error = std::move(error);
    return r;
}

FleetDeviceRun fleet_result_from_child(std::string host, int status, std::string_view raw_out,
                                       std::string_view raw_err, std::string_view password,
                                       std::string_view enable_password, std::string_view sudo_password) {
    const std::string out = clean(json::to_valid_utf8(raw_out), password, enable_password, sudo_password);
    const std::string err = clean(json::to_valid_utf8(raw_err), password, enable_password, sudo_password);
    const std::string_view trimmed = ascii_trim(out);
    const std::string err_left(ascii_trim(ssh::strip_serial_marker_lines(err)));
    const auto parsed = parse_json(trimmed);
    const json::Value* commands = parsed ? command_list(*parsed) : nullptr;

    FleetDeviceRun r;
    r.host = std::move(host);
    if (status != 0) {
        if (!err_left.empty()) {
            r.error = err_left;
        } else if (parsed && parsed->is_object() && !nonempty_text(*parsed, "error").empty()) {
            r.error = nonempty_text(*parsed, "error");
        } else if (parsed && parsed->is_object() && !nonempty_text(*parsed, "message").empty()) {
            r.error = nonempty_text(*parsed, "message");
        } else if (commands) {
            const auto list = commands->get_ref<const json::Array&>();
            const auto matched = exec::gather_matched_errors(list);
            bool timed_out = false;
            for (const auto& c : list)
                if (c.is_object() && c.value("timed_out", false)) timed_out = true;
            if (!matched.empty()) {
                for (std::size_t i = 0; i < matched.size(); ++i) r.error += (i ? "; " : "") + matched[i];
            } else if (timed_out) {
                r.error = "timed out waiting for the prompt";
            } else {
                r.error = std::string(trimmed);
            }
        } else {
            r.error = std::string(trimmed);
        }
    } else {
        r.error = err_left;
    }

    if (commands) {
        bool first = true;
        for (const auto& c : *commands) {
            if (!first) r.text += '\n';
            first = false;
            r.text += nonempty_text(c, "output");
        }
        json::Value copy = *parsed;
        json::Value* list = copy.contains("commands") && copy["commands"].is_array()
                                ? &copy["commands"]
                                : &copy.at(json::Value::json_pointer("/report/commands"));
        for (auto& c : *list)
            if (c.is_object() && c.contains("output") && c["output"].is_string())
                c["output"] = ssh::strip_password_prompt_lines(c["output"].get<std::string>());
        r.output = json::dump(copy);
    } else if (status != 0 && err_left.empty()) {
        const bool error_only = parsed && parsed->is_object() && parsed->contains("error") &&
                                !parsed->contains("commands") && !parsed->contains("report");
        r.output = (!parsed || error_only) ? std::string() : std::string(trimmed);
    } else {
        r.output = std::string(trimmed);
    }

    if (status != 0) {
        r.ok = false;
    } else {
        const auto judged = parsed ? parsed : last_json_line(trimmed);
        r.ok = !(judged && object_says_failed(*judged));
    }
    r.status = exec::classify_run_outcome(r.ok, r.text, r.error);
    return r;
}

FleetDeviceRun run_fleet_device(const FleetDevice& device, const FleetShared& shared) {
    std::string password;
    if (!device.credential.empty()) {
        auto p = resolve_named_credential(device.credential);
        if (!p) return fleet_device_outcome(device.host, p.error().message);
        password = std::move(*p);
    }
    const auto exe = own_executable();
    if (!exe) return fleet_device_outcome(device.host, exe.error().message);

    std::vector<std::string> argv{*exe};
    for (auto& a : fleet_child_args(device, shared)) argv.push_back(std::move(a));

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view item(*e);
        if (item.starts_with("QUIVENLY_PASSWORD=") || item.starts_with("QUIVENLY_SUDO_PASSWORD=")) continue;
        env.emplace_back(item);
    }
    if (!password.empty()) env.push_back("QUIVENLY_PASSWORD=" + password);
    if (!shared.sudo_password.empty()) env.push_back("QUIVENLY_SUDO_PASSWORD=" + shared.sudo_password);
    std::string enable_password;
    if (!device.enable_env.empty())
        if (const char* v = std::getenv(device.enable_env.c_str())) enable_password = v;

    auto run = platform::run_child(*exe, argv, &env);
    for (auto& e : env) wipe_memory(e.data(), e.size());
    FleetDeviceRun result;
    if (!run.started()) {
        result = fleet_device_outcome(
            device.host, mask_with_stars("Could not start exec: " + std::string(std::strerror(run.spawn_error)) + ".",
                                         password));
    } else {
        result = fleet_result_from_child(device.host, run.status, run.out, run.err, password, enable_password,
                                         shared.sudo_password);
    }
    wipe_memory(run.out.data(), run.out.size());
    wipe_memory(run.err.data(), run.err.size());
    wipe_memory(password.data(), password.size());
    return result;
}

json::Value fleet_rows_json(const std::vector<FleetDeviceRun>& results) {
    json::Value rows = json::Value::array();
    for (const auto& r : results) {
        json::Value row = json::Value::object();
        row["error"] = r.error;
        row["host"] = r.host;
        row["ok"] = r.ok;
        if (auto parsed = parse_json(r.output)) row["output"] = std::move(*parsed);
        else row["output"] = r.output;
        row["status"] = r.status;
        row["text"] = r.text;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace qv::cli
