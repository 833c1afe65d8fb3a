#include "cli/fleet_run.hpp"
#include "base/wipe.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/text_decode.hpp"
#include "cli/fleet_inventory.hpp"
#include "cli/fleet_worker.hpp"
#include "cli/output.hpp"
#include "cli/tuning_options.hpp"
#include "exec/fleet.hpp"

namespace qv::cli {
namespace {

constexpr std::string_view kFleetUsage =
    "Usage: quivenly fleet --inventory FILE [--cmd CMD] [--concurrency N] [--output json]";

exec::FleetDeviceResult summary_row(const FleetDeviceRun& r) { return {r.host, r.ok, r.status, r.error}; }

Result<std::vector<std::string>> fleet_commands(const Args& args) {
    std::vector<std::string> commands = option_values(args, "--cmd");
    if (auto file = option_value(args, "--file")) {
        auto text = read_text_file(*file);
        if (!text) return text.error();
        for (auto line : text_lines(*text))
            if (line.front() != '#') commands.emplace_back(line);
    }
    return commands;
}

}  // namespace

std::size_t fleet_concurrency(const std::optional<std::string>& value, std::size_t devices) {
    std::size_t n = 4;
    if (value) {
        std::string_view v = *value;
        if (!v.empty() && v.front() == '+') v.remove_prefix(1);
        bool digits = !v.empty() && v.size() <= 18;
        std::size_t parsed = 0;
        for (char c : v) {
            if (c < '0' || c > '9') digits = false;
            else parsed = parsed * 10 + static_cast<std::size_t>(c - '0');
        }
        if (digits) n = parsed;
    }
    if (n == 0) n = 1;
    return std::max<std::size_t>(1, std::min(n, devices));
}

int run_fleet(const Args& args) {
    const auto inventory_path = option_value(args, "--inventory");
    if (!inventory_path || inventory_path->empty()) {
        write_err(std::string(kFleetUsage) + "\n");
        return 2;
    }
    auto text = read_text_file(*inventory_path);
    if (!text) {
        write_err(text.error().message + "\n");
        return 1;
    }
    auto items = parse_fleet_inventory(*text);
    if (!items) {
        write_err(items.error().message + "\n");
        return 1;
    }
    auto commands = fleet_commands(args);
    if (!commands) {
        write_err(commands.error().message + "\n");
        return 1;
    }
    if (commands->empty()) {
        write_err("Pass --cmd or --file.\n");
        return 2;
    }
    if (has_flag(args, "--dry-run")) {
        std::string plan = "dry-run: send nothing\nThis plan does not connect and does not read credential values.\n";
        for (const auto& item : *items) {
            plan += "host: " + item.host + "\n";
            for (const auto& c : *commands) plan += "  command: " + c + "\n";
        }
        write_out(plan);
        return 0;
    }

    FleetShared shared;
    shared.default_user = option_value(args, "--user").value_or("");
    shared.timeout = option_value(args, "--timeout").value_or("30");
    if (shared.timeout.empty()) shared.timeout = "30";
    shared.line_delay = option_value(args, "--pace");
    shared.prompt = option_value(args, "--prompt");
    shared.terminator = option_value(args, "--terminator");
    shared.fleet_args = args;
    if (has_flag(args, "--sudo-password-stdin")) shared.sudo_password = read_stdin_line();

    std::vector<FleetDevice> devices;
    for (const auto& item : *items) {
        FleetDevice d;
        d.host = item.host;
        d.port = item.port;
        d.protocol = item.protocol.empty() ? "ssh" : item.protocol;
        d.vendor = item.profile;
        d.user = item.user.empty() ? item.username : item.user;
        d.credential = item.credential;
        d.enable_env = item.enable_env;
        d.commands = *commands;
        devices.push_back(std::move(d));
    }

    const std::string form_text = option_value(args, "--output").value_or("text");
    const exec::FleetOutputForm form =
        form_text == "json" ? exec::FleetOutputForm::Json : form_text == "csv" ? exec::FleetOutputForm::Csv : exec::FleetOutputForm::Text;
    const std::size_t workers = fleet_concurrency(option_value(args, "--concurrency"), devices.size());

    std::vector<FleetDeviceRun> results(devices.size());
    {
        std::optional<exec::FleetResultPrinter> printer;
        if (form == exec::FleetOutputForm::Text) printer.emplace(stdout, exec::FleetOutputForm::Text);
        std::atomic<std::size_t> next{0};
        std::mutex print_mu;
        std::vector<std::jthread> pool;
        pool.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w) {
            pool.emplace_back([&] {
                for (;;) {
                    const std::size_t i = next.fetch_add(1);
                    if (i >= devices.size()) return;
                    results[i] = run_fleet_device(devices[i], shared);
                    if (printer) {
                        std::lock_guard lock(print_mu);
                        printer->push(summary_row(results[i]));
                    }
                }
            });
        }
        pool.clear();
        if (printer) printer->finish();
    }
    wipe_memory(shared.sudo_password.data(), shared.sudo_password.size());

    std::vector<exec::FleetDeviceResult> rows;
    for (const auto& r : results) rows.push_back(summary_row(r));
    const std::string summary = exec::fleet_summary_line(rows);
    const int code = exec::fleet_exit_code(rows);

    if (form == exec::FleetOutputForm::Json) {
        json::Value report = json::Value::object();
        report["exit"] = code;
        report["results"] = fleet_rows_json(results);
        report["summary"] = summary;
        write_out(json::dump(report) + "\n");
    } else if (form == exec::FleetOutputForm::Csv) {
        std::string out = std::string(exec::kFleetCsvHeader) + "\n";
        for (const auto& r : rows)
            out += fmt::format("{},{},{},{}\n", exec::csv_quote_field(r.host), r.ok ? "true" : "false", r.status,
                               exec::csv_quote_field(r.error));
        write_out(out);
        write_err(summary + "\n");
    } else {
        write_out(summary + "\n");
        std::string failed;
        for (const auto& r : rows) {
            if (exec::classify_fleet_result(r) == exec::FleetOutcome::Ok) continue;
            if (!failed.empty()) failed += "\n";
            failed += fmt::format("{} {}: {}", r.host, r.status, r.error);
        }
        if (!failed.empty()) write_err(failed + "\n");
    }
    return code;
}

}  // namespace qv::cli
