#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "db/online_backup.h"
#include "db/sqlite.h"
#include "platform/crypto.h"
#include "support.h"

namespace velmar {
namespace {

TEST(Sqlite, LinkedVersionIs3461) {
  EXPECT_EQ(db::sqlite_version(), "3.46.1");
  EXPECT_EQ(sqlite3_threadsafe(), 1);
}

TEST(Sqlite, JsonValidInCheckWorksWithUntrustedSchema) {
  ASSERT_OK_AND_GET(db, db::Db::open(":memory:", db::kReadWriteCreate));
  ASSERT_TRUE(db.exec("PRAGMA trusted_schema=OFF; CREATE TABLE t(x TEXT CHECK(json_valid(x)));"));
  EXPECT_TRUE(db.run("INSERT INTO t VALUES(?)", {"[1]"}));
  auto bad = db.run("INSERT INTO t VALUES(?)", {"[1"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "CHECK constraint failed: json_valid(x)");
}

TEST(Sqlite, ParameterCountMustMatch) {
  ASSERT_OK_AND_GET(db, db::Db::open(":memory:", db::kReadWriteCreate));
  auto r = db.run("SELECT ?1 + ?2", {1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Wrong number of parameters passed to query. Got 1, needed 2");
  auto rows = db.run("SELECT 1");
  ASSERT_FALSE(rows);  // a statement that returns rows is not a write
}

TEST(Sqlite, NoRowsHasItsOwnKind) {
  ASSERT_OK_AND_GET(db, db::Db::open(":memory:", db::kReadWriteCreate));
  auto r = db.query_int64("SELECT 1 WHERE 0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Query returned no rows");
  EXPECT_EQ(r.error().kind, ErrorKind::no_rows);
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  ASSERT_OK_AND_GET(db, db::Db::open(":memory:", db::kReadWriteCreate));
  ASSERT_TRUE(db.exec("CREATE TABLE t(x INTEGER)"));
  {
    ASSERT_OK_AND_GET(txn, db::Transaction::begin(db));
    ASSERT_TRUE(db.run("INSERT INTO t VALUES(1)"));
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(*db.query_int64("SELECT count(*) FROM t"), 0);
  {
    ASSERT_OK_AND_GET(txn, db::Transaction::begin(db));
    ASSERT_TRUE(db.run("INSERT INTO t VALUES(1)"));
    ASSERT_TRUE(txn.commit());
  }
  EXPECT_EQ(*db.query_int64("SELECT count(*) FROM t"), 1);
}

// A statement given back to its connection and prepared again starts afresh:
// its own bindings, no lock left behind, the schema as it is now; two uses of
// one text at the same time get two statements.
TEST(Sqlite, ReusedStatementsStartAfresh) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "reuse.db").string();
  ASSERT_OK_AND_GET(db, db::Db::open(file, db::kReadWriteCreate));
  ASSERT_OK_AND_GET(other, db::Db::open(file, db::kReadWriteCreate));
  ASSERT_TRUE(db.exec("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES(1),(2);"));
  const char* sql = "SELECT x + ? FROM t ORDER BY x";
  {
    ASSERT_OK_AND_GET(a, db.prepare(sql, {10}));
    ASSERT_OK_AND_GET(b, db.prepare(sql, {20}));
    ASSERT_OK_AND_GET(all, db.prepare("SELECT * FROM t ORDER BY x"));
    ASSERT_TRUE(*all.step());
    EXPECT_EQ(all.column_count(), 1);
    ASSERT_TRUE(*a.step());
    ASSERT_TRUE(*b.step());
    EXPECT_EQ(a.column_int64(0), 11);
    EXPECT_EQ(b.column_int64(0), 21);
  }  // all given back in the middle of their rows
  db::set_busy_timeout_ms(50);
  ASSERT_OK_AND_GET(writer, db::Db::open(file, db::kReadWriteCreate));
  db::set_busy_timeout_ms(5000);
  EXPECT_TRUE(writer.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES(3); COMMIT;"));
  ASSERT_TRUE(other.exec("ALTER TABLE t ADD COLUMN y INTEGER DEFAULT 7"));
  ASSERT_OK_AND_GET(c, db.prepare(sql, {100}));
  ASSERT_TRUE(*c.step());
  EXPECT_EQ(c.column_int64(0), 101);
  ASSERT_OK_AND_GET(all, db.prepare("SELECT * FROM t ORDER BY x"));
  ASSERT_TRUE(*all.step());
  EXPECT_EQ(all.column_count(), 2);
  db.close();  // statements still in use end after their connection
}

// A statement kept for reuse describes the schema it was compiled for until
// it steps again: a change of the schema through the same connection, by a
// script or by a copy into it, must not leave it to be read.
TEST(Sqlite, KeptStatementsAreDroppedWhenTheirConnectionChangesTheSchema) {
  testing::TempDir dir;
  ASSERT_OK_AND_GET(db, db::Db::open((dir.path() / "a.db").string(), db::kReadWriteCreate));
  ASSERT_TRUE(db.exec("CREATE TABLE t(x INTEGER)"));
  const char* all = "SELECT * FROM t";
  { ASSERT_OK_AND_GET(kept, db.prepare(all)); }
  ASSERT_TRUE(db.exec("ALTER TABLE t ADD COLUMN y INTEGER"));
  {
    ASSERT_OK_AND_GET(again, db.prepare(all));
    EXPECT_EQ(again.column_count(), 2);
  }

  ASSERT_OK_AND_GET(source, db::Db::open((dir.path() / "b.db").string(), db::kReadWriteCreate));
  ASSERT_TRUE(source.exec("CREATE TABLE t(x INTEGER, y INTEGER, z INTEGER)"));
  ASSERT_TRUE(db::copy_database(source, db, db::CopyPace{128, 0}));
  ASSERT_OK_AND_GET(copied, db.prepare(all));
  ASSERT_EQ(copied.column_count(), 3);
  EXPECT_EQ(copied.column_name(2), "z");
}

TEST(Sqlite, OpeningANonDatabaseFailsAtFirstStatement) {
  testing::TempDir dir;
  auto file = dir.path() / "junk.db";
  { std::ofstream(file) << "this is not a database file at all, just some text......"; }
  ASSERT_OK_AND_GET(db, db::Db::open(file.string(), db::kReadWriteCreate));
  auto r = db.exec("SELECT * FROM sqlite_schema");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "file is not a database");
}

TEST(Text, TrimsExactlyUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\rx\r\n", "x"},
      {"\xC2\x85\xC2\xA0x\xE3\x80\x80", "x"},                      // U+0085, U+00A0, U+3000
      {"\xE2\x80\x80x\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+2000, U+200A, U+2028, U+2029
      {"\xE1\x9A\x80x\xE2\x80\xAF\xE2\x81\x9F", "x"},              // U+1680, U+202F, U+205F
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B stays
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // U+FEFF stays
      {"   ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},  // invalid bytes are not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Text, Utf8Validation) {
  std::size_t at = 99;
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("ab\xC0\xAF", &at));  // overlong
  EXPECT_EQ(at, 2u);
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // truncated
  // Long ASCII runs are skipped a word at a time: the first bad byte is still
  // found wherever it falls within or after a word.
  for (std::size_t prefix : {7u, 8u, 9u, 15u, 16u, 17u}) {
    std::string ascii(prefix, 'a');
    EXPECT_TRUE(is_valid_utf8(ascii + "\xC3\xA9" + ascii)) << prefix;
    EXPECT_FALSE(is_valid_utf8(ascii + "\xFF" + ascii, &at)) << prefix;
    EXPECT_EQ(at, prefix);
    EXPECT_FALSE(is_valid_utf8(ascii + "\xE2\x82", &at)) << prefix;  // truncated at the end
    EXPECT_EQ(at, prefix);
  }
}

// Each maximal subpart of an invalid sequence is one U+FFFD.
TEST(Text, Utf8WithReplacement) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated: one replacement
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xFF\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // two separate faults
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong lead takes no continuation
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_with_replacement(c.in), c.out) << to_hex(c.in);
}

TEST(Json, Int64Range) {
  EXPECT_TRUE(is_int64(json::parse("9223372036854775807")));
  EXPECT_TRUE(is_int64(json::parse("-9223372036854775808")));
  EXPECT_FALSE(is_int64(json::parse("9223372036854775808")));
  EXPECT_FALSE(is_int64(json::parse("5.0")));
  EXPECT_FALSE(is_int64(json::parse("\"5\"")));
}

// The compact writer writes what nlohmann's dump() writes, and any depth of
// nesting without running out of stack.
TEST(Json, CompactWriterMatchesDumpAtAnyDepth) {
  json mixed = json::parse(R"({"b":[1,-2,3.5,1e300,0.1,true,null,"x\"\\\n\u0001é"],"a":{},"c":[],"d":{"e":[{}]}})");
  mixed["f\xff"] = "g\xfe";  // invalid UTF-8, replaced
  mixed["n"] = std::uint64_t{18446744073709551615u};
  EXPECT_EQ(dump_compact(mixed), mixed.dump(-1, ' ', false, json::error_handler_t::replace));
  ordered_json ordered = {{"z", 1}, {"a", ordered_json::array({"q", 2.25})}};
  EXPECT_EQ(dump_compact(ordered), ordered.dump());

