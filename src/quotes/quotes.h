// Quotations: numbered across the workspace, revised as new rows of the same
// number, accepted once while current and valid. Customer details are copied
// from the deal at issue time.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/json.h"

namespace velmar::db {
class Db;
}

namespace velmar::quotes {

// The largest subtotal and total a quotation may carry, in minor units.
inline constexpr std::int64_t kMaxQuoteTotal = 9000000000000;

// Validates the lines, computes the amounts and inserts a new quotation (or
// a revision of the `previous` one). Returns the new row's id.
Result<std::int64_t> issue_quote(db::Db& db, const json& input);
// Records the customer's acceptance of the current, still valid revision.
Result<std::int64_t> accept_quote(db::Db& db, const json& input);

}  // namespace velmar::quotes
