// Fleet records: inventory fields, classification, summary line, exit
// status, result lines and CSV quoting.
#include "exec/fleet.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace qv;

namespace {

exec::FleetDeviceResult res(const char* host, bool ok, const char* status, const char* error = "") {
    return exec::FleetDeviceResult{host, ok, status, error};
}

}  // namespace

TEST(Fleet, InventoryItemFields) {
    exec::InventoryItem item;
    for (const char* key : {"host", "user", "profile", "protocol", "username", "credential", "enable_env"})
        ASSERT_TRUE(exec::set_inventory_item_field(item, key, std::string("v-") + key).ok()) << key;
    EXPECT_EQ(item.host, "v-host");
    EXPECT_EQ(item.enable_env, "v-enable_env");

    struct Case {
        const char* key;
        const char* value;
        const char* error;  // nullptr: accepted
        std::uint16_t port;
    } cases[] = {
        {"port", "2222", nullptr, 2222}, {"port", "+22", nullptr, 22},          {"port", "65535", nullptr, 65535},
        {"port", "70000", "Bad port \"70000\".", 0}, {"port", "", "Bad port \"\".", 0},
        {"port", "22a", "Bad port \"22a\".", 0},     {"password", "x", "Unknown inventory field \"password\".", 0},
        {"Host", "x", "Unknown inventory field \"Host\".", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        exec::InventoryItem it;
        auto st = exec::set_inventory_item_field(it, c.key, c.value);
        if (c.error) {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error().message, c.error);
        } else {
            ASSERT_TRUE(st.ok());
            EXPECT_EQ(it.port, c.port);
        }
    }

    EXPECT_EQ(exec::validate_inventory_item(exec::InventoryItem{}).error().message, "An inventory item needs a host.");
    EXPECT_EQ(*exec::validate_inventory_item(item), item);
}

TEST(Fleet, SummaryLineAndExitStatus) {
    struct Case {
        const char* name;
        std::vector<exec::FleetDeviceResult> results;
        const char* summary;
        int exit;
    } cases[] = {
        {"empty run", {}, "0 ok, 0 failed", 0},
        {"all ok", {res("a", true, "complete"), res("b", true, "complete")}, "2 ok, 0 failed", 0},
        {"ok, timeout, error",
         {res("a", true, "complete"), res("b", false, "timeout"), res("c", false, "auth failed", "denied")},
         "1 ok, 1 failed, 1 incomplete", 1},
        {"ok and partial", {res("a", true, "complete"), res("b", false, "partial")}, "1 ok, 1 incomplete", 3},
        {"complete without success fails", {res("a", false, "complete")}, "0 ok, 1 failed", 1},
        {"partial even when ok", {res("a", true, "partial")}, "0 ok, 1 incomplete", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exec::fleet_summary_line(c.results), c.summary);
        EXPECT_EQ(exec::fleet_exit_code(c.results), c.exit);
    }
}

TEST(Fleet, CsvQuotingAndResultLines) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"plain", "plain"},   {"a,b", "\"a,b\""},      {"say \"hi\"", "\"say \"\"hi\"\"\""},
                 {"l1\nl2", "\"l1\nl2\""}, {"cr\r", "\"cr\r\""}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(exec::csv_quote_field(c.in), c.out);
    }

    auto bad = res("r1,lab", false, "failed", "said \"no\"");
    EXPECT_EQ(exec::fleet_result_line(bad, exec::FleetOutputForm::Csv), "\"r1,lab\",false,failed,\"said \"\"no\"\"\"");
    EXPECT_EQ(exec::fleet_result_line(bad, exec::FleetOutputForm::Json),
              "{\"error\":\"said \\\"no\\\"\",\"host\":\"r1,lab\",\"ok\":false,\"status\":\"failed\"}");
    EXPECT_EQ(exec::fleet_report_text({res("a", true, "complete"), res("b", false, "timeout", "no prompt")}),
              "a ok\nb timeout no prompt");
}

TEST(Fleet, PrinterWritesEachResultAndCountsComplete) {
    std::FILE* f = std::tmpfile();
    ASSERT_TRUE(f);
    std::size_t complete = 0;
    {
        exec::FleetResultPrinter printer(f, exec::FleetOutputForm::Csv);
        printer.push(res("a", true, "complete"));
        printer.push(res("b", false, "complete", "x"));
        printer.push(res("c", false, "timeout"));
        complete = printer.finish();
    }
    EXPECT_EQ(complete, 2u);
    std::rewind(f);
    std::string text(256, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    EXPECT_EQ(text, "host,ok,status,error\na,true,complete,\nb,false,complete,x\nc,false,timeout,\n");
}
