// Support tickets: opened for a contact and/or company with a first history
// row, then updated with messages that may change the status. A resolved
// ticket takes no update but one that reopens it.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/json.h"

namespace velmar::db {
class Db;
}

namespace velmar::sales {

Result<std::int64_t> create_ticket(db::Db& db, const json& input);
Result<std::int64_t> add_ticket_update(db::Db& db, const json& input);

}  // namespace velmar::sales
