// Customers: companies and contacts. save_customer creates or updates either
// kind under the duplicate rules (e-mail and company name ignoring ASCII
// letter case, phone by its digits) and is how every other handler creates a
// customer. Also the shared one-row lookups of the sales handlers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace velmar::db {
class Db;
}

namespace velmar::sales {

// The columns that find_unique_record searches.
enum class UniqueColumn { company_name, contact_email, contact_phone };

// The ASCII digits 0 to 9 of a text, in order: "(1) 2-3" gives "123".
std::string phone_digits(std::string_view text);
// The key under which SQLite's NOCASE collation finds a text equal to
// another: ASCII letters folded, and NOCASE's treatment of NUL bytes kept.
std::string nocase_key(std::string_view text);

// The duplicate lookups of the customer rules (companies by name, contacts
// by e-mail or phone under NOCASE, contacts by phone digits), answered from
// the records read into it inside the caller's transaction. It answers as the
// SQL lookups would as long as the keyed columns change, while it lives, only
// through save_customer creating records, which adds them: it serves one
// handler call, or one import (an import only creates), and is dropped with
// it. Nothing of it is kept between calls.
//
// Two ways to fill it: load() reads every contact's e-mail and phone and
// every company's name in one pass, for an import that asks about thousands
// of keys; prefetch() reads, in one pass over the same columns, the records
// that match the keys one save asks about, SQLite comparing the texts under
// NOCASE and the phone digits itself. A key that neither read is read on its
// first lookup.
class CustomerIndex {
 public:
  CustomerIndex() = default;
  static Result<CustomerIndex> load(db::Db& db);
  // The keys of one save; empty values are skipped.
  struct Keys {
    std::string_view email, phone;  // contacts by e-mail, by phone and by the phone's digits
    std::string_view company_name;  // companies by name
  };
  // Reads the contacts whose e-mail or phone equals these values under NOCASE
  // or whose phone digits equal those of `phone`, and the companies whose
  // name equals `company_name` under NOCASE, in one statement. Keys read
  // before are not read again.
  Status prefetch(db::Db& db, const Keys& keys);
  // Up to `limit` ids whose column equals `value` under NOCASE, other than
  // `except`, in row id order.
  Result<std::vector<std::int64_t>> find(db::Db& db, UniqueColumn column, std::string_view value, std::int64_t except,
                                         std::size_t limit);
  // Whether a contact other than `except` has a phone with exactly these digits.
  Result<bool> phone_digits_taken(db::Db& db, std::string_view digits, std::int64_t except);
  void add_contact(std::int64_t id, std::string_view email, std::string_view phone);
  void add_company(std::int64_t id, std::string_view name);

 private:
  using Map = std::unordered_map<std::string, std::vector<std::int64_t>>;
  using KeySet = std::unordered_set<std::string>;
  // A key of one of the maps and the value that SQL compares for it.
  struct Want {
    std::string key;
    std::string_view value;
  };
  struct Wanted {
    std::optional<Want> email, phone, digits, company;
  };
  Status read(db::Db& db, Wanted wanted);
  void add_digits(std::int64_t id, std::string_view phone);
  bool loaded(const KeySet& keys, const std::string& key) const { return complete_ || keys.contains(key); }
  static std::vector<std::int64_t> pick(const Map& map, const std::string& key, std::int64_t except, std::size_t limit);
  bool complete_ = false;
  Map emails_, phones_, company_names_, digits_;
  KeySet email_keys_, phone_keys_, company_keys_, digit_keys_;
};

// What a save of a company or a contact takes. Every text is trimmed of
// Unicode White_Space; `name` and `owner` hold 1 to 2000 bytes. The last
// five members are read for contacts only.
struct CustomerInput {
  std::optional<std::int64_t> id;  // the record to update; none creates one
  std::string name, owner, email, phone, notes, tags;
  std::string address, job_title, preferred_contact;
  std::optional<std::int64_t> company;  // the chosen company
  std::string company_name;             // else the company found, or created, by this name
};

// Reads the page's input object: the members of CustomerInput's names, an
// integer `id` and `company` (none for any other value), texts of any other
// type read as empty. Fails with "Enter a valid name." and then
// "Enter a valid owner.".
Result<CustomerInput> parse_customer_input(const json& input);

// The customer that another record's texts describe (a lead's), checked and
// trimmed as parse_customer_input checks and trims them.
struct CustomerTexts {
  std::string_view name, owner, email, phone, notes;
  std::optional<std::int64_t> company;
};
Result<CustomerInput> customer_input(const CustomerTexts& texts);

// Creates (no `id`) or updates a company or contact; `kind` is "company" or
// "contact". Returns the record's id. Without an index the call reads the
// records its duplicate rules ask about into one of its own.
Result<std::int64_t> save_customer(db::Db& db, const CustomerInput& input, std::string_view kind,
                                   CustomerIndex* index = nullptr);
// The same from the page's input object; an unknown kind is refused before
// the input is read.
Result<std::int64_t> save_customer(db::Db& db, const json& input, std::string_view kind,
                                   CustomerIndex* index = nullptr);

// The one record whose column equals `value` ignoring ASCII letter case;
// none for no match or an empty value; fails when two records match.
Result<std::optional<std::int64_t>> find_unique_record(db::Db& db, UniqueColumn column, std::string_view value,
                                                       CustomerIndex* index = nullptr);

// One-row lookups; a missing row fails with "Query returned no rows".
Result<std::optional<std::int64_t>> contact_company(db::Db& db, std::int64_t contact);
Result<std::string> company_name(db::Db& db, std::int64_t company);
Status company_exists(db::Db& db, std::int64_t company);
// A statement's first column of its first row as an optional integer
// (NULL gives none); a missing row fails with "Query returned no rows".
Result<std::optional<std::int64_t>> query_optional_int64(db::Db& db, std::string_view sql, std::int64_t param);

}  // namespace velmar::sales
