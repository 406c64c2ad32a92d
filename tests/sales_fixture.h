// A workspace database opened through the real open_workspace, with helpers
// that run sales actions and read rows back.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "actions/actions.h"
#include "base/json.h"
#include "db/snapshot.h"
#include "db/workspace.h"
#include "support.h"

namespace velmar::testing {

class SalesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open_workspace(dir_.path(), "ws-sales");
    ASSERT_TRUE(opened.has_value()) << opened.error().text;
    db_ = std::move(*opened);
  }

  Result<std::int64_t> act(std::string_view action, const json& input) {
    return sales::apply_sales_action(db_, action, input);
  }

  // The id that a successful action returns; records a failure otherwise.
  std::int64_t ok(std::string_view action, const json& input) {
    auto id = act(action, input);
    if (!id) {
      ADD_FAILURE() << action << " failed: " << id.error().text << " for " << input.dump();
      return -1;
    }
    return *id;
  }

  // The error text of a failing action; checks that the workspace is exactly
  // as before and that no transaction is left open.
  std::string refused(std::string_view action, const json& input) {
    std::string before = everything();
    auto id = act(action, input);
    EXPECT_FALSE(db_.in_transaction());
    EXPECT_EQ(everything(), before) << "a failed " << action << " left rows behind";
    return id ? "saved as " + std::to_string(*id) : id.error().text;
  }

  // Every row of the workspace, as the snapshot gives it.
  std::string everything() {
    auto snapshot = db::workspace_snapshot(db_);
    EXPECT_TRUE(snapshot.has_value());
    return snapshot ? snapshot->dump() : "";
  }

  // All rows of a query as arrays of integers, texts and nulls.
  json rows(std::string_view sql) {
    auto stmt = db_.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    json out = json::array();
    if (!stmt) return out;
    while (stmt->step().value_or(false)) {
      json row = json::array();
      for (int i = 0; i < stmt->column_count(); ++i) {
        switch (stmt->column_type(i)) {
          case SQLITE_NULL: row.push_back(nullptr); break;
          case SQLITE_INTEGER: row.push_back(stmt->column_int64(i)); break;
          default: row.push_back(stmt->column_text(i));
        }
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  // Change-log rows as [entity, record, message], oldest first.
  json events() { return rows("SELECT entity,record,message FROM events ORDER BY id"); }

  TempDir dir_;
  db::Db db_;
};

}  // namespace velmar::testing
