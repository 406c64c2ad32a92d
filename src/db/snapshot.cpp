#include "db/snapshot.h"

#include <sqlite3.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <numeric>
#include <optional>

#include "base/text.h"
#include "db/sqlite.h"

namespace velmar::db {
namespace {

// Reading order; it decides which error wins when several tables are bad.
constexpr std::array<std::string_view, 9> kTables = {"contacts", "companies", "leads",   "deals",         "activities",
                                                     "events",   "quotes",    "tickets", "ticket_updates"};
static_assert(kTables == kSnapshotTables);

std::string items_too_deep_text() {
  return fmt::format("Stored items nest arrays and objects deeper than {} levels.", kMaxJsonDepth);
}

// The statement of one table, with its columns: their names, which of them
// hold JSON text ("items"), and the columns whose values the row objects
// show, in ascending order of their names (of two columns with one name the
// later wins).
struct TableReader {
  Statement stmt;
  std::vector<std::string> names;
  std::vector<bool> items;
  std::vector<int> keys;

  static Result<TableReader> open(Db& db, std::string_view table) {
    TableReader reader{TRY(db.prepare(fmt::format("SELECT * FROM {} ORDER BY id DESC", table))), {}, {}, {}};
    int columns = reader.stmt.column_count();
    for (int i = 0; i < columns; ++i) {
      reader.names.push_back(reader.stmt.column_name(i));
      reader.items.push_back(reader.names.back() == "items");
    }
    std::vector<int> order(columns);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return reader.names[a] < reader.names[b]; });
    for (std::size_t k = 0; k < order.size(); ++k)
      if (k + 1 == order.size() || reader.names[order[k + 1]] != reader.names[order[k]])
        reader.keys.push_back(order[k]);
    return reader;
  }

  // Applies the value rules to every column of the current row, in column
  // order (that decides which error is reported). The text an "items" value
  // is written as goes to `items_text` when given.
  Status check_row(std::vector<std::string>* items_text) const {
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
      switch (stmt.column_type(i)) {
        case SQLITE_NULL:
        case SQLITE_INTEGER: break;
        case SQLITE_TEXT: {
          std::string_view text = stmt.column_text_view(i);
          if (items[i]) {
            // Refused before any tree is built, as the page's requests are:
            // a tree this deep could not be written out or copied safely.
            if (json_depth(text, kMaxJsonDepth) > kMaxJsonDepth) return fail(items_too_deep_text());
            try {
              json value = json::parse(text);
              if (items_text) (*items_text)[i] = dump_compact(value);
            } catch (const json::exception& e) {  // parse_error, or out_of_range for a number too large
              return fail(e.what());
            }
            break;
          }
          TRY(check_utf8(text));
          break;
        }
        default: return fail("Unexpected CRM column type");
      }
    }
    return {};
  }

  // Appends the current row, checked, as its JSON object.
  void write_row(std::string& out, const std::vector<std::string>& items_text) const {
    out.push_back('{');
    bool first = true;
    for (int i : keys) {
      if (!first) out.push_back(',');
      first = false;
      append_json_string(out, names[i]);
      out.push_back(':');
      switch (stmt.column_type(i)) {
        case SQLITE_NULL: out.append("null"); break;
        case SQLITE_INTEGER: append_json_integer(out, stmt.column_int64(i)); break;
        default:
          if (items[i])
            out.append(items_text[i]);
          else
            append_json_string(out, stmt.column_text_view(i));
      }
    }
    out.push_back('}');
  }
};

Status write_table(Db& db, std::string_view table, std::string& out) {
  TableReader reader = TRY(TableReader::open(db, table));
  std::vector<std::string> items_text(reader.names.size());
  out.push_back('[');
  bool first = true;
  while (TRY(reader.stmt.step())) {
    TRY(reader.check_row(&items_text));
    if (!first) out.push_back(',');
    first = false;
    reader.write_row(out, items_text);
  }
  out.push_back(']');
  return {};
}

Status check_table(Db& db, std::string_view table) {
  TableReader reader = TRY(TableReader::open(db, table));
  while (TRY(reader.stmt.step())) TRY(reader.check_row(nullptr));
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

Result<std::string> workspace_snapshot_text(Db& db) {
  std::optional<Transaction> txn;
  if (!db.in_transaction()) txn.emplace(TRY(Transaction::begin(db, "BEGIN")));
  // Written in ascending order of the table names, straight into the one
  // text. When a table fails, the error reported is the first one in reading
  // order, which a check of the same transaction finds.
  std::array<std::string_view, kTables.size()> sorted = kTables;
  std::sort(sorted.begin(), sorted.end());
  std::string out = "{";
  for (std::string_view table : sorted) {
    if (out.size() > 1) out.push_back(',');
    append_json_string(out, table);
    out.push_back(':');
    if (auto written = write_table(db, table, out); !written) {
      std::string().swap(out);
      TRY(check_snapshot_values(db, kTables));
      return std::unexpected(std::move(written.error()));
    }
  }
  out.push_back('}');
  if (txn) TRY(txn->commit());
  return out;
}

Result<json> workspace_snapshot(Db& db) {
  std::string text = TRY(workspace_snapshot_text(db));
  return json::parse(text);
}

}  // namespace velmar::db
