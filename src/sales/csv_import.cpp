#include "sales/csv_import.h"

#include "db/sqlite.h"
#include "sales/customers.h"
#include "sales/leads.h"

namespace velmar::sales {

Result<std::int64_t> import_csv_records(db::Db& db, std::string_view kind, const json& records) {
  if (kind != "lead" && kind != "contact" && kind != "company") return fail("Choose a supported CSV record type.");
  if (records.size() > kMaxImportRecords) return fail("Import at most 10,000 rows at a time.");
  db::Transaction transaction = TRY(db::Transaction::begin(db, "BEGIN IMMEDIATE"));
  // Contacts and companies as they stand, kept current by the saves below, so
  // that the duplicate rules do not rescan the tables for every record.
  CustomerIndex index = TRY(CustomerIndex::load(db));
  for (const json& record : records) {
    if (record.is_object() && record.contains("id") && record["id"].is_number())
      return fail("CSV import cannot update existing records.");
    if (kind == "lead") {
      // An import never links an existing contact to a company without the
      // user's confirmation, and plans no follow-up calls.
      LeadInput lead = TRY(parse_lead_input(record));
      lead.link_existing_contact = false;
      lead.follow_up.clear();
      TRY(save_lead(db, lead, &index));
    } else {
      TRY(save_customer(db, record, kind, &index));
    }
  }
  TRY(transaction.commit());
  return static_cast<std::int64_t>(records.size());
}

}  // namespace velmar::sales
