/*
 * Turns a lead's page input into a LeadInput and saves it, settling which company and contact the
 * lead points to before the row is written. save_lead refuses a lead that a deal already
 * references and reads the links stored for it. Links in the input replace the stored ones, and a
 * contact supplies the company when none is chosen. Customers are then found by company name,
 * e-mail or phone, or created through save_customer. Every lookup goes through one CustomerIndex:
 * the caller's, or a local one prefetched once. The lead row is then upserted and logged, and an
 * optional follow-up call is created.
 */
#include "sales/leads.h"

#include <fmt/format.h>

#include "db/sqlite.h"
#include "sales/activities.h"
#include "sales/change_log.h"
#include "sales/readers.h"

namespace velmar::sales {
namespace {

using OptionalId = std::optional<std::int64_t>;

// The member `key` when the input carries it: an integer id, or none for any
// other value.
std::optional<OptionalId> link_member(const json& input, std::string_view key) {
  // The outer optional says whether the member is present, and the inner one comes from
  // json_int64. So {"company": null} yields a present none, which clears the stored company, while
  // a missing "company" yields nullopt and the stored company stays.
  if (has_member(input, key)) return json_int64(member(input, key));
  return std::nullopt;
}

}  // namespace

Result<LeadInput> parse_lead_input(const json& input) {
  LeadInput parsed;
  parsed.name = TRY(require_text(input, "name"));
  parsed.owner = TRY(require_text(input, "owner"));
  parsed.status = TRY(require_text(input, "status"));
  // A non-integer id reads as none, so the save inserts a new lead rather than failing.
  parsed.id = json_int64(member(input, "id"));
  parsed.company = link_member(input, "company");
  parsed.contact = link_member(input, "contact");
  parsed.company_name = optional_text(input, "company_name");
  parsed.email = optional_text(input, "email");
  parsed.phone = optional_text(input, "phone");
  parsed.source = optional_text(input, "source");
  parsed.notes = optional_text(input, "notes");
  parsed.follow_up = optional_text(input, "follow_up");
  const json& confirmed = member(input, "link_existing_contact");
  // Only JSON true confirms; the string "true" or the number 1 stays false.
  parsed.link_existing_contact = confirmed.is_boolean() && confirmed.get<bool>();
  return parsed;
}

Result<std::int64_t> save_lead(db::Db& db, const json& input, CustomerIndex* index) {
  LeadInput parsed = TRY(parse_lead_input(input));
  return save_lead(db, parsed, index);
}

Result<std::int64_t> save_lead(db::Db& db, const LeadInput& input, CustomerIndex* index) {
  // The duplicate lookups of this save and of the customers it creates.
  CustomerIndex own;
  // Without a caller's index, the local one is used and lives only for this call.
  CustomerIndex* lookups = index ? index : &own;
  const std::string& name = input.name;
  const std::string& owner = input.owner;
  const std::string& status = input.status;
  OptionalId lead_id = input.id;

  OptionalId stored_company, stored_contact;
  if (lead_id) {
    // Any deal that references this lead blocks the save before anything is read or written.
    if (TRY(db.query_int64("SELECT EXISTS(SELECT 1 FROM deals WHERE lead=?)", {*lead_id})))
      return fail("Converted leads are read-only.");
    db::Statement stmt = TRY(db.prepare("SELECT company,contact FROM leads WHERE id=?", {*lead_id}));
    // An id with no row leaves both stored links none, and the upsert below then inserts the lead
    // under that id.
    if (TRY(stmt.step())) {
      stored_company = stmt.column_optional_int64(0);
      stored_contact = stmt.column_optional_int64(1);
    }
  }

  // A company or contact the input carries replaces the stored one.
  OptionalId company = input.company.value_or(stored_company);
  // value_or keeps an input member even when it holds none, so an explicit null clears the link
  // instead of falling back to the stored one.
  OptionalId contact = input.contact.value_or(stored_contact);
  std::string company_name_text = input.company_name;

  // A chosen contact's own company must agree with a chosen company; when no company is chosen,
  // the contact's company, if any, becomes the lead's.
  if (contact) {
    OptionalId contacts_company = TRY(contact_company(db, *contact));
    if (company && contacts_company && *company != *contacts_company)
      return fail("The selected customer belongs to another company.");
    if (!company) company = contacts_company;
  }

  // A caller's index gets no prefetch here. The keys cover only what later steps look up: the
  // company name when no company id is known, and the e-mail and phone when no contact is known.
  if (!index) {
    // Every customer this save asks about (the company it names, the contact
    // its e-mail or phone recognises, and the duplicate rules of a contact it
    // creates), read in one pass.
    CustomerIndex::Keys keys;
    if (!company) keys.company_name = company_name_text;
    if (!contact) {
      keys.email = input.email;
      keys.phone = input.phone;
    }
    TRY(own.prefetch(db, keys));
  }

  // A known company's stored name replaces the typed text. Otherwise a typed name is matched to a
  // unique company, or a new company owned by the lead's owner is created, and its stored name is
  // read back.
  if (company) {
    company_name_text = TRY(company_name(db, *company));
  } else if (!company_name_text.empty()) {
    company = TRY(find_unique_record(db, UniqueColumn::company_name, company_name_text, lookups));
    if (!company)
      company =
          TRY(save_customer(db, TRY(customer_input({.name = company_name_text, .owner = owner})), "company", lookups));
    company_name_text = TRY(company_name(db, *company));
  }

  // Stays true for a chosen or recognised contact; set false only when this save creates the
  // contact.
  bool link_existing = true;
  if (!contact) {
    const std::string& email = input.email;
    const std::string& phone = input.phone;
    OptionalId by_email = TRY(find_unique_record(db, UniqueColumn::contact_email, email, lookups));
    OptionalId by_phone = TRY(find_unique_record(db, UniqueColumn::contact_phone, phone, lookups));
    // With an e-mail given, a phone match must be the same contact as the e-mail match. For
    // example, an e-mail matching nobody and a phone matching contact 7 is refused. With an empty
    // e-mail the phone match stands alone.
    if (!email.empty() && by_phone && (!by_email || *by_email != *by_phone))
      return fail(
          "Email and phone point to different customers, or this phone is already used. Choose an existing "
          "customer or correct the details.");
    // An e-mail match is preferred over a phone match.
    OptionalId recognised = by_email ? by_email : by_phone;
    if (!recognised) {
      // The new contact takes the lead's name, its e-mail, phone and notes, and the company
      // resolved so far.
      CustomerInput details = TRY(customer_input(
          {.name = name, .owner = owner, .email = email, .phone = phone, .notes = input.notes, .company = company}));
      contact = TRY(save_customer(db, details, "contact", lookups));
      link_existing = false;
    } else {
      db::Statement stmt = TRY(db.prepare("SELECT name,email,phone FROM contacts WHERE id=?", {*recognised}));
      if (!TRY(stmt.step())) return fail(kNoRowsText, ErrorKind::no_rows);
      std::string their_name = stmt.column_text(0);
      std::string their_email = stmt.column_text(1);
      std::string their_phone = stmt.column_text(2);
      // Names must match ignoring ASCII case only: "Ana" matches "ana", but "Anna" does not.
      if (!ascii_iequal(name, their_name))
        return fail(fmt::format(
            "The contact details match {}, but the lead name is {}. Choose the correct existing customer or "
            "correct the details.",
            their_name, name));
      // Only the details given are compared: the e-mail ignoring ASCII case, the phone exactly.
      if ((!email.empty() && !ascii_iequal(email, their_email)) || (!phone.empty() && phone != their_phone))
        return fail(fmt::format(
            "The details differ from existing customer {}. Choose that customer or update their contact record "
            "first.",
            their_name));
      // The same company agreement as for a chosen contact, applied to the recognised one.
      OptionalId contacts_company = TRY(contact_company(db, *recognised));
      if (company && contacts_company && *company != *contacts_company)
        return fail("A matching customer belongs to another company. Select a customer explicitly.");
      if (!company) company = contacts_company;
      contact = recognised;
    }
  }

  if (link_existing && company) {
    // An existing contact without a company needs the user's confirmation before it joins the
    // lead's company. The UPDATE's "company IS NULL" condition leaves a contact that already has a
    // company as it is.
    if (!TRY(contact_company(db, *contact))) {
      if (!input.link_existing_contact)
        return fail(
            "Linking an existing customer to this company changes their customer record. Confirm the link in New "
            "Lead first.");
      TRY(db.run("UPDATE contacts SET company=? WHERE id=? AND company IS NULL", {*company, *contact}));
      TRY(append_event(db, "contact", *contact, kLinkedFromLead));
    }
  }

  // Covers a company taken from a recognised contact after the company-name step above had already
  // run.
  if (company_name_text.empty() && company) company_name_text = TRY(company_name(db, *company));

  // The contact is always set by now: chosen, recognised or created. An existing id updates every
  // listed column in place.
  TRY(
      db.run("INSERT INTO leads(id,name,company_name,email,phone,source,status,owner,notes,company,contact) "
             "VALUES(?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET name=excluded.name,"
             "company_name=excluded.company_name,email=excluded.email,phone=excluded.phone,source=excluded.source,"
             "status=excluded.status,owner=excluded.owner,notes=excluded.notes,company=excluded.company,"
             "contact=excluded.contact",
             {lead_id, name, company_name_text, input.email, input.phone, input.source, status, owner, input.notes,
              company, *contact}));
  // A given id is the lead's id whether the statement inserted or updated; only a lead saved
  // without one takes the row id that SQLite generated.
  std::int64_t id = lead_id ? *lead_id : db.last_insert_rowid();
  TRY(append_event(db, "lead", id, lead_saved_message(status)));

  const std::string& follow_up = input.follow_up;
  // The follow-up date is passed through unchecked as the Call activity's "due", linked to this
  // lead and owned by its owner.
  if (!follow_up.empty()) {
    json call = {{"kind", "Call"},   {"name", "Follow up with " + name},
                 {"entity", "lead"}, {"record", id},
                 {"owner", owner},   {"due", follow_up}};
    TRY(create_activity(db, call));
  }
  return id;
}

}  // namespace velmar::sales
