/*
 * Maps each sales action name to the function that saves its record, and runs that function inside
 * one BEGIN IMMEDIATE transaction. A failure at any step returns before commit, so the transaction
 * is not committed.
 */
#include "actions/actions.h"

#include "db/sqlite.h"
#include "quotes/quotes.h"
#include "sales/activities.h"
#include "sales/customers.h"
#include "sales/deals.h"
#include "sales/leads.h"
#include "sales/tickets.h"

namespace velmar::sales {
namespace {

using Handler = Result<std::int64_t> (*)(db::Db&, const json&);

struct Action {
  std::string_view name;
  Handler handler;
};

// Names are compared exactly; a new action needs only a new entry here with a handler of the
// Handler signature.
constexpr Action kActions[] = {
    {"lead", [](db::Db& db, const json& in) { return save_lead(db, in); }},
    {"company", [](db::Db& db, const json& in) { return save_customer(db, in, "company"); }},
    {"contact", [](db::Db& db, const json& in) { return save_customer(db, in, "contact"); }},
    {"deal", update_deal},
    {"convert", convert_lead},
    {"activity", create_activity},
    {"complete", complete_activity},
    {"reschedule", reschedule_activity},
    {"quote", quotes::issue_quote},
    {"accept", quotes::accept_quote},
    {"ticket", create_ticket},
    {"ticket_update", add_ticket_update},
};

}  // namespace

Result<std::int64_t> apply_sales_action(db::Db& db, std::string_view action, const json& input) {
  // The write transaction is begun before the lookup, so an unknown name also takes the write lock
  // briefly before rolling back.
  db::Transaction transaction = TRY(db::Transaction::begin(db, "BEGIN IMMEDIATE"));
  Handler handler = nullptr;
  // The whole table is scanned; if two entries shared a name, the later one would be used.
  for (const Action& a : kActions)
    if (a.name == action) handler = a.handler;
  if (!handler) return fail("Unknown sales action");  // the transaction rolls back on scope exit
  // A handler failure returns here, before commit, with the handler's own text.
  std::int64_t id = TRY(handler(db, input));
  TRY(transaction.commit());
  return id;
}

}  // namespace velmar::sales
