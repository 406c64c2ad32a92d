// The sales action dispatcher: every change of workspace records runs here,
// one action per BEGIN IMMEDIATE transaction, committed whole or not at all.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace velmar::db {
class Db;
}

namespace velmar::sales {

// Runs the handler of `action` on `input` inside one transaction and returns
// the id of the record it saved. On any failure the transaction is rolled back
// and the handler's (or SQLite's) text is returned unchanged.
Result<std::int64_t> apply_sales_action(db::Db& db, std::string_view action, const json& input);

}  // namespace velmar::sales
