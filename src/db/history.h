// The history of a database file as this process saw it: which rows of some
// tables its own connections changed, and whether those were all the changes
// the file had. A value derived from the rows (a lookup table, say) can then
// outlive the connection that read them: before it is used again it asks what
// changed since it was read, and reads those rows again, or everything when
// the answer is not known.
//
// How the history knows that nothing else wrote to the file:
// - a watched connection reads, inside its first transaction, the file's
//   change counter and schema cookie (header bytes 24 and 40; every commit
//   in rollback-journal mode moves the counter, while one kept in a
//   write-ahead log moves neither, so a file in that mode has no history)
//   and its device, inode, size and modification time; the history continues
//   only when they are what the last watched connection left behind;
// - while a connection is watched, no other connection of this process may be
//   watched on the same file (the history then breaks for both);
// - each answer of history_since checks, with SQLite's data_version and inside
//   the caller's transaction, that no other connection committed since this
//   one started;
// - at its close the connection checks the same, and that its schema cookie
//   did not move; only then does it leave its mark for the next one;
// - a copy into the connection (a restore) breaks the history outright.
// Changed rows are seen through SQLite's update hook, which misses rows that
// a DELETE without WHERE or a REPLACE conflict removes (the rows put in their
// place are seen): a derived value must bear rows that vanished unseen.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmar::db {

class Db;

// A place in a file's history; generation 0 is before any.
struct HistoryPoint {
  std::uint64_t generation = 0;
  std::uint64_t sequence = 0;
};

struct RowChange {
  std::string_view table;
  std::int64_t row;
};

struct HistoryChanges {
  // The history does not reach back to `since`: read every row again.
  bool whole = false;
  // Otherwise the rows changed between `since` and `now` by connections now
  // closed; the same row may come more than once.
  std::vector<RowChange> rows;
  // Rows this connection changed so far (in its open transaction too, or in
  // one it rolled back): they reach `rows` once it closes.
  std::vector<RowChange> open;
  HistoryPoint now;
};

// Starts the history watch of `db`, recording the changed rows of `tables`
// (names that outlive the program, string literals). To be called inside the
// connection's first transaction, once it holds the file's lock and before it
// writes. The watch ends when the connection closes.
Status watch_history(Db& db, std::initializer_list<std::string_view> tables);

// What changed since `since`, as seen from `db` in its open transaction; none
// when `db` is not watched, is outside a transaction, or its history broke
// while it was open (another connection of this process to the file, a copy
// into it, another connection's commit): a derived value can then not be
// trusted, and the caller reads what it needs from the rows themselves.
std::optional<HistoryChanges> history_since(Db& db, HistoryPoint since);

// The file whose history `db` follows ("" when it is not watched): the key
// for values derived from it.
std::string history_file(const Db& db);

// Ends the history of the file that `db` has open: the connection is about to
// change it in a way the watch does not see.
void break_history(Db& db);

}  // namespace velmar::db
