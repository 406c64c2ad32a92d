// Activities: calls, meetings, tasks and notes about one lead, contact,
// company or deal. Created, completed (optionally planning the next one) and
// rescheduled; every change is logged under the linked record.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/json.h"

namespace velmar::db {
class Db;
}

namespace velmar::sales {

// Inserts an activity linked to `entity` ("lead", "contact", "company" or
// "deal") and `record`; a "Note" is born complete. Returns its id.
Result<std::int64_t> create_activity(db::Db& db, const json& input);
// Completes an open activity with an outcome and, when `next_due` is given,
// creates the follow-up under the same record. Returns the completed id.
Result<std::int64_t> complete_activity(db::Db& db, const json& input);
// Moves an open activity's due date. Returns its id.
Result<std::int64_t> reschedule_activity(db::Db& db, const json& input);

}  // namespace velmar::sales