  constexpr std::size_t kDepth = 1000000;
  std::string text = std::string(kDepth, '[') + "7" + std::string(kDepth, ']');
  json deep = json::parse(text);
  EXPECT_EQ(dump_compact(deep), text);
  EXPECT_EQ(json_depth(text, kMaxJsonDepth), kMaxJsonDepth + 1);
  EXPECT_TRUE(parse_within_depth(text).is_discarded());
  std::string at_bound = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_EQ(dump_compact(parse_within_depth(at_bound)), at_bound);
}

TEST(Crypto, DigestsEncodingsAndUuid) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  for (std::string_view piece : {"a", "", "bc"}) pieces.add(piece);
  EXPECT_EQ(pieces.digest(), sha256("abc"));
  EXPECT_EQ(base64_encode("\xFB\xFF"), "+/8=");
  EXPECT_EQ(base64url_encode("\xFB\xFF"), "-_8");
  std::string id = uuid_v4();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  for (int dash : {8, 13, 18, 23}) EXPECT_EQ(id[dash], '-');
  EXPECT_NE(uuid_v4(), id);
}

Result<int> half(int x) {
  if (x % 2) return fail("odd");
  return x / 2;
}
Result<int> quarter(int x) { return half(TRY(half(x))); }

TEST(Error, TryPropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().text, "odd");
  EXPECT_EQ(quarter(5).error().text, "odd");
}

}  // namespace
}  // namespace velmar
