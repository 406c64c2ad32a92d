/*
 * Saves companies and contacts under the duplicate rules, and answers the shared one-row customer
 * lookups. save_customer checks the kind, then uses either the caller's CustomerIndex or one of
 * its own filled by prefetch. It checks the e-mail, the phone digits or the company name against
 * that index, then updates or inserts the row, links a contact's company through company_link, and
 * logs an event. CustomerIndex keeps lists of ids per key, keyed by nocase_key or by the phone's
 * digits, with a set per map of the keys already read from SQL. read fetches any key not yet read,
 * and add_contact and add_company append the rows that this index's saves create, so later lookups
 * in the same call see them.
 */
#include "sales/customers.h"

#include <fmt/format.h>

#include "db/functions.h"
#include "db/sqlite.h"
#include "sales/change_log.h"
#include "sales/readers.h"

namespace velmar::sales {
namespace {

// Ties a kind name to its update and insert statements. The update binds ?1 to ?6 from the shared
// columns and ?7 to the id, so save_customer passes the same seven values for either kind.
struct CustomerKind {
  std::string_view kind;
  std::string_view update_sql;
  std::string_view insert_sql;
};

// The contact insert takes four more values than the company one (address, job_title,
// preferred_contact, company), which save_customer binds in that order.
constexpr CustomerKind kCustomerKinds[] = {
    {"company", "UPDATE companies SET name=?1,email=?2,phone=?3,owner=?4,notes=?5,tags=?6 WHERE id=?7",
     "INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES(?,?,?,?,?,?)"},
    {"contact", "UPDATE contacts SET name=?1,email=?2,phone=?3,owner=?4,notes=?5,tags=?6 WHERE id=?7",
     "INSERT INTO contacts(name,email,phone,owner,notes,tags,address,job_title,preferred_contact,company) "
     "VALUES(?,?,?,?,?,?,?,?,?,?)"},
};

// Table names of find_unique_record's message, indexed by UniqueColumn.
constexpr std::string_view kUniqueTables[] = {"companies", "contacts", "contacts"};

constexpr const char* kDuplicateEmail =
    "A contact with this email address already exists. Open the existing contact instead.";
constexpr const char* kDuplicatePhone =
    "A contact with this phone number already exists. Open the existing contact instead.";
constexpr const char* kDuplicateCompany = "A company with this name already exists. Open the existing company instead.";

// Whether the ASCII digits of `text`, in order, are exactly `digits`.
bool digits_equal(std::string_view text, std::string_view digits) {
  // Walks the text once, skipping non-digits, and each digit must be the next expected one. "(1)
  // 2-3" against "123" matches; against "12" it fails at the 3, and against "1234" it fails at the
  // end because matched stops at 3.
  std::size_t matched = 0;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (matched == digits.size() || digits[matched] != c) return false;
    ++matched;
  }
  return matched == digits.size();
}

// phone_digits_equal(phone, digits): 1 when the phone's digits are the given
// digits, 0 when not, NULL when either is NULL. Defined on a connection when
// its first contact lookup needs it; callable from statements only, never
// from a schema.
Status define_phone_digits_equal(db::Db& db) {
  // The function has to be defined before any statement that calls it is prepared, which is why
  // read calls this ahead of preparing its contacts query.
  return db::define_text_predicate(db, "phone_digits_equal", digits_equal);
}

// Resolves the contact's company. A chosen id must still exist. Otherwise the name is looked up
// through the index, and with no match a new company is inserted that carries only the name and
// the contact's owner.
Result<std::optional<std::int64_t>> company_link(db::Db& db, const CustomerInput& input, CustomerIndex& index) {
  if (input.company) {
    auto found = company_exists(db, *input.company);
    if (!found) {
      // Only a missing row becomes the message for the user; any other database error passes
      // through unchanged.
      if (found.error().kind == ErrorKind::no_rows)
        return fail("Selected company no longer exists. Choose another company.");
      return std::unexpected(found.error());
    }
    return input.company;
  }
  const std::string& name = input.company_name;
  // With no chosen company and no name, the contact has no company.
  if (name.empty()) return std::optional<std::int64_t>();
  if (name.size() > kMaxTextBytes) return fail("Enter a valid company_name.");
  // Asking for at most two ids is enough to tell a single match from an ambiguous one.
  std::vector<std::int64_t> ids = TRY(index.find(db, UniqueColumn::company_name, name, 0, 2));
  if (ids.size() > 1) return fail("More than one company has this name. Choose an existing company.");
  if (ids.size() == 1) return ids[0];
  TRY(db.run("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES(?,'','',?,'','')", {name, input.owner}));
  std::int64_t id = db.last_insert_rowid();
  // Filing the new company in the index lets a later save through the same index find it by name
  // instead of inserting a second one.
  index.add_company(id, name);
  return id;
}

// A linear scan over the two kinds; any other text gives null, which both save_customer overloads
// turn into "Unknown customer type".
const CustomerKind* find_kind(std::string_view kind) {
  for (const CustomerKind& k : kCustomerKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

}  // namespace

std::string phone_digits(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  return digits;
}

std::string nocase_key(std::string_view text) {
  // NOCASE compares bytes folded A-Z up to the shorter length, stops at a NUL
  // in the first operand, and then requires equal lengths.
  std::string key;
  for (char c : text) {
    if (c == '\0') break;
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  // Example: "Ab" gives "ab", then a NUL, then "2"; "AB" gives the same key, and "Abc" does not.
  // The folded part never holds a NUL, because the loop stops at the first one, so the prefix and
  // the length cannot run together.
  key.push_back('\0');
  // The length is that of the whole text, bytes after a NUL included, so texts with the same bytes
  // before a NUL but different lengths get different keys.
  key += std::to_string(text.size());
  return key;
}

// ---- CustomerIndex ----

Result<CustomerIndex> CustomerIndex::load(db::Db& db) {
  CustomerIndex index;
  // Contacts rows are tagged 0 and companies rows 1, so one pass over one statement fills all four
  // maps; the companies' fourth column is NULL because only contacts have phones.
  db::Statement stmt =
      TRY(db.prepare("SELECT 0,id,email,phone FROM contacts UNION ALL SELECT 1,id,name,NULL FROM companies"));
  while (TRY(stmt.step())) {
    // A value that is not a text (a BLOB another program wrote) equals no
    // text under NOCASE, but its bytes are read as text for the digits, as
    // the SQL lookups do. Its type is read before its text.
    const std::int64_t id = stmt.column_int64(1);
    const bool text = stmt.column_is_text(2);
    if (stmt.column_int64(0) == 0) {
      const bool phone_text = stmt.column_is_text(3);
      if (text) index.emails_[nocase_key(stmt.column_text_view(2))].push_back(id);
      std::string_view phone = stmt.column_text_view(3);
      if (phone_text) index.phones_[nocase_key(phone)].push_back(id);
      // Digits are filed for a phone of any type, text or not, as phone_digits_equal compares them
      // in read; a phone with no digits files nothing.
      index.add_digits(id, phone);
    } else if (text) {
      index.add_company(id, stmt.column_text_view(2));
    }
  }
  // complete_ makes loaded() true for every key, so find and phone_digits_taken never go back to
  // SQL for this index.
  index.complete_ = true;
  return index;
}

Status CustomerIndex::prefetch(db::Db& db, const Keys& keys) {
  Wanted wanted;
  // Each Want pairs the map key with the raw value that SQL compares: nocase_key for the NOCASE
  // columns, and the digit string itself for the digits, whose value views the local string that
  // outlives the read call.
  if (!keys.email.empty()) wanted.email = Want{nocase_key(keys.email), keys.email};
  if (!keys.phone.empty()) wanted.phone = Want{nocase_key(keys.phone), keys.phone};
  // The digits come from the same phone, so "+1 (555)" is looked up both as text and as "1555".
  std::string digits = phone_digits(keys.phone);
  if (!digits.empty()) wanted.digits = Want{digits, digits};
  if (!keys.company_name.empty()) wanted.company = Want{nocase_key(keys.company_name), keys.company_name};
  return read(db, std::move(wanted));
}

// One statement for the keys not read yet: the contacts part compares the
// e-mail, the phone and its digits (NULL for a key not asked about), the
// companies part the name. Each key's ids are read whole, so ids that
// add_contact or add_company put under it before are not doubled.
Status CustomerIndex::read(db::Db& db, Wanted wanted) {
  // Keys already read (every key after load) are dropped, so each key reaches SQL at most once per
  // index.
  if (wanted.email && loaded(email_keys_, wanted.email->key)) wanted.email.reset();
  if (wanted.phone && loaded(phone_keys_, wanted.phone->key)) wanted.phone.reset();
  if (wanted.digits && loaded(digit_keys_, wanted.digits->key)) wanted.digits.reset();
  if (wanted.company && loaded(company_keys_, wanted.company->key)) wanted.company.reset();
  const bool contacts = wanted.email || wanted.phone || wanted.digits;
  if (!contacts && !wanted.company) return {};

  static constexpr std::string_view kContactsPart =
      "SELECT 0,id,email=?1 COLLATE NOCASE,phone=?2 COLLATE NOCASE,phone_digits_equal(phone,?3) FROM contacts "
      "WHERE email=?1 COLLATE NOCASE OR phone=?2 COLLATE NOCASE OR (?3 IS NOT NULL AND phone_digits_equal(phone,?3))";
  // A key that is not asked about is bound as NULL. email=NULL and phone=NULL are never true, and
  // the ?3 IS NOT NULL guard keeps phone_digits_equal out of the WHERE for a missing digits key.
  auto bound = [](const std::optional<Want>& want) { return want ? db::Param(want->value) : db::Param(nullptr); };
  std::optional<db::Statement> stmt;
  // The companies-only statement does not call phone_digits_equal, so the function is defined only
  // when a contacts key is wanted.
  if (contacts) TRY(define_phone_digits_equal(db));
  if (contacts && wanted.company) {
    // Built once per process. The companies part returns 1 in column 2 and 0 in columns 3 and 4,
    // so its rows line up with the contacts part under UNION ALL and are filed only by the company
    // target.
    static const std::string both =
        std::string(kContactsPart) + " UNION ALL SELECT 1,id,1,0,0 FROM companies WHERE name=?4 COLLATE NOCASE";
    stmt =
        TRY(db.prepare(both, {bound(wanted.email), bound(wanted.phone), bound(wanted.digits), bound(wanted.company)}));
  } else if (contacts) {
    stmt = TRY(db.prepare(kContactsPart, {bound(wanted.email), bound(wanted.phone), bound(wanted.digits)}));
  } else {
    stmt = TRY(db.prepare("SELECT 1,id,1,0,0 FROM companies WHERE name=?1 COLLATE NOCASE", {bound(wanted.company)}));
  }

  // Each target names the rows it takes (by the tag in column 0) and the flag column for one map,
  // so one pass files an id under every key it matched. A contact whose e-mail and phone both
  // match lands in two maps.
  struct Target {
    int table;  // 0 contacts, 1 companies
    int column;
    const std::optional<Want>& want;
    Map& map;
    KeySet& keys;
  } targets[] = {{0, 2, wanted.email, emails_, email_keys_},
                 {0, 3, wanted.phone, phones_, phone_keys_},
                 {0, 4, wanted.digits, digits_, digit_keys_},
                 {1, 2, wanted.company, company_names_, company_keys_}};
  for (Target& t : targets)
    if (t.want) t.map[t.want->key].clear();
  // Only a flag of exactly 1 files the id, so a row selected for its e-mail is not filed under the
  // phone key unless its phone matched too.
  while (TRY(stmt->step())) {
    const std::int64_t table = stmt->column_int64(0);
    for (Target& t : targets)
      if (t.want && t.table == table && stmt->column_int64(t.column) == 1)
        t.map[t.want->key].push_back(stmt->column_int64(1));
  }
  // Keys are marked as read only after every row was stepped. If a step fails, TRY returns first,
  // and the next lookup reads the key again.
  for (Target& t : targets)
    if (t.want) t.keys.insert(t.want->key);
  return {};
}

std::vector<std::int64_t> CustomerIndex::pick(const Map& map, const std::string& key, std::int64_t except,
                                              std::size_t limit) {
  // Example: ids [5, 7, 9] with except 7 and limit 1 give [5]; with limit 2 they give [5, 9]. A
  // key never filed gives no ids.
  std::vector<std::int64_t> ids;
  auto it = map.find(key);
  if (it == map.end()) return ids;
  for (std::int64_t id : it->second) {
    if (ids.size() == limit) break;
    if (id != except) ids.push_back(id);
  }
  return ids;
}

Result<std::vector<std::int64_t>> CustomerIndex::find(db::Db& db, UniqueColumn column, std::string_view value,
                                                      std::int64_t except, std::size_t limit) {
  std::string key = nocase_key(value);
  switch (column) {
    case UniqueColumn::company_name:
      if (!loaded(company_keys_, key)) TRY(read(db, {.company = Want{key, value}}));
      return pick(company_names_, key, except, limit);
    case UniqueColumn::contact_email:
      if (!loaded(email_keys_, key)) TRY(read(db, {.email = Want{key, value}}));
      return pick(emails_, key, except, limit);
    case UniqueColumn::contact_phone:
      if (!loaded(phone_keys_, key)) TRY(read(db, {.phone = Want{key, value}}));
      return pick(phones_, key, except, limit);
  }
  // Reached only for a UniqueColumn value outside the three cases.
  return fail("Unknown lookup");
}

Result<bool> CustomerIndex::phone_digits_taken(db::Db& db, std::string_view digits, std::int64_t except) {
  // The digits are used as the key as they stand, unfolded, just as load and add_digits file them.
  std::string key(digits);
  if (!loaded(digit_keys_, key)) TRY(read(db, {.digits = Want{key, key}}));
  // A limit of 1 suffices, since any other id means the digits are taken.
  return !pick(digits_, key, except, 1).empty();
}

void CustomerIndex::add_contact(std::int64_t id, std::string_view email, std::string_view phone) {
  // Appended without reading SQL. If the key is read later, read clears its list first, so this id
  // is not counted twice.
  emails_[nocase_key(email)].push_back(id);
  phones_[nocase_key(phone)].push_back(id);
  add_digits(id, phone);
}

void CustomerIndex::add_digits(std::int64_t id, std::string_view phone) {
  std::string digits = phone_digits(phone);
  if (!digits.empty()) digits_[digits].push_back(id);
}

void CustomerIndex::add_company(std::int64_t id, std::string_view name) {
  company_names_[nocase_key(name)].push_back(id);
}

// ---- lookups ----

Result<std::optional<std::int64_t>> query_optional_int64(db::Db& db, std::string_view sql, std::int64_t param) {
  db::Statement stmt = TRY(db.prepare(sql, {param}));
  // A NULL column gives none, while no row at all is an error of kind no_rows, so callers can tell
  // the two apart.
  if (!TRY(stmt.step())) return fail(kNoRowsText, ErrorKind::no_rows);
  return stmt.column_optional_int64(0);
}

Result<std::optional<std::int64_t>> contact_company(db::Db& db, std::int64_t contact) {
  return query_optional_int64(db, "SELECT company FROM contacts WHERE id=?", contact);
}

Result<std::string> company_name(db::Db& db, std::int64_t company) {
  return db.query_text("SELECT name FROM companies WHERE id=?", {company});
}

Status company_exists(db::Db& db, std::int64_t company) {
  // Only whether a row was found matters; the query's error, which company_link inspects for
  // no_rows, is passed on.
  TRY(db.query_int64("SELECT id FROM companies WHERE id=?", {company}));
  return {};
}

Result<std::optional<std::int64_t>> find_unique_record(db::Db& db, UniqueColumn column, std::string_view value,
                                                       CustomerIndex* index) {
  // An empty value matches nothing, and is settled before any index is read.
  if (value.empty()) return std::optional<std::int64_t>();
  // Without the caller's index an empty one is used, so find reads just this one key from SQL.
  CustomerIndex own;
  std::vector<std::int64_t> ids = TRY((index ? *index : own).find(db, column, value, 0, 2));
  if (ids.empty()) return std::optional<std::int64_t>();
  if (ids.size() == 1) return std::optional<std::int64_t>(ids[0]);
  // kUniqueTables follows the enum's order: company_name, contact_email, contact_phone.
  return fail(fmt::format("More than one {} record matches {}. Select the correct existing record.",
                          kUniqueTables[static_cast<int>(column)], value));
}

Result<CustomerInput> parse_customer_input(const json& input) {
  CustomerInput parsed;
  // name is required before owner, so input that lacks both reports the name first.
  parsed.name = TRY(require_text(input, "name"));
  parsed.owner = TRY(require_text(input, "owner"));
  // A non-integer id reads as none, which makes the save a create.
  parsed.id = json_int64(member(input, "id"));
  parsed.email = optional_text(input, "email");
  parsed.phone = optional_text(input, "phone");
  parsed.notes = optional_text(input, "notes");
  parsed.tags = optional_text(input, "tags");
  parsed.address = optional_text(input, "address");
  parsed.job_title = optional_text(input, "job_title");
  parsed.preferred_contact = optional_text(input, "preferred_contact");
  parsed.company = json_int64(member(input, "company"));
  parsed.company_name = optional_text(input, "company_name");
  return parsed;
}

Result<CustomerInput> customer_input(const CustomerTexts& texts) {
  // Only the texts a lead carries are set. Address, job title, preferred contact, tags and
  // company_name stay empty, so a contact made from them links only to the given company id, if
  // any.
  CustomerInput input;
  input.name = TRY(checked_text(texts.name, "name"));
  input.owner = TRY(checked_text(texts.owner, "owner"));
  input.email = trimmed_text(texts.email);
  input.phone = trimmed_text(texts.phone);
  input.notes = trimmed_text(texts.notes);
  input.company = texts.company;
  return input;
}

Result<std::int64_t> save_customer(db::Db& db, const json& input, std::string_view kind, CustomerIndex* index) {
  // The kind is checked before parsing, so an unknown kind is reported ahead of any input error.
  if (!find_kind(kind)) return fail("Unknown customer type");
  CustomerInput parsed = TRY(parse_customer_input(input));
  return save_customer(db, parsed, kind, index);
}

Result<std::int64_t> save_customer(db::Db& db, const CustomerInput& input, std::string_view kind,
                                   CustomerIndex* index) {
  const CustomerKind* customer = find_kind(kind);
  if (!customer) return fail("Unknown customer type");
  const bool contact = kind == "contact";

  const std::string& name = input.name;
  const std::string& owner = input.owner;
  std::optional<std::int64_t> id = input.id;
  // When creating, 0 is the id to skip; when updating, the record's own id is skipped so that it
  // is not its own duplicate.
  const std::int64_t except = id.value_or(0);
  const std::string& email = input.email;
  const std::string& phone = input.phone;

  CustomerIndex own;
  CustomerIndex& lookups = index ? *index : own;
  if (!index) {
    // Every customer this save asks about, read in one pass.
    CustomerIndex::Keys keys;
    if (contact) {
      keys.email = email;
      keys.phone = phone;
      // A chosen company needs no name lookup, as company_link looks the name up only when no id
      // was chosen.
      if (!input.company) keys.company_name = input.company_name;
    } else {
      keys.company_name = name;
    }
    // With the caller's index nothing is prefetched, and keys it has not read are read one at a
    // time on their first lookup.
    TRY(own.prefetch(db, keys));
  }
  std::optional<std::string> old_name;
  if (contact) {
    if (!email.empty() && !TRY(lookups.find(db, UniqueColumn::contact_email, email, except, 1)).empty())
      return fail(kDuplicateEmail);
    std::string digits = phone_digits(phone);
    // Phones are compared by digits only, so "555-0100" and "(555) 0100" collide; a phone with no
    // digits is never checked.
    if (!digits.empty() && TRY(lookups.phone_digits_taken(db, digits, except))) return fail(kDuplicatePhone);
    const std::string& preferred = input.preferred_contact;
    if (!preferred.empty() && preferred != "Email" && preferred != "Phone" && preferred != "Either")
      return fail("Choose a valid preferred contact method.");
  } else {
    if (!TRY(lookups.find(db, UniqueColumn::company_name, name, except, 1)).empty()) return fail(kDuplicateCompany);
    // The old name is read before the update, so that a rename can be carried to the leads that
    // point at this company.
    if (id) old_name = TRY(db.query_optional_text("SELECT name FROM companies WHERE id=?", {*id}));
  }

  if (id) {
    // The duplicate checks ran first, so a refused save writes nothing here. Zero changed rows
    // means that the id names no record.
    if (TRY(db.run(customer->update_sql, {name, email, phone, owner, input.notes, input.tags, *id})) == 0)
      return fail("Record no longer exists");
    if (contact) {
      TRY(db.run("UPDATE contacts SET address=?,job_title=?,preferred_contact=? WHERE id=?",
                 {input.address, input.job_title, input.preferred_contact, *id}));
      // The company is resolved, and possibly created, after the main update, then written to the
      // contact in a separate statement.
      std::optional<std::int64_t> link = TRY(company_link(db, input, lookups));
      TRY(db.run("UPDATE contacts SET company=? WHERE id=?", {link, *id}));
    } else if (old_name && *old_name != name) {
      // Leads keep a copy of their company's name, which is refreshed only when the name actually
      // changed.
      TRY(db.run("UPDATE leads SET company_name=? WHERE company=?", {name, *id}));
    }
  } else if (contact) {
    // A new contact is written whole, in one statement, once its company is
    // known (a company created for it takes the companies' next id, as
    // before).
    std::optional<std::int64_t> link = TRY(company_link(db, input, lookups));
    TRY(db.run(customer->insert_sql, {name, email, phone, owner, input.notes, input.tags, input.address,
                                      input.job_title, input.preferred_contact, link}));
    id = db.last_insert_rowid();
    // Filing the new contact lets later saves through the same index see its e-mail, phone and
    // digits as taken.
    lookups.add_contact(*id, email, phone);
  } else {
    TRY(db.run(customer->insert_sql, {name, email, phone, owner, input.notes, input.tags}));
    id = db.last_insert_rowid();
    lookups.add_company(*id, name);
  }

  // The event is logged under the kind for creates and updates alike.
  TRY(append_event(db, kind, *id, kCustomerSaved));
  return *id;
}

}  // namespace velmar::sales
