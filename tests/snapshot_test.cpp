// The workspace snapshot: every record as JSON, or the first bad value's error.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>

#include "base/text.h"
#include "db/snapshot.h"
#include "db/sqlite.h"
#include "db/workspace.h"
#include "support.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Rows for five tables, with a NULL company on contact 1, a name holding double quotes to test
// escaping, and quote items stored as JSON text whose keys are not in sorted order.
constexpr std::string_view kFixture =
    "INSERT INTO companies(id,name,email,phone,owner,notes,tags) VALUES"
    " (1,'Acme','','','Ann','',''), (2,'Beta \xC3\xA9','b@x','','Ann','','vip');"
    "INSERT INTO contacts(id,company,name,email,phone,owner,notes,tags) VALUES"
    " (1,NULL,'Cy','','','Ann','',''), (2,1,'Di \"D\"','','','Ann','','');"
    "INSERT INTO deals(id,lead,contact,name,stage,value,currency,probability,expected,next_action,owner,created)"
    " VALUES (1,NULL,2,'Big','Proposal',150000,'LKR',40,'','Call','Ann','2026-01-02');"
    "INSERT INTO quotes(id,number,revision,deal,issued,valid,customer,company_name,address,currency,items,"
    "subtotal,discount,tax,total,accepted) VALUES (1,1,1,1,'2026-01-02','2026-02-01','Di','Acme','','LKR',"
    "'[{\"total\":150000,\"description\":\"Setup\",\"quantity\":1000,\"price\":150000}]',150000,0,0,150000,NULL);"
    "INSERT INTO activities(id,lead,contact,company,deal,kind,name,due,owner,completed,outcome)"
    " VALUES (1,NULL,NULL,NULL,1,'Call','Kick-off','2026-01-03','Ann',NULL,'');";

// The snapshot as a JSON tree, built value by value and written with the JSON
// library: the form the text writer must reproduce byte for byte.
Result<json> reference_snapshot(db::Db& db) {
  // Builds one key per table in kSnapshotTables, with rows in descending id order. NULL maps to
  // null and integers to int64. Text is checked for valid UTF-8, except "items", which is parsed
  // into nested JSON. Any other storage class, REAL or BLOB, fails with "Unexpected CRM column
  // type". TRY returns the first error at once.
  json result = json::object();
  for (std::string_view table : db::kSnapshotTables) {
    auto stmt = TRY(db.prepare(fmt::format("SELECT * FROM {} ORDER BY id DESC", table)));
    int columns = stmt.column_count();
    json::array_t rows;
    while (true) {
      // step() yields true while a row is available and false once the table is exhausted.
      if (!TRY(stmt.step())) break;
      json row = json::object();
      for (int i = 0; i < columns; ++i) {
        std::string name = stmt.column_name(i);
        switch (stmt.column_type(i)) {
          case SQLITE_NULL: row[name] = nullptr; break;
          case SQLITE_INTEGER: row[name] = stmt.column_int64(i); break;
          case SQLITE_TEXT: {
            std::string text = stmt.column_text(i);
            if (name == "items") {
              row[name] = json::parse(text);
            } else {
              if (!is_valid_utf8(text)) return fail("invalid utf-8");
              row[name] = text;
            }
            break;
          }
          default: return fail("Unexpected CRM column type");
        }
      }
      rows.push_back(std::move(row));
    }
    // Keys are sorted by the JSON object, so table order in the output is alphabetical whatever
    // the order of kSnapshotTables.
    result[std::string(table)] = std::move(rows);
  }
  return result;
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { make_fixture(); }

  // A new workspace database holding kFixture.
  void make_fixture() {
    // db_ is closed first because replacing dir_ destroys the old TempDir, which deletes the
    // folder the open database lives in.
    db_.close();
    dir_ = std::make_unique<TempDir>();
    auto opened = db::open_workspace(dir_->path(), "ws-1");
    ASSERT_TRUE(opened.has_value()) << opened.error().text;
    db_ = std::move(*opened);
    ASSERT_TRUE(db_.exec(kFixture));
  }

  // Changes the file through a plain connection: no foreign keys, no
  // pragmas, as another tool would.
  void tamper(std::string_view sql) {
    // A second connection to the same file, so db_ sees the change on its next read.
    auto other = db::Db::open(db::workspace_file(dir_->path(), "ws-1").string(), db::kReadWriteCreate);
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(other->exec(sql)) << sql;
  }

  std::unique_ptr<TempDir> dir_;
  db::Db db_;
};

