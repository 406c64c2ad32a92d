/*
 * Creates, completes and reschedules activities linked to one lead, deal, contact or company, and
 * logs each change in the events table under that record. Creation picks a fixed INSERT statement
 * by entity name. Completion and rescheduling update only open rows, then read the link back
 * through read_link to address the log entry. Completing can chain into create_activity for a
 * follow-up under the same record and owner.
 */
#include "sales/activities.h"

#include "db/sqlite.h"
#include "sales/change_log.h"
#include "sales/readers.h"

namespace velmar::sales {
namespace {

// An entity name paired with the statement that fills that entity's link column.
struct LinkKind {
  std::string_view entity;
  std::string_view insert_sql;
};

// The link column of an activity is named by its entity; the statement text
// comes from this table, never from the input.
constexpr LinkKind kLinkKinds[] = {
    {"lead",
     "INSERT INTO activities(lead,kind,name,due,owner,completed,outcome) "
     "VALUES(?,?,?,?,?,CASE WHEN ?='Note' THEN CURRENT_TIMESTAMP END,?)"},
    {"deal",
     "INSERT INTO activities(deal,kind,name,due,owner,completed,outcome) "
     "VALUES(?,?,?,?,?,CASE WHEN ?='Note' THEN CURRENT_TIMESTAMP END,?)"},
    {"contact",
     "INSERT INTO activities(contact,kind,name,due,owner,completed,outcome) "
     "VALUES(?,?,?,?,?,CASE WHEN ?='Note' THEN CURRENT_TIMESTAMP END,?)"},
    {"company",
     "INSERT INTO activities(company,kind,name,due,owner,completed,outcome) "
     "VALUES(?,?,?,?,?,CASE WHEN ?='Note' THEN CURRENT_TIMESTAMP END,?)"},
};

constexpr const char* kUnavailable = "Activity is already complete or unavailable.";

// Recovers the link by checking lead, then contact, then company; a row with none of them is
// reported as a deal. The second column is the first non-null link id.
constexpr std::string_view kLinkColumns =
    "CASE WHEN lead IS NOT NULL THEN 'lead' WHEN contact IS NOT NULL THEN 'contact' WHEN company IS NOT NULL "
    "THEN 'company' ELSE 'deal' END,coalesce(lead,contact,company,deal),name";

struct ActivityLink {
  std::string entity;
  std::int64_t record;
  std::string name;
  std::string owner;
};

Result<ActivityLink> read_link(db::Db& db, std::int64_t id, bool with_owner) {
  // The owner is selected only when asked, so column 3 exists only then.
  std::string sql =
      "SELECT " + std::string(kLinkColumns) + (with_owner ? ",owner" : "") + " FROM activities WHERE id=?";
  db::Statement stmt = TRY(db.prepare(sql, {id}));
  if (!TRY(stmt.step())) return fail(kNoRowsText, ErrorKind::no_rows);
  return ActivityLink{stmt.column_text(0), stmt.column_int64(1), stmt.column_text(2),
                      with_owner ? stmt.column_text(3) : std::string()};
}

}  // namespace

Result<std::int64_t> create_activity(db::Db& db, const json& input) {
  std::string entity = TRY(require_text(input, "entity"));
  const LinkKind* link = nullptr;
  // The entity names in the table differ, so at most one entry matches; without a match link stays
  // null.
  for (const LinkKind& k : kLinkKinds)
    if (k.entity == entity) link = &k;
  if (!link) return fail("Choose a linked record.");
  std::int64_t record = TRY(require_integer(input, "record", 1, kMaxId));
  std::string kind = TRY(require_text(input, "kind"));
  std::string name = TRY(require_text(input, "name"));
  std::string due = TRY(require_date(TRY(require_text(input, "due"))));
  std::string owner = TRY(require_text(input, "owner"));
  std::string outcome = optional_text(input, "outcome");
  // kind is bound twice: once for the kind column and once for the CASE that stamps a Note as
  // completed at insert.
  TRY(db.run(link->insert_sql, {record, kind, name, due, owner, kind, outcome}));
  // Read before append_event, whose own insert would change the last inserted row id.
  std::int64_t id = db.last_insert_rowid();
  TRY(append_event(db, link->entity, record, activity_created_message(kind, name, due)));
  return id;
}

Result<std::int64_t> complete_activity(db::Db& db, const json& input) {
  std::int64_t id = TRY(require_integer(input, "id", 1, kMaxId));
  std::string outcome = TRY(require_text(input, "outcome"));
  // Because of completed IS NULL, an unknown id and an already completed activity both change zero
  // rows and get the same message.
  if (TRY(db.run("UPDATE activities SET completed=CURRENT_TIMESTAMP,outcome=? WHERE id=? AND completed IS NULL",
                 {outcome, id})) != 1)
    return fail(kUnavailable);
  // Read after the update so that an unavailable activity is reported before any lookup.
  ActivityLink link = TRY(read_link(db, id, true));
  TRY(append_event(db, link.entity, link.record, activity_completed_message(link.name, outcome)));

  std::string next_due = optional_text(input, "next_due");
  // An absent or empty next_due means no follow-up; once it is given, next_name and next_kind
  // become required.
  if (next_due.empty()) return id;
  std::string next_name = TRY(require_text(input, "next_name"));
  std::string next_kind = TRY(require_text(input, "next_kind"));
  // The follow-up carries no outcome, and its due date is checked only by create_activity.
  json next = {{"entity", link.entity}, {"record", link.record}, {"name", next_name},
               {"kind", next_kind},     {"due", next_due},       {"owner", link.owner}};
  // A failing follow-up makes this call fail even though the completion and its event are already
  // written.
  TRY(create_activity(db, next));
  return id;
}

Result<std::int64_t> reschedule_activity(db::Db& db, const json& input) {
  std::int64_t id = TRY(require_integer(input, "id", 1, kMaxId));
  std::string due = TRY(require_date(TRY(require_text(input, "due"))));
  // Completed activities keep their due date; the update matches only open rows.
  if (TRY(db.run("UPDATE activities SET due=? WHERE id=? AND completed IS NULL", {due, id})) != 1)
    return fail(kUnavailable);
  ActivityLink link = TRY(read_link(db, id, false));
  TRY(append_event(db, link.entity, link.record, activity_rescheduled_message(link.name, due)));
  return id;
}

}  // namespace velmar::sales
