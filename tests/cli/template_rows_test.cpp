#include "cli/template_rows.hpp"

#include <gtest/gtest.h>

using namespace qv;
using qv::exec::TemplateRow;

TEST(TemplateRows, TableAndJson) {
    EXPECT_EQ(cli::format_template_rows({}), "(no rows matched the template)\n");
    // The header follows first appearance: row by row, each row's names in
    // byte order; a missing field is an empty cell.
    const std::vector<TemplateRow> rows = {{{"PORT", "ge-0/0/0"}, {"STATE", "up"}},
                                           {{"MTU", "1500"}, {"PORT", "ge-0/0/1"}}};
    EXPECT_EQ(cli::format_template_rows(rows),
              "PORT\tSTATE\tMTU\nge-0/0/0\tup\t\nge-0/0/1\t\t1500\n");
    EXPECT_EQ(json::dump(cli::template_rows_json(rows)),
              R"([{"PORT":"ge-0/0/0","STATE":"up"},{"MTU":"1500","PORT":"ge-0/0/1"}])");
    EXPECT_EQ(json::dump(cli::template_rows_json({})), "[]");
}