TEST_F(SnapshotTest, SerializedText) {
  ASSERT_OK_AND_GET(snapshot, db::workspace_snapshot(db_));
  // Keys are alphabetical at every level, rows run from the highest id down, and empty tables
  // appear as []. Columns the fixture left unset, such as address, job_title, closed and reason,
  // show their defaults.
  EXPECT_EQ(snapshot.dump(),
            R"({"activities":[{"company":null,"completed":null,"contact":null,"deal":1,"due":"2026-01-03","id":1,)"
            R"("kind":"Call","lead":null,"name":"Kick-off","outcome":"","owner":"Ann"}],)"
            R"("companies":[{"email":"b@x","id":2,"name":"Beta )"
            "\xC3\xA9"
            R"(","notes":"","owner":"Ann","phone":"","tags":"vip"},)"
            R"({"email":"","id":1,"name":"Acme","notes":"","owner":"Ann","phone":"","tags":""}],)"
            R"("contacts":[{"address":"","company":1,"email":"","id":2,"job_title":"","name":"Di \"D\"","notes":"",)"
            R"("owner":"Ann","phone":"","preferred_contact":"","tags":""},)"
            R"({"address":"","company":null,"email":"","id":1,"job_title":"","name":"Cy","notes":"","owner":"Ann",)"
            R"("phone":"","preferred_contact":"","tags":""}],)"
            R"("deals":[{"closed":"","contact":2,"created":"2026-01-02","currency":"LKR","expected":"","id":1,)"
            R"("lead":null,"name":"Big","next_action":"Call","owner":"Ann","probability":40,"reason":"",)"
            R"("stage":"Proposal","value":150000}],)"
            R"("events":[],"leads":[],)"
            R"("quotes":[{"accepted":null,"address":"","company_name":"Acme","currency":"LKR","customer":"Di",)"
            R"("deal":1,"discount":0,"id":1,"issued":"2026-01-02",)"
            R"("items":[{"description":"Setup","price":150000,"quantity":1000,"total":150000}],)"
            R"("number":1,"revision":1,"subtotal":150000,"tax":0,"total":150000,"valid":"2026-02-01"}],)"
            R"("ticket_updates":[],"tickets":[]})");
  // The snapshot must not leave a transaction open behind it.
  EXPECT_FALSE(db_.in_transaction());
}

