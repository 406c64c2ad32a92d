/*
 * Opens support tickets and appends updates to them; each call writes the ticket row and then a
 * ticket_updates history row. create_ticket needs a contact or a company, takes the company from a
 * chosen contact and confirms that company still exists. add_ticket_update checks the new status
 * and refuses a resolved ticket unless the update reopens it. It then stamps the updated and
 * resolved times.
 */
#include "sales/tickets.h"

#include <algorithm>
#include <array>

#include "db/sqlite.h"
#include "sales/customers.h"
#include "sales/readers.h"

namespace velmar::sales {
namespace {

constexpr std::array<std::string_view, 4> kPriorities = {"Low", "Normal", "High", "Urgent"};
constexpr std::array<std::string_view, 4> kStatuses = {"Open", "In progress", "Waiting on customer", "Resolved"};

template <class List>
bool one_of(const List& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A missing row becomes `text`; other errors pass through.
template <class T>
Result<T> or_missing(Result<T> result, const char* text) {
  // Only a no_rows error becomes the user-facing text.
  if (!result && result.error().kind == ErrorKind::no_rows) return fail(text);
  return result;
}

}  // namespace

Result<std::int64_t> create_ticket(db::Db& db, const json& input) {
  std::string subject = TRY(require_text(input, "subject"));
  std::string description = TRY(require_text(input, "description"));
  std::string owner = TRY(require_text(input, "owner"));
  std::string priority = TRY(require_text(input, "priority"));
  if (!one_of(kPriorities, priority)) return fail("Choose a valid ticket priority.");

  // A non-integer contact or company reads as none.
  std::optional<std::int64_t> contact = json_int64(member(input, "contact"));
  std::optional<std::int64_t> company = json_int64(member(input, "company"));
  if (contact) {
    std::optional<std::int64_t> contacts_company =
        TRY(or_missing(contact_company(db, *contact), "Selected contact no longer exists."));
    // The optionals are compared whole, so a contact with no company also fails when a company was
    // chosen.
    if (company && contacts_company != company)
      return fail("This contact is not linked to the selected company. Update the contact's company first.");
    // The contact's company replaces the chosen one and may be none.
    company = contacts_company;
  } else if (!company) {
    return fail("Choose a contact or company for this ticket.");
  }
  // A company taken from the contact is checked as well.
  if (company) TRY(or_missing(company_exists(db, *company), "Selected company no longer exists."));

  TRY(
      db.run("INSERT INTO tickets(contact,company,subject,description,priority,status,owner) "
             "VALUES(?,?,?,?,?,'Open',?)",
             {contact, company, subject, description, priority, owner}));
  std::int64_t id = db.last_insert_rowid();
  // The first history row records the opening with status Open.
  TRY(db.run("INSERT INTO ticket_updates(ticket,message,status) VALUES(?,?,'Open')", {id, "Ticket opened"}));
  return id;
}

Result<std::int64_t> add_ticket_update(db::Db& db, const json& input) {
  std::int64_t id = TRY(require_integer(input, "id", 1, kMaxId));
  std::string message = TRY(require_text(input, "message"));
  std::string status = TRY(require_text(input, "status"));
  if (!one_of(kStatuses, status)) return fail("Choose a valid ticket status.");
  auto stored = or_missing(db.query_text("SELECT status FROM tickets WHERE id=?", {id}), "Ticket no longer exists.");
  if (!stored) return std::unexpected(std::move(stored.error()));
  // On a resolved ticket, only an update to Open is accepted.
  if (*stored == "Resolved" && status != "Open") return fail("Reopen this ticket before adding another update.");
  // resolved is set to now only for a move to Resolved and is cleared by any other status, so a
  // reopened ticket loses it.
  TRY(
      db.run("UPDATE tickets SET status=?,updated=strftime('%Y-%m-%dT%H:%M:%fZ','now'),resolved=CASE WHEN "
             "?='Resolved' THEN strftime('%Y-%m-%dT%H:%M:%fZ','now') ELSE NULL END WHERE id=?",
             {status, status, id}));
  TRY(db.run("INSERT INTO ticket_updates(ticket,message,status) VALUES(?,?,?)", {id, message, status}));
  return id;
}

}  // namespace velmar::sales
