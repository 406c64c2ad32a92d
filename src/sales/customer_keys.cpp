/*
 * Keeps, for each database file, an in-memory index from hashed contact email, phone, phone digits
 * and company name keys to row ids, and answers key_candidates with the ids whose keys may match.
 * Each query first brings the index up to date through db::history_since, rereading everything or
 * only the changed rows, then looks up each key and adds the rows listed as open changes of the
 * looked-up table. Matching is by 64-bit hash and replaced entries are never removed, so the ids
 * can include rows that do not match. An empty optional means no answer is available.
 */
#include "sales/customer_keys.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/history.h"
#include "db/sqlite.h"
#include "sales/customers.h"

namespace velmar::sales {
namespace {

using Entry = std::pair<std::uint64_t, std::int64_t>;  // key hash, row id

// Distinct keys can share a hash, so a found id only may match.
std::uint64_t key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

// Entries of one key column: a sorted run and the few added since.
class Column {
 public:
  // New entries go unsorted into recent_ and are folded into sorted_ once more than 4096 wait.
  void add(std::string_view key, std::int64_t id) {
    recent_.emplace_back(key_hash(key), id);
    if (recent_.size() > kMaxRecent) merge();
  }
  void merge() {
    // Sorting the new run and merging it in keeps sorted_ ordered by hash, then id, which find
    // relies on.
    std::sort(recent_.begin(), recent_.end());
    auto middle = static_cast<std::ptrdiff_t>(sorted_.size());
    sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
    std::inplace_merge(sorted_.begin(), sorted_.begin() + middle, sorted_.end());
    recent_.clear();
  }
  void clear() {
    sorted_.clear();
    recent_.clear();
  }
  void find(std::string_view key, std::vector<std::int64_t>& ids) const {
    std::uint64_t hash = key_hash(key);
    // INT64_MIN as the id puts lower_bound on the first entry of this hash, whatever its id.
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), Entry{hash, INT64_MIN});
    for (; it != sorted_.end() && it->first == hash; ++it) ids.push_back(it->second);
    // The unsorted entries, at most 4096, are scanned one by one.
    for (const Entry& e : recent_)
      if (e.first == hash) ids.push_back(e.second);
  }
  std::size_t size() const { return sorted_.size() + recent_.size(); }

 private:
  static constexpr std::size_t kMaxRecent = 4096;
  std::vector<Entry> sorted_, recent_;
};

constexpr std::string_view kContacts = "contacts";
constexpr std::string_view kCompanies = "companies";

// The key table of one file.
class FileKeys {
 public:
  std::mutex mutex;

  Result<std::optional<std::vector<std::int64_t>>> candidates(db::Db& db, std::span<const KeyLookup> lookups) {
    std::optional<db::HistoryChanges> changes = db::history_since(db, synced_);
    if (!changes) return std::optional<std::vector<std::int64_t>>();
    // Everything again, too, once the rows read again since the last full
    // read (each may have left an old entry behind) pass half the entries.
    const bool whole = changes->whole || synced_.generation == 0 || stale_ > size() / 2 + 1000;
    // If the read below fails, generation 0 stays and forces a full read on the next call.
    synced_ = {};  // read everything next time unless this read completes
    TRY(whole ? read_all(db) : read_rows(db, changes->rows));
    synced_ = changes->now;

    std::vector<std::int64_t> ids;
    std::string_view table = kContacts;
    for (const KeyLookup& lookup : lookups) {
      // Once any lookup is on company_name, the open changes are taken from companies; otherwise
      // from contacts.
      if (lookup.column == KeyColumn::company_name) table = kCompanies;
      columns_[static_cast<int>(lookup.column)].find(lookup.key, ids);
    }
    // Open changes are added without any key check.
    for (const db::RowChange& change : changes->open)
      if (change.table == table) ids.push_back(change.row);
    std::sort(ids.begin(), ids.end());
    // One row can match several keys or also be an open change, so duplicates are removed.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return std::optional(std::move(ids));
  }

 private:
  Column& column(KeyColumn c) { return columns_[static_cast<int>(c)]; }
  std::size_t size() const {
    std::size_t n = 0;
    for (const Column& c : columns_) n += c.size();
    return n;
  }