// Every column of every table, filled by its declared type with the values
// that test a JSON writer: the largest integers, NULLs, every control
// character, quotation marks and reverse solidi, embedded NULs, non-ASCII
// text, and "items" texts whose JSON the writer must normalise (spacing, key
// order, number forms, escapes).
TEST_F(SnapshotTest, TextIsTheJsonLibrarysOwnOutputByteForByte) {
  std::string controls;
  // Bytes 1 to 0x1F, then DEL, a quotation mark, a reverse solidus and a solidus. NUL comes from
  // the third text instead.
  for (int c = 1; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls += "\x7F\"\\/ end";
  // One text per row index 0 to 4. The third is built with an explicit length so its embedded NUL
  // is kept.
  const std::string texts[] = {
      controls,
      "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xE2\x80\xA8 \xEF\xBF\xBD \xC2\x85",
      std::string("a\0b", 3),
      "",
      "plain",
  };
  // Items per row: padded and unsorted with escapes and varied number forms; a duplicate key "a";
  // a bare JSON string; an empty array; a bare number. On row 4 a nullable items column gets NULL
  // instead.
  const char* items[] = {
      R"( [ {"b" : 1.5, "a" : "x\u0001\u00e9\ud83d\ude00", "c" : [1e2, -0.0, 18446744073709551615, -9223372036854775808, 0.1]} ] )",
      R"({"z":null,"a":{"y":true,"x":false},"a":"dup"})",
      R"("\t\"\\")",
      "[]",
      "1",
  };
  const std::int64_t integers[] = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                                   0, -1, 7};
  auto other = db::Db::open(db::workspace_file(dir_->path(), "ws-1").string(), db::kReadWriteCreate);
  ASSERT_TRUE(other.has_value());
  // Check constraints are ignored so that every value below can be stored whatever the schema's
  // checks demand.
  ASSERT_TRUE(other->exec("PRAGMA ignore_check_constraints=ON"));
  for (std::string_view table : db::kSnapshotTables) {
    auto info = other->prepare(fmt::format("SELECT name, type, \"notnull\" FROM pragma_table_info('{}')", table));
    ASSERT_TRUE(info.has_value());
    std::vector<std::tuple<std::string, std::string, bool>> columns;
    while (*info->step()) columns.emplace_back(info->column_text(0), info->column_text(1), info->column_int64(2) != 0);
    ASSERT_FALSE(columns.empty()) << table;
    std::string names;
    for (const auto& [name, type, notnull] : columns) names += (names.empty() ? "" : ",") + name;
    for (int row = 0; row < 5; ++row) {
      // Texts as hexadecimal literals: every byte as it stands, NULs included.
      auto text = [](std::string_view bytes) {
        std::string hex;
        for (unsigned char c : bytes) hex += fmt::format("{:02X}", c);
        // A hexadecimal blob cast to TEXT stores the exact bytes as text, which no quoted literal
        // could do for NUL.
        return fmt::format("CAST(X'{}' AS TEXT)", hex);
      };
      std::string values;
      for (const auto& [name, type, notnull] : columns) {
        std::string value;
        // Ids are int64 max on row 0 and 1000 + row after, so row 3 gets 1003, clear of the
        // fixture's ids 1 and 2. Declared types containing "INT" take integers[row]. Every other
        // column takes texts[row]. On row 4, nullable non-id columns are NULL.
        if (row == 4 && !notnull && name != "id")
          value = "NULL";
        else if (name == "id")
          value = std::to_string(row == 0 ? integers[0] : 1000 + row);
        else if (name == "items")
          value = text(items[row]);
        else if (type.find("INT") != std::string::npos)
          value = std::to_string(integers[row]);
        else
          value = text(texts[row]);
        values += (values.empty() ? "" : ",") + value;
      }
      ASSERT_TRUE(other->exec(fmt::format("INSERT INTO {}({}) VALUES({})", table, names, values)))
          << table << " row " << row;
    }
  }
  // An integer stored in a text column and text in an integer one map by
  // what is stored.
  ASSERT_TRUE(
      other->exec("UPDATE companies SET name=CAST(42 AS INTEGER) WHERE id=1;"
                  "UPDATE contacts SET company='not a number' WHERE id=1;"));

  ASSERT_OK_AND_GET(reference, reference_snapshot(db_));
  ASSERT_OK_AND_GET(text, db::workspace_snapshot_text(db_));
  // The text writer must give exactly the compact dump of the tree the JSON library built.
  EXPECT_EQ(text, dump_compact(reference));
  // Every table and every column is present.
  for (std::string_view table : db::kSnapshotTables) EXPECT_GE(reference[std::string(table)].size(), 5u) << table;
  EXPECT_FALSE(db_.in_transaction());
}

// Of two bad values in one row, the one in the earlier column is reported,
// whatever the order of the row's keys.
TEST_F(SnapshotTest, TheEarlierColumnOfARowReportsItsError) {
  // `address` is the contacts' last column but their first key.
  tamper("UPDATE contacts SET company=2.5, address=CAST(X'FF' AS TEXT) WHERE id=2");
  auto snapshot = db::workspace_snapshot_text(db_);
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().text, "Unexpected CRM column type");
}

TEST_F(SnapshotTest, ItemsMayHoldAnyJsonValue) {
  // A JSON object is accepted as items, and its keys come out sorted at every depth.
  tamper("UPDATE quotes SET items='{\"b\":[1,{\"z\":null,\"a\":-2}],\"a\":\"x\"}'");
  ASSERT_OK_AND_GET(snapshot, db::workspace_snapshot(db_));
  EXPECT_EQ(snapshot["quotes"][0]["items"].dump(), R"({"a":"x","b":[1,{"a":-2,"z":null}]})");
}

