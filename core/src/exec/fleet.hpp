// Fleet records: the inventory item of a fleet run, each device's result,
// and the report (lines as results arrive, summary line, exit status, CSV).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace qv::exec {

// One device of a fleet inventory. It names a credential reference, never a
// password.
struct InventoryItem {
    std::string host;
    std::uint16_t port = 0;  // 0: the profile's or protocol's default
    std::string user;
    std::string profile;
    std::string protocol;
    std::string username;
    std::string credential;
    std::string enable_env;

    bool operator==(const InventoryItem&) const = default;
};

// Sets one field by its inventory key ("host", "port", "user", "profile",
// "protocol", "username", "credential", "enable_env").
Status set_inventory_item_field(InventoryItem& item, std::string_view key, std::string_view value);
// An item without a host is refused; otherwise it comes back unchanged.
Result<InventoryItem> validate_inventory_item(InventoryItem item);

// The outcome of one device.
struct FleetDeviceResult {
    std::string host;
    bool ok = false;
    std::string status;  // "complete", "timeout", "partial", or a failure text
    std::string error;
};

enum class FleetOutcome { Ok, Incomplete, Failed };
// Ok: "complete" with success; Incomplete: "timeout" or "partial"; else Failed.
FleetOutcome classify_fleet_result(const FleetDeviceResult& r);

// "1 ok, 2 failed", "1 ok, 1 failed, 1 incomplete" or "1 ok, 1 incomplete".
std::string fleet_summary_line(const std::vector<FleetDeviceResult>& results);
// 1 when any failed, else 3 when any is incomplete, else 0.
int fleet_exit_code(const std::vector<FleetDeviceResult>& results);

// Quoted (inner quotes doubled) when the value holds ',', '"', CR or LF.
std::string csv_quote_field(std::string_view value);

enum class FleetOutputForm { Text, Json, Csv };
inline constexpr std::string_view kFleetCsvHeader = "host,ok,status,error";

// One result as the printer writes it, without the line feed: "host ok" or
// "host status error"; a compact JSON object {"error","host","ok","status"};
// or a CSV row.
std::string fleet_result_line(const FleetDeviceResult& r, FleetOutputForm form);
// The text lines of every result joined with "\n".
std::string fleet_report_text(const std::vector<FleetDeviceResult>& results);

// Prints results as workers hand them over, on a thread of its own, so a
// slow terminal never holds a worker. The CSV header goes first.
class FleetResultPrinter {
public:
    FleetResultPrinter(std::FILE* out, FleetOutputForm form);
    ~FleetResultPrinter();
    FleetResultPrinter(const FleetResultPrinter&) = delete;
    FleetResultPrinter& operator=(const FleetResultPrinter&) = delete;

    void push(FleetDeviceResult r);
    // Prints what is queued, stops the thread and returns how many results
    // had the status "complete".
    std::size_t finish();

private:
    void run();

    std::FILE* out_;
    FleetOutputForm form_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<FleetDeviceResult> queue_;
    bool closing_ = false;
    std::size_t complete_ = 0;
    std::thread thread_;
};

}  // namespace qv::exec