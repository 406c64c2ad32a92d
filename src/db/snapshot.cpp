#include "db/snapshot.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <fmt/format.h>
#include <optional>

#include "base/text.h"
#include "db/sqlite.h"

namespace velmar::db {
namespace {

// Reading order; it decides which error wins when several tables are bad.
constexpr std::array<std::string_view, 9> kTables = {
    "contacts", "companies", "leads", "deals", "activities", "events", "quotes", "tickets", "ticket_updates"};
static_assert(kTables == kSnapshotTables);

// Names the first invalid UTF-8 sequence of `text`, which starts at `offset`:
// its length (the lead byte and the continuation bytes that were still
// acceptable), or that the text ends inside it.
std::string utf8_error_text(std::string_view text, std::size_t offset) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(offset);
  std::size_t want = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) want = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    want = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    want = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  std::size_t good = 1;
  for (; want > 1 && good < want; ++good) {
    if (offset + good >= text.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", offset);
    unsigned char c = byte(offset + good);
    bool ok = good == 1 ? c >= low && c <= high : (c & 0xC0) == 0x80;
    if (!ok) break;
  }
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", good, offset);
}

Result<json> column_value(const Statement& stmt, int i, bool items) {
  switch (stmt.column_type(i)) {
    case SQLITE_NULL:
      return json(nullptr);
    case SQLITE_INTEGER:
      return json(stmt.column_int64(i));
    case SQLITE_TEXT: {
      std::string text = stmt.column_text(i);
      if (items) {
        try {
          return json::parse(text);
        } catch (const json::exception& e) {  // parse_error, or out_of_range for a number too large
          return fail(e.what());
        }
      }
      std::size_t bad = 0;
      if (!is_valid_utf8(text, &bad)) return fail(utf8_error_text(text, bad));
      return json(std::move(text));
    }
    default:
      return fail("Unexpected CRM column type");
  }
}

Result<json> read_table(Db& db, std::string_view table) {
  Statement stmt = TRY(db.prepare(fmt::format("SELECT * FROM {} ORDER BY id DESC", table)));
  int columns = stmt.column_count();
  std::vector<std::string> names;
  std::vector<bool> items;
  for (int i = 0; i < columns; ++i) {
    names.push_back(stmt.column_name(i));
    items.push_back(names.back() == "items");
  }
  // The row objects are built in ascending key order, so that each insertion
  // lands at the end of the map; of two columns with one name the later wins.
  std::vector<int> order(columns);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return names[a] < names[b]; });
  std::vector<int> keys;
  for (std::size_t k = 0; k < order.size(); ++k)
    if (k + 1 == order.size() || names[order[k + 1]] != names[order[k]]) keys.push_back(order[k]);

  json::array_t rows;
  std::vector<json> values(columns);
  while (TRY(stmt.step())) {
    // Values are read in column order: that decides which error is reported.
    for (int i = 0; i < columns; ++i) values[i] = TRY(column_value(stmt, i, items[i]));
    json::object_t row;
    for (int i : keys) row.emplace_hint(row.end(), names[i], std::move(values[i]));
    rows.emplace_back(std::move(row));
  }
  return json(std::move(rows));
}

// As column_value, but plain text is checked in place instead of copied.
Status check_column_value(const Statement& stmt, int i, bool items) {
  if (items || stmt.column_type(i) != SQLITE_TEXT) {
    TRY(column_value(stmt, i, items));
    return {};
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), i));
  std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt.raw(), i)));
  std::size_t bad = 0;
  if (!is_valid_utf8(text, &bad)) return fail(utf8_error_text(text, bad));
  return {};
}

Status check_table(Db& db, std::string_view table) {
  Statement stmt = TRY(db.prepare(fmt::format("SELECT * FROM {} ORDER BY id DESC", table)));
  int columns = stmt.column_count();
  std::vector<bool> items;
  for (int i = 0; i < columns; ++i) items.push_back(stmt.column_name(i) == "items");
  while (TRY(stmt.step())) {
    for (int i = 0; i < columns; ++i) TRY(check_column_value(stmt, i, items[i]));
  }
  return {};
}

}  // namespace

Status check_snapshot_values(Db& db, std::span<const std::string_view> tables) {
  std::optional<Transaction> txn;
  if (!db.in_transaction()) txn.emplace(TRY(Transaction::begin(db, "BEGIN")));
  for (std::string_view table : tables) TRY(check_table(db, table));
  if (txn) TRY(txn->commit());
  return {};
}

Result<json> workspace_snapshot(Db& db) {
  std::optional<Transaction> txn;
  if (!db.in_transaction()) txn.emplace(TRY(Transaction::begin(db, "BEGIN")));
  json result = json::object();
  for (std::string_view table : kTables) result[std::string(table)] = TRY(read_table(db, table));
  if (txn) TRY(txn->commit());
  return result;
}

}  // namespace velmar::db
