// Leads: save_lead writes a lead and ties it to its customer records: the
// chosen contact, one recognised by e-mail or phone, or a new one, and the
// company that contact belongs to, that the user chose or that the user named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "sales/customers.h"

namespace velmar::sales {

// What a save of a lead takes. Every text is trimmed of Unicode White_Space;
// `name`, `owner` and `status` hold 1 to 2000 bytes.
struct LeadInput {
  std::optional<std::int64_t> id;  // the lead to update, or the id a new one gets
  std::string name, owner, status, company_name, email, phone, source, notes;
  std::string follow_up;  // the due date of a follow-up call to plan; empty plans none
  // A company or contact the input carries (an id, or none to clear it)
  // replaces the lead's stored one; absent, the stored one stays.
  std::optional<std::optional<std::int64_t>> company, contact;
  // The user confirmed linking an existing contact to the lead's company.
  bool link_existing_contact = false;
};

// Reads the page's input object: texts of any other type read as empty, an
// integer `id`, `company` and `contact` (any other value of a present member
// reads as none), `link_existing_contact` true only when it is JSON true.
// Fails with "Enter a valid name.", "Enter a valid owner." and then
// "Enter a valid status.".
Result<LeadInput> parse_lead_input(const json& input);

// Creates or updates a lead (an `id` names it; an unknown id is inserted as
// given). Returns the lead's id.
Result<std::int64_t> save_lead(db::Db& db, const LeadInput& input, CustomerIndex* index = nullptr);
// The same from the page's input object.
Result<std::int64_t> save_lead(db::Db& db, const json& input, CustomerIndex* index = nullptr);

}  // namespace velmar::sales
