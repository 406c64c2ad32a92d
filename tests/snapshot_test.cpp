// The workspace snapshot: every record as JSON, or the first bad value's error.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

#include "db/snapshot.h"
#include "db/sqlite.h"
#include "db/workspace.h"
#include "support.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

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

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { make_fixture(); }

  // A new workspace database holding kFixture.
  void make_fixture() {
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
    auto other = db::Db::open(db::workspace_file(dir_->path(), "ws-1").string(), db::kReadWriteCreate);
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(other->exec(sql)) << sql;
  }

  std::unique_ptr<TempDir> dir_;
  db::Db db_;
};

TEST_F(SnapshotTest, SerializedText) {
  ASSERT_OK_AND_GET(snapshot, db::workspace_snapshot(db_));
  EXPECT_EQ(
      snapshot.dump(),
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
  EXPECT_FALSE(db_.in_transaction());
}

TEST_F(SnapshotTest, ItemsMayHoldAnyJsonValue) {
  tamper("UPDATE quotes SET items='{\"b\":[1,{\"z\":null,\"a\":-2}],\"a\":\"x\"}'");
  ASSERT_OK_AND_GET(snapshot, db::workspace_snapshot(db_));
  EXPECT_EQ(snapshot["quotes"][0]["items"].dump(), R"({"a":"x","b":[1,{"a":-2,"z":null}]})");
}

TEST_F(SnapshotTest, BadValues) {
  struct Case {
    const char* sql;
    const char* error;  // exact, or the beginning of the JSON reader's message
  } cases[] = {
      {"UPDATE deals SET value=1.5", "Unexpected CRM column type"},
      {"UPDATE companies SET notes=X'00' WHERE id=1", "Unexpected CRM column type"},
      {"UPDATE contacts SET company=2.5 WHERE id=2", "Unexpected CRM column type"},
      {"UPDATE companies SET name=CAST(X'41FF' AS TEXT) WHERE id=1", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"UPDATE companies SET name=CAST(X'41E2825A' AS TEXT) WHERE id=1",
       "invalid utf-8 sequence of 2 bytes from index 1"},
      {"UPDATE companies SET name=CAST(X'41F09F98' AS TEXT) WHERE id=1",
       "incomplete utf-8 byte sequence from index 1"},
      {"UPDATE companies SET name=CAST(X'41EDA080' AS TEXT) WHERE id=1",
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"PRAGMA ignore_check_constraints=ON; UPDATE quotes SET items='[1,'", "[json.exception.parse_error"},
      {"UPDATE quotes SET items='[1e400]'", "[json.exception.out_of_range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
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
      {"contacts", "name"}, {"companies", "name"},   {"leads", "name"},     {"deals", "name"},
      {"activities", "name"}, {"events", "message"}, {"quotes", "customer"}, {"tickets", "subject"},
      {"ticket_updates", "message"},
  };
  tamper(
      "INSERT INTO leads(name,company_name,email,phone,source,status,owner,notes,created)"
      " VALUES('L','','','','','New','Ann','','2026-01-01');"
      "INSERT INTO events(entity,record,message,happened) VALUES('lead',1,'Created','2026-01-01T00:00:00.000Z');"
      "INSERT INTO tickets(subject,description,priority,status,owner,created,updated)"
      " VALUES('S','','Low','Open','Ann','2026-01-01T00:00:00.000Z','2026-01-01T00:00:00.000Z');"
      "INSERT INTO ticket_updates(ticket,message,status,happened)"
      " VALUES(1,'M','Open','2026-01-01T00:00:00.000Z');");
  ASSERT_TRUE(db::workspace_snapshot(db_));
  // Each table with a bad text, the next one with a blob: the earlier table's
  // error must win.
  for (std::size_t i = 0; i + 1 < std::size(tables); ++i) {
    auto [first, first_column] = tables[i];
    auto [next, next_column] = tables[i + 1];
    SCOPED_TRACE(first);
    tamper(fmt::format("UPDATE {} SET {}=CAST(X'FF' AS TEXT); UPDATE {} SET {}=X'00';",
                       first, first_column, next, next_column));
    auto snapshot = db::workspace_snapshot(db_);
    ASSERT_FALSE(snapshot.has_value());
    EXPECT_EQ(snapshot.error().text, "invalid utf-8 sequence of 1 bytes from index 0");
    // Make both tables good again for the next pair.
    tamper(fmt::format("UPDATE {} SET {}='ok'; UPDATE {} SET {}='ok';", first, first_column, next, next_column));
  }
}

TEST_F(SnapshotTest, KeepsAnOpenTransactionOpen) {
  ASSERT_TRUE(db_.exec("BEGIN"));
  ASSERT_TRUE(db_.run("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('New','','','','','')"));
  ASSERT_OK_AND_GET(snapshot, db::workspace_snapshot(db_));
  EXPECT_EQ(snapshot["companies"][0]["name"], "New");
  EXPECT_TRUE(db_.in_transaction());
  ASSERT_TRUE(db_.exec("ROLLBACK"));
}

}  // namespace
}  // namespace velmar
