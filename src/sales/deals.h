// Deals: a lead becomes a deal at "Qualified" through convert_lead; update_deal
// then moves it along the pipeline, tying the loss reason, the closed date and
// the probability to the stage.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/json.h"

namespace velmar::db {
class Db;
}

namespace velmar::sales {

// Saves a deal's stage and details. Returns its id.
Result<std::int64_t> update_deal(db::Db& db, const json& input);
// Converts a lead into a deal with an existing or new contact; a lead that
// already has a deal answers that deal's id and changes nothing.
Result<std::int64_t> convert_lead(db::Db& db, const json& input);
Status mark_lead_qualified(db::Db& db, std::int64_t lead);

}  // namespace velmar::sales
