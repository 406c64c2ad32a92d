#include "sales/customers.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "db/sqlite.h"
#include "sales/change_log.h"
#include "sales/readers.h"

namespace velmar::sales {
namespace {

struct CustomerKind {
  std::string_view kind;
  std::string_view update_sql;
  std::string_view insert_sql;
};

constexpr CustomerKind kCustomerKinds[] = {
    {"company", "UPDATE companies SET name=?1,email=?2,phone=?3,owner=?4,notes=?5,tags=?6 WHERE id=?7",
     "INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES(?,?,?,?,?,?)"},
    {"contact", "UPDATE contacts SET name=?1,email=?2,phone=?3,owner=?4,notes=?5,tags=?6 WHERE id=?7",
     "INSERT INTO contacts(name,email,phone,owner,notes,tags) VALUES(?,?,?,?,?,?)"},
};

struct UniqueLookup {
  std::string_view table;
  std::string_view sql;
};

// Indexed by UniqueColumn.
constexpr UniqueLookup kUniqueLookups[] = {
    {"companies", "SELECT id FROM companies WHERE name=?1 COLLATE NOCASE LIMIT 2"},
    {"contacts", "SELECT id FROM contacts WHERE email=?1 COLLATE NOCASE LIMIT 2"},
    {"contacts", "SELECT id FROM contacts WHERE phone=?1 COLLATE NOCASE LIMIT 2"},
};

constexpr const char* kDuplicateEmail =
    "A contact with this email address already exists. Open the existing contact instead.";
constexpr const char* kDuplicatePhone =
    "A contact with this phone number already exists. Open the existing contact instead.";
constexpr const char* kDuplicateCompany =
    "A company with this name already exists. Open the existing company instead.";

Result<std::vector<std::int64_t>> query_ids(db::Db& db, std::string_view sql, db::Params params) {
  db::Statement stmt = TRY(db.prepare(sql, params));
  std::vector<std::int64_t> ids;
  while (TRY(stmt.step())) ids.push_back(stmt.column_int64(0));
  return ids;
}

// Whether another contact's phone has these digits: one pass over the phones.
Result<bool> any_phone_matches(db::Db& db, std::string_view digits, std::int64_t except) {
  db::Statement stmt = TRY(db.prepare("SELECT id,phone FROM contacts WHERE id<>?", {except}));
  while (TRY(stmt.step())) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), 1));
    std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(stmt.raw(), 1));
    std::size_t matched = 0;
    bool equal = true;
    for (std::size_t i = 0; i < n && equal; ++i) {
      if (p[i] < '0' || p[i] > '9') continue;
      equal = matched < digits.size() && digits[matched] == p[i];
      ++matched;
    }
    if (equal && matched == digits.size()) return true;
  }
  return false;
}

Result<std::optional<std::int64_t>> company_link(db::Db& db, const json& input, std::string_view owner,
                                                 CustomerIndex* index) {
  if (auto company = json_int64(member(input, "company"))) {
    auto found = company_exists(db, *company);
    if (!found) {
      if (found.error().kind == ErrorKind::no_rows)
        return fail("Selected company no longer exists. Choose another company.");
      return std::unexpected(found.error());
    }
    return company;
  }
  std::string name = optional_text(input, "company_name");
  if (name.empty()) return std::optional<std::int64_t>();
  if (name.size() > kMaxTextBytes) return fail("Enter a valid company_name.");
  std::vector<std::int64_t> ids =
      index ? index->find(UniqueColumn::company_name, name, 0, 2)
            : TRY(query_ids(db, "SELECT id FROM companies WHERE name=? COLLATE NOCASE LIMIT 2", {name}));
  if (ids.size() > 1) return fail("More than one company has this name. Choose an existing company.");
  if (ids.size() == 1) return ids[0];
  TRY(db.run("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES(?,'','',?,'','')", {name, owner}));
  std::int64_t id = db.last_insert_rowid();
  if (index) index->add_company(id, name);
  return id;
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
  key.push_back('\0');
  key += std::to_string(text.size());
  return key;
}

// ---- CustomerIndex ----

Result<CustomerIndex> CustomerIndex::load(db::Db& db) {
  CustomerIndex index;
  {
    db::Statement stmt = TRY(db.prepare("SELECT id,email,phone FROM contacts"));
    while (TRY(stmt.step())) index.add_contact(stmt.column_int64(0), stmt.column_text(1), stmt.column_text(2));
  }
  db::Statement stmt = TRY(db.prepare("SELECT id,name FROM companies"));
  while (TRY(stmt.step())) index.add_company(stmt.column_int64(0), stmt.column_text(1));
  return index;
}

std::vector<std::int64_t> CustomerIndex::pick(const Map& map, const std::string& key, std::int64_t except,
                                              std::size_t limit) {
  std::vector<std::int64_t> ids;
  auto it = map.find(key);
  if (it == map.end()) return ids;
  for (std::int64_t id : it->second) {
    if (ids.size() == limit) break;
    if (id != except) ids.push_back(id);
  }
  return ids;
}

std::vector<std::int64_t> CustomerIndex::find(UniqueColumn column, std::string_view value, std::int64_t except,
                                              std::size_t limit) const {
  const Map& map = column == UniqueColumn::company_name    ? company_names_
                   : column == UniqueColumn::contact_email ? emails_
                                                           : phones_;
  return pick(map, nocase_key(value), except, limit);
}

