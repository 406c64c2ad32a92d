// SQLite's online backup, and the file opens it relies on, behind two small
// calls: the backup rules (backup/) decide what is copied where and when.
#pragma once

#include <functional>

#include "base/error.h"

namespace velmar::db {

class Db;

// How a copy moves: `pages_per_step` pages a step, then a pause of
// `step_pause_ms` after a step that leaves pages to copy or finds the source
// busy, so that other readers of the source get their turn.
struct CopyPace {
  int pages_per_step;
  int step_pause_ms;
};

// Copies the main database of `source` over the main database of
// `destination` at `pace`. Another connection's change to the source makes
// SQLite start the copy over; from the first such restart on the rest is
// copied in one step, which holds the source's read lock until it is done, so
// that a writer that saves more often than the copy takes cannot keep it from
// ever ending. A run of busy steps that lasts the busy time-out gives up (the
// destination may be the source file itself, which never frees). An
// unfinished copy is rolled back by SQLite. A failure carries SQLite's text
// for the failing step, or the destination's message when the copy cannot
// start or finish. `between_steps`, when given, is called after every step
// that does not end the copy, just before the next one, when the copy holds no
// lock on the source: a seam for tests, whose other connections save there.
Status copy_database(Db& source, Db& destination, CopyPace pace, const std::function<void()>& between_steps = {});

// Makes every file open of the program's SQLite one that never waits: opening
// a named pipe for reading waits for a writer, so a pipe (or socket) is
// refused ("unable to open database file") instead of being opened, and
// anything else is opened as before. Db::open calls it once, before the
// program's first connection; true when it is in place.
bool open_files_without_waiting();

}  // namespace velmar::db