  void add_contact(std::int64_t id, std::string_view email, std::string_view phone) {
    // Empty values are never indexed; a phone goes in both as text and as its digits, the latter
    // only when it has any.
    if (!email.empty()) column(KeyColumn::contact_email).add(nocase_key(email), id);
    if (!phone.empty()) {
      column(KeyColumn::contact_phone).add(nocase_key(phone), id);
      std::string digits = phone_digits(phone);
      if (!digits.empty()) column(KeyColumn::contact_digits).add(digits, id);
    }
  }
  void add_company(std::int64_t id, std::string_view name) {
    if (!name.empty()) column(KeyColumn::company_name).add(nocase_key(name), id);
  }

  Status read_all(db::Db& db) {
    // Rebuilding from nothing drops every stale entry, so the reread count starts again.
    for (Column& c : columns_) c.clear();
    stale_ = 0;
    {
      // The braces end this statement before the second one of the same name is prepared.
      db::Statement stmt = TRY(db.prepare("SELECT id,email,phone FROM contacts"));
      while (TRY(stmt.step())) add_contact(stmt.column_int64(0), stmt.column_text_view(1), stmt.column_text_view(2));
    }
    db::Statement stmt = TRY(db.prepare("SELECT id,name FROM companies"));
    while (TRY(stmt.step())) add_company(stmt.column_int64(0), stmt.column_text_view(1));
    // After this, recent_ is empty in every column.
    for (Column& c : columns_) c.merge();
    return {};
  }

  // Adds the present keys of rows that changed; their old entries stay.
  Status read_rows(db::Db& db, const std::vector<db::RowChange>& rows) {
    // Sets collapse repeated changes of one row, so each row is read once.
    std::unordered_set<std::int64_t> contacts, companies;
    for (const db::RowChange& change : rows) {
      if (change.table == kContacts) contacts.insert(change.row);
      else if (change.table == kCompanies) companies.insert(change.row);
    }
    for (std::int64_t id : contacts) {
      db::Statement stmt = TRY(db.prepare("SELECT email,phone FROM contacts WHERE id=?", {id}));
      // A row that no longer exists adds nothing, but its earlier entries remain.
      if (TRY(stmt.step())) add_contact(id, stmt.column_text_view(0), stmt.column_text_view(1));
    }
    for (std::int64_t id : companies) {
      db::Statement stmt = TRY(db.prepare("SELECT name FROM companies WHERE id=?", {id}));
      if (TRY(stmt.step())) add_company(id, stmt.column_text_view(0));
    }
    // Each reread row may have left an old entry behind, which the full-read threshold counts.
    stale_ += contacts.size() + companies.size();
    return {};
  }

  // Where the next history read starts.
  db::HistoryPoint synced_;  // generation 0: nothing read yet
  Column columns_[4];
  std::size_t stale_ = 0;  // rows read again since the last full read
};

std::shared_ptr<FileKeys> keys_of(const std::string& file) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<FileKeys>> files;
  std::lock_guard lock(mutex);
  // One index per file name, created on first use and kept for the process's life; this mutex
  // guards only the map.
  std::shared_ptr<FileKeys>& keys = files[file];
  if (!keys) keys = std::make_shared<FileKeys>();
  return keys;
}

}  // namespace

Result<std::optional<std::vector<std::int64_t>>> key_candidates(db::Db& db, std::span<const KeyLookup> lookups) {
  std::string file = db::history_file(db);
  // Without a history file or any lookup there is no answer.
  if (file.empty() || lookups.empty()) return std::optional<std::vector<std::int64_t>>();
  for (const KeyLookup& lookup : lookups)
    if (lookup.key.empty() || lookup.key == nocase_key("")) return std::optional<std::vector<std::int64_t>>();
  std::shared_ptr<FileKeys> keys = keys_of(file);
  // The per-file lock is held through the sync and the lookup, so two calls on one file never
  // rebuild at once.
  std::lock_guard lock(keys->mutex);
  return keys->candidates(db, lookups);
}

}  // namespace velmar::sales
