// Fleet inventory items, result classification and the report forms.
#include "exec/fleet.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::exec {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

}  // namespace

Status set_inventory_item_field(InventoryItem& item, std::string_view key, std::string_view value) {
    if (key == "port") {
        auto p = parse_port(value);
        if (!p) return make_error(fmt::format("Bad port \"{}\".", value));
        item.port = *p;
        return {};
    }
    std::string InventoryItem::*field = nullptr;
    if (key == "host") field = &InventoryItem::host;
    else if (key == "user") field = &InventoryItem::user;
    else if (key == "profile") field = &InventoryItem::profile;
    else if (key == "protocol") field = &InventoryItem::protocol;
    else if (key == "username") field = &InventoryItem::username;
    else if (key == "credential") field = &InventoryItem::credential;
    else if (key == "enable_env") field = &InventoryItem::enable_env;
    if (!field) return make_error(fmt::format("Unknown inventory field \"{}\".", key));
    item.*field = std::string(value);
    return {};
}

Result<InventoryItem> validate_inventory_item(InventoryItem item) {
    if (ascii_trim(item.host).empty()) return make_error("An inventory item needs a host.");
    return item;
}

FleetOutcome classify_fleet_result(const FleetDeviceResult& r) {
    if (r.status == "complete" && r.ok) return FleetOutcome::Ok;
    if (r.status == "timeout" || r.status == "partial") return FleetOutcome::Incomplete;
    return FleetOutcome::Failed;
}

std::string fleet_summary_line(const std::vector<FleetDeviceResult>& results) {
    std::size_t ok = 0, incomplete = 0;
    for (const auto& r : results) {
        auto o = classify_fleet_result(r);
        if (o == FleetOutcome::Ok) ++ok;
        else if (o == FleetOutcome::Incomplete) ++incomplete;
    }
    std::size_t failed = results.size() >= ok + incomplete ? results.size() - ok - incomplete : 0;
    if (incomplete == 0) return fmt::format("{} ok, {} failed", ok, failed);
    if (failed > 0) return fmt::format("{} ok, {} failed, {} incomplete", ok, failed, incomplete);
    return fmt::format("{} ok, {} incomplete", ok, incomplete);
}

int fleet_exit_code(const std::vector<FleetDeviceResult>& results) {
    bool incomplete = false;
    for (const auto& r : results) {
        auto o = classify_fleet_result(r);
        if (o == FleetOutcome::Failed) return 1;
        if (o == FleetOutcome::Incomplete) incomplete = true;
    }
    return incomplete ? 3 : 0;
}

std::string csv_quote_field(std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string fleet_result_line(const FleetDeviceResult& r, FleetOutputForm form) {
    switch (form) {
        case FleetOutputForm::Json: {
            json::Writer w(false);
            w.begin_object();
            w.key("error");
            w.string(r.error);
            w.key("host");
            w.string(r.host);
            w.key("ok");
            w.boolean(r.ok);
            w.key("status");
            w.string(r.status);
            w.end_object();
            return w.take();
        }
        case FleetOutputForm::Csv:
            return fmt::format("{},{},{},{}", csv_quote_field(r.host), r.ok ? "true" : "false",
                               csv_quote_field(r.status), csv_quote_field(r.error));
        case FleetOutputForm::Text: break;
    }
    if (classify_fleet_result(r) == FleetOutcome::Ok) return fmt::format("{} ok", r.host);
    return fmt::format("{} {} {}", r.host, r.status, r.error);
}

std::string fleet_report_text(const std::vector<FleetDeviceResult>& results) {
    std::string out;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i) out += '\n';
        out += fleet_result_line(results[i], FleetOutputForm::Text);
    }
    return out;
}

FleetResultPrinter::FleetResultPrinter(std::FILE* out, FleetOutputForm form) : out_(out), form_(form) {
    if (form_ == FleetOutputForm::Csv) {
        std::fprintf(out_, "%s\n", kFleetCsvHeader.data());
        std::fflush(out_);
    }
    thread_ = std::thread([this] { run(); });
}

FleetResultPrinter::~FleetResultPrinter() { finish(); }

void FleetResultPrinter::push(FleetDeviceResult r) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(r));
    }
    cv_.notify_one();
}

std::size_t FleetResultPrinter::finish() {
    {
        std::lock_guard lock(mu_);
        closing_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
    return complete_;
}

void FleetResultPrinter::run() {
    for (;;) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        FleetDeviceResult r = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        if (r.status == "complete") ++complete_;
        std::string line = fleet_result_line(r, form_);
        std::fwrite(line.data(), 1, line.size(), out_);
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

}  // namespace qv::exec