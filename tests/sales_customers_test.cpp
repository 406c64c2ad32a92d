// The sales action dispatcher and the customer rules (companies, contacts).
#include "sales/customers.h"

#include <algorithm>

#include "base/text.h"

#include "sales_fixture.h"

namespace velmar::testing {
namespace {

constexpr const char* kDuplicateEmail =
    "A contact with this email address already exists. Open the existing contact instead.";
constexpr const char* kDuplicatePhone =
    "A contact with this phone number already exists. Open the existing contact instead.";

using SalesActions = SalesTest;
using Customers = SalesTest;

TEST_F(SalesActions, UnknownActionsRollBackTheirTransaction) {
  for (const char* name : {"Lead", "lead ", "", "delete"})
    EXPECT_EQ(refused(name, {{"name", "x"}}), "Unknown sales action") << name;
}

TEST_F(SalesActions, BusyDatabaseReportsSqliteMessage) {
  db::set_busy_timeout_ms(50);
  auto other = db::Db::open(db::workspace_file(dir_.path(), "ws-sales").string(), db::kReadWriteCreate);
  db::set_busy_timeout_ms(5000);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").has_value());
  db_.close();
  db::set_busy_timeout_ms(50);
  auto reopened = db::Db::open(db::workspace_file(dir_.path(), "ws-sales").string(), db::kReadWriteCreate);
  db::set_busy_timeout_ms(5000);
  ASSERT_TRUE(reopened.has_value());
  db_ = std::move(*reopened);
  auto result = act("company", {{"name", "Acme"}, {"owner", "Sam"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "database is locked");
  EXPECT_FALSE(db_.in_transaction());
  // The same for a name that is no action: the transaction is opened first.
  EXPECT_EQ(act("Lead", json::object()).error().text, "database is locked");
}

TEST_F(SalesActions, InputThatIsNotAnObjectFailsOnTheFirstRequiredMember) {
  EXPECT_EQ(refused("lead", json::array({"Ann"})), "Enter a valid name.");
  EXPECT_EQ(refused("contact", "Ann"), "Enter a valid name.");
}

TEST_F(Customers, CreatesAndUpdatesWithTrimmedFields) {
  std::int64_t id = ok("contact", {{"name", "  Ann Lee "}, {"owner", "Sam"}, {"email", " ann@x.io "},
                                   {"phone", "555"}, {"address", " 1 Road "}, {"job_title", "CEO"},
                                   {"preferred_contact", "Email"}, {"notes", "n"}, {"tags", "vip, eu"}});
  EXPECT_EQ(rows("SELECT name,email,phone,owner,notes,tags,address,job_title,preferred_contact,company "
                 "FROM contacts"),
            json::parse(R"([["Ann Lee","ann@x.io","555","Sam","n","vip, eu","1 Road","CEO","Email",null]])"));
  // Same e-mail and phone on an update is not a duplicate of itself.
  EXPECT_EQ(ok("contact", {{"id", id}, {"name", "Ann"}, {"owner", "Sam"}, {"email", "ANN@x.io"}, {"phone", "555"}}),
            id);
  EXPECT_EQ(rows("SELECT name,email,address,preferred_contact FROM contacts"),
            json::parse(R"([["Ann","ANN@x.io","",""]])"));
  EXPECT_EQ(events(), json::parse(R"([["contact",1,"Customer details saved"],["contact",1,"Customer details saved"]])"));
  // An id given as a string creates a new record.
  EXPECT_NE(ok("company", {{"id", std::to_string(id)}, {"name", "Acme"}, {"owner", "Sam"}}), -1);
  EXPECT_EQ(rows("SELECT count(*) FROM companies"), json::parse("[[1]]"));
}

TEST_F(Customers, RefusalsInCheckOrder) {
  ok("contact", {{"name", "Ann"}, {"owner", "Sam"}, {"email", "ann@x.io"}, {"phone", "123"}});
  ok("company", {{"name", "Acme"}, {"owner", "Sam"}});
  ok("company", {{"name", "Beta"}, {"owner", "Sam"}});
  ok("company", {{"name", "BETA "}, {"owner", "Sam"}, {"id", 2}});  // rename to a NOCASE twin of itself
  struct Case {
    const char* kind;
    json input;
    std::string expected;
  } cases[] = {
      {"contact", {{"owner", "Sam"}}, "Enter a valid name."},
      {"contact", {{"name", "Bo"}}, "Enter a valid owner."},
      {"contact", {{"name", "Bo"}, {"owner", "S"}, {"email", "ANN@X.IO"}}, kDuplicateEmail},
      {"contact", {{"name", "Bo"}, {"owner", "S"}, {"email", "ann@x.io"}, {"preferred_contact", "Fax"}},
       kDuplicateEmail},
      {"contact", {{"name", "Bo"}, {"owner", "S"}, {"phone", "(1) 2-3"}}, kDuplicatePhone},
      {"contact", {{"name", "Bo"}, {"owner", "S"}, {"preferred_contact", "email"}},
       "Choose a valid preferred contact method."},
      {"company", {{"name", "acme"}, {"owner", "S"}},
       "A company with this name already exists. Open the existing company instead."},
      {"company", {{"name", "Gamma"}, {"owner", "S"}, {"id", 99}}, "Record no longer exists"},
      {"contact", {{"name", "Bo"}, {"owner", "S"}, {"id", 99}}, "Record no longer exists"},
      {"contact", {{"name", "Bo"}, {"owner", "S"}, {"company", 42}},
       "Selected company no longer exists. Choose another company."},
      {"contact", {{"name", "Bo"}, {"owner", "S"}, {"company_name", std::string(2001, 'c')}},
       "Enter a valid company_name."},
  };
  for (const Case& c : cases) EXPECT_EQ(refused(c.kind, c.input), c.expected) << c.input.dump();
  // Phones without digits, and empty e-mails, are never duplicates.
  ok("contact", {{"name", "Cy"}, {"owner", "S"}, {"phone", "n/a"}});
  ok("contact", {{"name", "Di"}, {"owner", "S"}, {"phone", "n/a"}});
}

TEST_F(Customers, CompanyLinkByIdNameOrNone) {
  std::int64_t acme = ok("company", {{"name", "Acme"}, {"owner", "Sam"}});
  std::int64_t ann = ok("contact", {{"name", "Ann"}, {"owner", "Sam"}, {"company_name", "acme"}});
  EXPECT_EQ(rows("SELECT company FROM contacts"), json::array({json::array({acme})}));
  ok("contact", {{"id", ann}, {"name", "Ann"}, {"owner", "Sam"}, {"company", nullptr}, {"company_name", ""}});
  EXPECT_EQ(rows("SELECT company FROM contacts"), json::parse("[[null]]"));
  // A new name creates the company without a change-log row of its own.
  std::size_t events_before = events().size();
  ok("contact", {{"id", ann}, {"name", "Ann"}, {"owner", "Sam"}, {"company_name", " Zeta Ltd "}});
  EXPECT_EQ(rows("SELECT c.name,c.owner FROM contacts JOIN companies c ON c.id=contacts.company"),
            json::parse(R"([["Zeta Ltd","Sam"]])"));
  EXPECT_EQ(events().size(), events_before + 1);
  ok("company", {{"name", "ZETA LTD."}, {"owner", "Sam"}});
  db_.run("UPDATE companies SET name='zeta ltd' WHERE name='ZETA LTD.'").value();
  EXPECT_EQ(refused("contact", {{"name", "Bo"}, {"owner", "S"}, {"company_name", "Zeta ltd"}}),
            "More than one company has this name. Choose an existing company.");
}

TEST_F(Customers, CompanyRenameRewritesItsLeads) {
  std::int64_t acme = ok("company", {{"name", "Acme"}, {"owner", "Sam"}});
  ok("lead", {{"name", "Ann"}, {"owner", "Sam"}, {"status", "New"}, {"company", acme}});
  ok("lead", {{"name", "Bo"}, {"owner", "Sam"}, {"status", "New"}});
  db_.run("UPDATE leads SET company_name='stale' WHERE company IS NOT NULL").value();
  ok("company", {{"id", acme}, {"name", "Acme"}, {"owner", "Kim"}});
  EXPECT_EQ(rows("SELECT company_name FROM leads ORDER BY id"), json::parse(R"([["stale"],[""]])"));
  ok("company", {{"id", acme}, {"name", "ACME"}, {"owner", "Kim"}});
  EXPECT_EQ(rows("SELECT company_name FROM leads ORDER BY id"), json::parse(R"([["ACME"],[""]])"));
}

TEST_F(Customers, FindUniqueRecord) {
  ok("company", {{"name", "ACME"}, {"owner", "Sam"}});
  ok("company", {{"name", "Beta"}, {"owner", "Sam"}});
  db_.run("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('acme','','','','','')").value();
  auto both = sales::find_unique_record(db_, sales::UniqueColumn::company_name, "Acme");
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().text, "More than one companies record matches Acme. Select the correct existing record.");
  EXPECT_EQ(sales::find_unique_record(db_, sales::UniqueColumn::company_name, "bETA").value(), 2);
  EXPECT_EQ(sales::find_unique_record(db_, sales::UniqueColumn::company_name, "Gamma").value(), std::nullopt);
  EXPECT_EQ(sales::find_unique_record(db_, sales::UniqueColumn::contact_email, "").value(), std::nullopt);
}

TEST(CustomerKeys, PhoneDigitsAndNocaseKeys) {
  EXPECT_EQ(sales::phone_digits("(1) 2-3"), "123");
  EXPECT_EQ(sales::phone_digits("+94 \xEF\xBC\x91 n/a"), "94");  // full-width one is not a digit
  EXPECT_EQ(sales::nocase_key("Ann@X.io"), sales::nocase_key("ann@x.IO"));
  EXPECT_NE(sales::nocase_key("\xC3\x84"), sales::nocase_key("\xC3\xA4"));  // only ASCII letters fold
  EXPECT_NE(sales::nocase_key("ab"), sales::nocase_key("abc"));
}

// The in-memory index of an import answers exactly as SQLite's NOCASE does,
// NUL bytes included.
TEST_F(Customers, IndexAgreesWithNocase) {
  const std::string values[] = {"a", "A", "ab", "aB ", std::string("a\0x", 3), std::string("A\0y", 3),
                                std::string("a\0", 2), "\xC3\xA4", "\xC3\x84", ""};
  for (const std::string& v : values)
    db_.run("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES(?,'','','','','')", {v}).value();
  auto index = sales::CustomerIndex::load(db_);
  ASSERT_TRUE(index.has_value());
  for (const std::string& v : values) {
    json expected = rows("SELECT id FROM companies WHERE name=CAST(X'" + to_hex(v) + "' AS TEXT) COLLATE NOCASE ORDER BY id");
    json found = json::array();
    auto ids = index->find(sales::UniqueColumn::company_name, v, 0, 100);
    std::sort(ids.begin(), ids.end());
    for (auto id : ids) found.push_back(json::array({id}));
    EXPECT_EQ(found, expected) << to_hex(v);
  }
}

}  // namespace
}  // namespace velmar::testing