TEST_F(SnapshotTest, BadValues) {
  struct Case {
    const char* sql;
    // A case lists a REAL in an integer column, a BLOB, a REAL key, malformed UTF-8 with the
    // validator's exact message, and items the JSON reader refuses.
    const char* error;  // exact, or the beginning of the JSON reader's message
  } cases[] = {
      {"UPDATE deals SET value=1.5", "Unexpected CRM column type"},
      {"UPDATE companies SET notes=X'00' WHERE id=1", "Unexpected CRM column type"},
      {"UPDATE contacts SET company=2.5 WHERE id=2", "Unexpected CRM column type"},
      {"UPDATE companies SET name=CAST(X'41FF' AS TEXT) WHERE id=1", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"UPDATE companies SET name=CAST(X'41E2825A' AS TEXT) WHERE id=1",
       "invalid utf-8 sequence of 2 bytes from index 1"},
      {"UPDATE companies SET name=CAST(X'41F09F98' AS TEXT) WHERE id=1", "incomplete utf-8 byte sequence from index 1"},
      {"UPDATE companies SET name=CAST(X'41EDA080' AS TEXT) WHERE id=1",
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"PRAGMA ignore_check_constraints=ON; UPDATE quotes SET items='[1,'", "[json.exception.parse_error"},
      {"UPDATE quotes SET items='[1e400]'", "[json.exception.out_of_range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Each case starts from a fresh fixture, so one case's tampering cannot cause another's error.
    make_fixture();
    tamper(c.sql);
    auto snapshot = db::workspace_snapshot(db_);
    ASSERT_FALSE(snapshot.has_value());
    EXPECT_TRUE(snapshot.error().text.starts_with(c.error)) << snapshot.error().text;
    EXPECT_FALSE(db_.in_transaction());
  }
}

TEST_F(SnapshotTest, TheFirstTableReadReportsItsError) {
  // Reading order, and a text column of each table.
  const std::pair<const char*, const char*> tables[] = {
      {"contacts", "name"},   {"companies", "name"},  {"leads", "name"},
      {"deals", "name"},      {"activities", "name"}, {"events", "message"},
      {"quotes", "customer"}, {"tickets", "subject"}, {"ticket_updates", "message"},
  };
  // Gives a row to each of the four tables the fixture leaves empty, so every table has a value to
  // break.
  tamper(
      "INSERT INTO leads(name,company_name,email,phone,source,status,owner,notes,created)"
      " VALUES('L','','','','','New','Ann','','2026-01-01');"
      "INSERT INTO events(entity,record,message,happened) VALUES('lead',1,'Created','2026-01-01T00:00:00.000Z');"
      "INSERT INTO tickets(subject,description,priority,status,owner,created,updated)"
      " VALUES('S','','Low','Open','Ann','2026-01-01T00:00:00.000Z','2026-01-01T00:00:00.000Z');"
      "INSERT INTO ticket_updates(ticket,message,status,happened)"
      " VALUES(1,'M','Open','2026-01-01T00:00:00.000Z');");
  // The file must snapshot cleanly before any table is broken.
  ASSERT_TRUE(db::workspace_snapshot(db_));
  // Each table with a bad text, the next one with a blob: the earlier table's
  // error must win.
  for (std::size_t i = 0; i + 1 < std::size(tables); ++i) {
    auto [first, first_column] = tables[i];
    auto [next, next_column] = tables[i + 1];
    SCOPED_TRACE(first);
    tamper(fmt::format("UPDATE {} SET {}=CAST(X'FF' AS TEXT); UPDATE {} SET {}=X'00';", first, first_column, next,
                       next_column));
    auto snapshot = db::workspace_snapshot(db_);
    ASSERT_FALSE(snapshot.has_value());
    // Table i holds a bad text and table i+1 a blob. Getting the UTF-8 error, at index 0 because
    // the whole text is the bad byte, shows that table i was read first.
    EXPECT_EQ(snapshot.error().text, "invalid utf-8 sequence of 1 bytes from index 0");
    // Make both tables good again for the next pair.
    tamper(fmt::format("UPDATE {} SET {}='ok'; UPDATE {} SET {}='ok';", first, first_column, next, next_column));
  }
}

TEST_F(SnapshotTest, KeepsAnOpenTransactionOpen) {
  ASSERT_TRUE(db_.exec("BEGIN"));
  ASSERT_TRUE(db_.run("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('New','','','','','')"));
  ASSERT_OK_AND_GET(snapshot, db::workspace_snapshot(db_));
  // The snapshot sees the uncommitted row, first because its id is the highest, and leaves the
  // caller's transaction open for the rollback below.
  EXPECT_EQ(snapshot["companies"][0]["name"], "New");
  EXPECT_TRUE(db_.in_transaction());
  ASSERT_TRUE(db_.exec("ROLLBACK"));
}

}  // namespace
}  // namespace velmar
