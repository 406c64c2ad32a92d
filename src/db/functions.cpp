#include "db/functions.h"

#include <sqlite3.h>

#include <string>

#include "db/handle.h"
#include "db/sqlite.h"

namespace velmar::db {
namespace {

void call_text_predicate(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) return;
  auto text = [](sqlite3_value* v) {
    const unsigned char* p = sqlite3_value_text(v);
    return std::string_view(reinterpret_cast<const char*>(p), p ? sqlite3_value_bytes(v) : 0);
  };
  auto test = *static_cast<TextPredicate*>(sqlite3_user_data(context));
  std::string_view first = text(argv[0]);
  sqlite3_result_int(context, test(first, text(argv[1])) ? 1 : 0);
}

}  // namespace

Status define_text_predicate(Db& db, const char* name, TextPredicate test) {
  // Marks the connection once the function is defined; SQLite copies the key.
  std::string defined = std::string("velmar.") + name;
  sqlite3* connection = handle(db);
  if (sqlite3_get_clientdata(connection, defined.c_str())) return {};
  // SQLite owns the copy of `test` from here on, and frees it when the
  // definition ends, or at once when defining fails.
  auto* user_data = new TextPredicate(test);
  if (sqlite3_create_function_v2(connection, name, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, user_data,
                                 call_text_predicate, nullptr, nullptr,
                                 [](void* p) { delete static_cast<TextPredicate*>(p); }) != SQLITE_OK)
    return fail(db.errmsg());
  sqlite3_set_clientdata(connection, defined.c_str(), connection, nullptr);
  return {};
}

}  // namespace velmar::db
