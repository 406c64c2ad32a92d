// SQL functions that the layers above define on a connection without seeing
// the C API.
#pragma once

#include <string_view>

#include "base/error.h"

namespace velmar::db {

class Db;

// A test of two texts, as UTF-8 bytes.
using TextPredicate = bool (*)(std::string_view, std::string_view);

// Makes `name(a, b)` callable on this connection: NULL when either argument
// is NULL, else 1 when `test` holds for the two values read as text and 0
// when not. Deterministic, and callable from statements only, never from a
// schema, a view or a trigger. The first call for a name on a connection
// defines it; later calls for that name do nothing. A failure carries
// SQLite's message.
Status define_text_predicate(Db& db, const char* name, TextPredicate test);

}  // namespace velmar::db
