// Leads: save_lead writes a lead and ties it to its customer records: the
// chosen contact, one recognised by e-mail or phone, or a new one, and the
// company that contact belongs to, that the user chose or that the user named.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/json.h"
#include "sales/customers.h"

namespace velmar::sales {

// Creates or updates a lead (an integer `id` names it; an unknown id is
// inserted as given). Returns the lead's id.
Result<std::int64_t> save_lead(db::Db& db, const json& input, CustomerIndex* index = nullptr);

}  // namespace velmar::sales
