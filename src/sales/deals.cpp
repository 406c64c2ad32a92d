/*
 * Updates deals and converts leads into deals. convert_lead returns the lead's existing deal if
 * there is one. Otherwise it reads the lead and gets its contact from deal_contact: a chosen
 * contact, or a new contact and possibly a new company, made through save_customer with one shared
 * CustomerIndex. It then inserts the deal as Qualified, marks the lead Qualified, links the lead
 * to the contact and that contact's company, and logs three events. update_deal rewrites every
 * field of a deal and derives the probability and closing date from Won or Lost.
 */
#include "sales/deals.h"

#include "db/sqlite.h"
#include "sales/calendar.h"
#include "sales/change_log.h"
#include "sales/customers.h"
#include "sales/readers.h"

namespace velmar::sales {
namespace {

// The upper bound that require_integer applies to a deal's value, in both update_deal and
// convert_lead.
constexpr std::int64_t kMaxValue = 999999999999;

using OptionalId = std::optional<std::int64_t>;

Result<std::string> optional_date(const json& input, std::string_view key) {
  // An empty date is allowed and stored empty; any other text must pass require_date.
  std::string text = optional_text(input, key);
  if (!text.empty()) TRY(require_date(text));
  return text;
}

struct StoredLead {
  std::string name, email, phone, company_name, owner, notes;
  OptionalId company, contact;
};

Result<StoredLead> read_lead(db::Db& db, std::int64_t id) {
  db::Statement stmt =
      TRY(db.prepare("SELECT name,email,phone,company_name,owner,notes,company,contact FROM leads WHERE id=?", {id}));
  // A missing lead fails with kind no_rows, like the one-row lookups of the customers.
  if (!TRY(stmt.step())) return fail(kNoRowsText, ErrorKind::no_rows);
  return StoredLead{stmt.column_text(0),           stmt.column_text(1),          stmt.column_text(2),
                    stmt.column_text(3),           stmt.column_text(4),          stmt.column_text(5),
                    stmt.column_optional_int64(6), stmt.column_optional_int64(7)};
}

// The deal's contact: the chosen one, or a new one made from the lead.
Result<std::int64_t> deal_contact(db::Db& db, const json& input, const StoredLead& lead) {
  // One index serves the lookups and both saves below, so the contact's duplicate checks use the
  // keys prefetched here and see a company created just before.
  CustomerIndex lookups;  // the customers this conversion asks about, read once
  OptionalId company;
  const json& individual = member(input, "individual");
  // Anything but a boolean true counts as not individual. An individual contact gets no company,
  // and any chosen contact is ignored.
  if (!(individual.is_boolean() && individual.get<bool>())) {
    company = json_int64(member(input, "company"));
    // Choices in the input win over what the lead already records.
    if (!company) company = lead.company;
    OptionalId contact = json_int64(member(input, "contact"));
    if (!contact) contact = lead.contact;
    if (contact) {
      OptionalId contacts_company = TRY(contact_company(db, *contact));
      // With a company chosen, the contact must belong to exactly that company, and a contact
      // without a company is refused too. With none chosen, any contact is taken. contact_company
      // fails when the contact row is gone.
      if (company && contacts_company != company) return fail("The selected contact belongs to another company.");
      return *contact;
    }
    // The company name is asked about only when no company id is known; prefetch skips the empty
    // view.
    TRY(lookups.prefetch(
        db,
        {.email = lead.email, .phone = lead.phone, .company_name = company ? std::string_view() : lead.company_name}));
    if (!company && !lead.company_name.empty()) {
      // Several companies with the lead's name fail the conversion; finding none creates one with
      // the lead's owner.
      company = TRY(find_unique_record(db, UniqueColumn::company_name, lead.company_name, &lookups));
      if (!company)
        company = TRY(save_customer(db, TRY(customer_input({.name = lead.company_name, .owner = lead.owner})),
                                    "company", &lookups));
    }
  } else {
    TRY(lookups.prefetch(db, {.email = lead.email, .phone = lead.phone}));
  }
  // The contact takes the lead's texts, trimmed and checked like page input, plus the company
  // found. save_customer refuses it when its e-mail or phone digits are taken, and checks that a
  // chosen company still exists.
  CustomerInput details = TRY(customer_input({.name = lead.name,
                                              .owner = lead.owner,
                                              .email = lead.email,
                                              .phone = lead.phone,
                                              .notes = lead.notes,
                                              .company = company}));
  return save_customer(db, details, "contact", &lookups);
}

}  // namespace

Status mark_lead_qualified(db::Db& db, std::int64_t lead) {
  TRY(db.run("UPDATE leads SET status='Qualified' WHERE id=?", {lead}));
  return {};
}

Result<std::int64_t> update_deal(db::Db& db, const json& input) {
  std::int64_t id = TRY(require_integer(input, "id", 1, kMaxId));
  db::Statement stored = TRY(db.prepare("SELECT stage,closed FROM deals WHERE id=?", {id}));
  if (!TRY(stored.step())) return fail(kNoRowsText, ErrorKind::no_rows);
  std::string old_stage = stored.column_text(0);
  std::string old_closed = stored.column_text(1);

  std::string stage = TRY(require_text(input, "stage"));
  const bool won = stage == "Won", lost = stage == "Lost";
  // A reason is required only for Lost; other stages store an empty reason.
  std::string reason = lost ? TRY(require_text(input, "reason")) : std::string();
  std::string expected = TRY(optional_date(input, "expected"));
  std::string closed;
  // The closing date is kept while the deal stays Won or stays Lost, set to today when it moves
  // into Won or Lost, and cleared when it moves to any other stage.
  if (won || lost) closed = old_stage == stage ? old_closed : local_today();
  // Won forces 100 and Lost forces 0; only the other stages read a probability, which must lie
  // from 0 to 100.
  std::int64_t probability = won ? 100 : lost ? 0 : TRY(require_integer(input, "probability", 0, 100));
  std::string name = TRY(require_text(input, "name"));
  std::int64_t value = TRY(require_integer(input, "value", 0, kMaxValue));
  std::string currency = TRY(require_currency(input));
  std::string next_action = optional_text(input, "next_action");
  std::string owner = TRY(require_text(input, "owner"));

  TRY(
      db.run("UPDATE deals SET name=?,stage=?,value=?,currency=?,probability=?,expected=?,next_action=?,owner=?,"
             "reason=?,closed=? WHERE id=?",
             {name, stage, value, currency, probability, expected, next_action, owner, reason, closed, id}));
  // An unchanged stage logs the details-saved text; a stage change logs a message built from the
  // old stage, the new one and the reason.
  std::string message =
      old_stage == stage ? std::string(kDealDetailsSaved) : stage_change_message(old_stage, stage, reason);
  TRY(append_event(db, "deal", id, message));
  return id;
}

Result<std::int64_t> convert_lead(db::Db& db, const json& input) {
  std::int64_t lead_id = TRY(require_integer(input, "lead", 1, kMaxId));
  {
    // A lead that already has a deal returns that deal's id and changes nothing, so repeating a
    // conversion creates no second deal.
    db::Statement existing = TRY(db.prepare("SELECT id FROM deals WHERE lead=?", {lead_id}));
    if (TRY(existing.step())) return existing.column_int64(0);
  }
  StoredLead lead = TRY(read_lead(db, lead_id));
  std::int64_t contact = TRY(deal_contact(db, input, lead));

  std::string expected = TRY(optional_date(input, "expected"));
  std::string name = TRY(require_text(input, "name"));
  std::int64_t value = TRY(require_integer(input, "value", 0, kMaxValue));
  std::string currency = TRY(require_currency(input));
  std::int64_t probability = TRY(require_integer(input, "probability", 0, 100));
  std::string next_action = optional_text(input, "next_action");

  // The deal starts at Qualified and takes the lead's owner, not an owner from the input.
  TRY(
      db.run("INSERT INTO deals(lead,contact,name,stage,value,currency,probability,expected,next_action,owner) "
             "VALUES(?,?,?,'Qualified',?,?,?,?,?,?)",
             {lead_id, contact, name, value, currency, probability, expected, next_action, lead.owner}));
  std::int64_t deal = db.last_insert_rowid();
  TRY(mark_lead_qualified(db, lead_id));
  // The lead is linked to the contact's stored company, read back after the save, rather than to
  // the company chosen in the input.
  OptionalId contacts_company = TRY(contact_company(db, contact));
  TRY(db.run("UPDATE leads SET contact=?,company=? WHERE id=?", {contact, contacts_company, lead_id}));

  TRY(append_event(db, "lead", lead_id, kLeadConverted));
  TRY(append_event(db, "deal", deal, deal_created_message()));
  TRY(append_event(db, "contact", contact, contact_converted_message(name)));
  return deal;
}

}  // namespace velmar::sales