bool CustomerIndex::phone_digits_taken(std::string_view digits, std::int64_t except) const {
  return !pick(digits_, std::string(digits), except, 1).empty();
}

void CustomerIndex::add_contact(std::int64_t id, std::string_view email, std::string_view phone) {
  emails_[nocase_key(email)].push_back(id);
  phones_[nocase_key(phone)].push_back(id);
  std::string digits = phone_digits(phone);
  if (!digits.empty()) digits_[digits].push_back(id);
}

void CustomerIndex::add_company(std::int64_t id, std::string_view name) {
  company_names_[nocase_key(name)].push_back(id);
}

// ---- lookups ----

Result<std::optional<std::int64_t>> query_optional_int64(db::Db& db, std::string_view sql, std::int64_t param) {
  db::Statement stmt = TRY(db.prepare(sql, {param}));
  if (!TRY(stmt.step())) return fail(kNoRowsText, ErrorKind::no_rows);
  if (stmt.column_type(0) == SQLITE_NULL) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stmt.column_int64(0));
}

Result<std::optional<std::int64_t>> contact_company(db::Db& db, std::int64_t contact) {
  return query_optional_int64(db, "SELECT company FROM contacts WHERE id=?", contact);
}

Result<std::string> company_name(db::Db& db, std::int64_t company) {
  return db.query_text("SELECT name FROM companies WHERE id=?", {company});
}

Status company_exists(db::Db& db, std::int64_t company) {
  TRY(db.query_int64("SELECT id FROM companies WHERE id=?", {company}));
  return {};
}

Result<std::optional<std::int64_t>> find_unique_record(db::Db& db, UniqueColumn column, std::string_view value,
                                                       CustomerIndex* index) {
  if (value.empty()) return std::optional<std::int64_t>();
  const UniqueLookup& lookup = kUniqueLookups[static_cast<int>(column)];
  std::vector<std::int64_t> ids =
      index ? index->find(column, value, 0, 2) : TRY(query_ids(db, lookup.sql, {value}));
  if (ids.empty()) return std::optional<std::int64_t>();
  if (ids.size() == 1) return std::optional<std::int64_t>(ids[0]);
  return fail(fmt::format("More than one {} record matches {}. Select the correct existing record.", lookup.table,
                          value));
}

Result<std::int64_t> save_customer(db::Db& db, const json& input, std::string_view kind, CustomerIndex* index) {
  const CustomerKind* customer = nullptr;
  for (const CustomerKind& k : kCustomerKinds)
    if (k.kind == kind) customer = &k;
  if (!customer) return fail("Unknown customer type");
  const bool contact = kind == "contact";

  std::string name = TRY(require_text(input, "name"));
  std::string owner = TRY(require_text(input, "owner"));
  std::optional<std::int64_t> id = json_int64(member(input, "id"));
  const std::int64_t except = id.value_or(0);
  std::string email = optional_text(input, "email");
  std::string phone = optional_text(input, "phone");

  std::optional<std::string> old_name;
  if (contact) {
    if (!email.empty()) {
      bool taken = index ? !index->find(UniqueColumn::contact_email, email, except, 1).empty()
                         : !TRY(query_ids(db, "SELECT id FROM contacts WHERE email=? COLLATE NOCASE AND id<>? LIMIT 1",
                                          {email, except}))
                                .empty();
      if (taken) return fail(kDuplicateEmail);
    }
    std::string digits = phone_digits(phone);
    if (!digits.empty()) {
      bool taken = index ? index->phone_digits_taken(digits, except) : TRY(any_phone_matches(db, digits, except));
      if (taken) return fail(kDuplicatePhone);
    }
    std::string preferred = optional_text(input, "preferred_contact");
    if (!preferred.empty() && preferred != "Email" && preferred != "Phone" && preferred != "Either")
      return fail("Choose a valid preferred contact method.");
  } else {
    bool taken = index ? !index->find(UniqueColumn::company_name, name, except, 1).empty()
                       : !TRY(query_ids(db, "SELECT id FROM companies WHERE name=? COLLATE NOCASE AND id<>? LIMIT 1",
                                        {name, except}))
                              .empty();
    if (taken) return fail(kDuplicateCompany);
    if (id) old_name = TRY(db.query_optional_text("SELECT name FROM companies WHERE id=?", {*id}));
  }

  std::string notes = optional_text(input, "notes");
  std::string tags = optional_text(input, "tags");
  if (id) {
    if (TRY(db.run(customer->update_sql, {name, email, phone, owner, notes, tags, *id})) == 0)
      return fail("Record no longer exists");
  } else {
    TRY(db.run(customer->insert_sql, {name, email, phone, owner, notes, tags}));
    id = db.last_insert_rowid();
    if (index) {
      if (contact) index->add_contact(*id, email, phone);
      else index->add_company(*id, name);
    }
  }

  if (contact) {
    TRY(db.run("UPDATE contacts SET address=?,job_title=?,preferred_contact=? WHERE id=?",
               {optional_text(input, "address"), optional_text(input, "job_title"),
                optional_text(input, "preferred_contact"), *id}));
    std::optional<std::int64_t> link = TRY(company_link(db, input, owner, index));
    TRY(db.run("UPDATE contacts SET company=? WHERE id=?", {link, *id}));
  } else if (old_name && *old_name != name) {
    TRY(db.run("UPDATE leads SET company_name=? WHERE company=?", {name, *id}));
  }

  TRY(append_event(db, kind, *id, kCustomerSaved));
  return *id;
}

}  // namespace velmar::sales
