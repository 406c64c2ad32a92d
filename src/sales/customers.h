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

// Lookups of contacts and companies that a CSV import keeps for its
// duration, so that a record does not rescan the tables. They answer as the
// SQL lookups do as long as every write of these columns during the import
// goes through save_customer (an import only creates records).
class CustomerIndex {
 public:
  static Result<CustomerIndex> load(db::Db& db);
  // Up to `limit` ids whose column equals `value` under NOCASE, other than `except`.
  std::vector<std::int64_t> find(UniqueColumn column, std::string_view value, std::int64_t except,
                                 std::size_t limit) const;
  bool phone_digits_taken(std::string_view digits, std::int64_t except) const;
  void add_contact(std::int64_t id, std::string_view email, std::string_view phone);
  void add_company(std::int64_t id, std::string_view name);

 private:
  using Map = std::unordered_map<std::string, std::vector<std::int64_t>>;
  static std::vector<std::int64_t> pick(const Map& map, const std::string& key, std::int64_t except,
                                        std::size_t limit);
  Map emails_, phones_, company_names_, digits_;
};

// Creates (no integer `id`) or updates a company or contact; `kind` is
// "company" or "contact". Returns the record's id.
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
