// The sales action dispatcher and the customer rules (companies, contacts).
#include "sales/customers.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "base/text.h"
#include "db/handle.h"
#include "db/online_backup.h"
#include "sales/leads.h"

#include "sales_fixture.h"

namespace velmar::testing {
namespace {

constexpr const char* kDuplicateEmail =
    "A contact with this email address already exists. Open the existing contact instead.";
constexpr const char* kDuplicatePhone =
    "A contact with this phone number already exists. Open the existing contact instead.";
constexpr const char* kDuplicateCompany = "A company with this name already exists. Open the existing company instead.";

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
  std::int64_t id = ok("contact", {{"name", "  Ann Lee "},
                                   {"owner", "Sam"},
                                   {"email", " ann@x.io "},
                                   {"phone", "555"},
                                   {"address", " 1 Road "},
                                   {"job_title", "CEO"},
                                   {"preferred_contact", "Email"},
                                   {"notes", "n"},
                                   {"tags", "vip, eu"}});
  EXPECT_EQ(rows("SELECT name,email,phone,owner,notes,tags,address,job_title,preferred_contact,company "
                 "FROM contacts"),
            json::parse(R"([["Ann Lee","ann@x.io","555","Sam","n","vip, eu","1 Road","CEO","Email",null]])"));
  // Same e-mail and phone on an update is not a duplicate of itself.
  EXPECT_EQ(ok("contact", {{"id", id}, {"name", "Ann"}, {"owner", "Sam"}, {"email", "ANN@x.io"}, {"phone", "555"}}),
            id);
  EXPECT_EQ(rows("SELECT name,email,address,preferred_contact FROM contacts"),
            json::parse(R"([["Ann","ANN@x.io","",""]])"));
  EXPECT_EQ(events(),
            json::parse(R"([["contact",1,"Customer details saved"],["contact",1,"Customer details saved"]])"));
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
      {"contact",
       {{"name", "Bo"}, {"owner", "S"}, {"email", "ann@x.io"}, {"preferred_contact", "Fax"}},
       kDuplicateEmail},
      {"contact", {{"name", "Bo"}, {"owner", "S"}, {"phone", "(1) 2-3"}}, kDuplicatePhone},
      {"contact",
       {{"name", "Bo"}, {"owner", "S"}, {"preferred_contact", "email"}},
       "Choose a valid preferred contact method."},
      {"company",
       {{"name", "acme"}, {"owner", "S"}},
       "A company with this name already exists. Open the existing company instead."},
      {"company", {{"name", "Gamma"}, {"owner", "S"}, {"id", 99}}, "Record no longer exists"},
      {"contact", {{"name", "Bo"}, {"owner", "S"}, {"id", 99}}, "Record no longer exists"},
      {"contact",
       {{"name", "Bo"}, {"owner", "S"}, {"company", 42}},
       "Selected company no longer exists. Choose another company."},
      {"contact",
       {{"name", "Bo"}, {"owner", "S"}, {"company_name", std::string(2001, 'c')}},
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

// The index answers exactly as SQLite's NOCASE does, NUL bytes included,
// whether it was loaded whole (an import) or reads each key as asked.
TEST_F(Customers, IndexAgreesWithNocase) {
  const std::string values[] = {
      "a",        "A",        "ab", "aB ", std::string("a\0x", 3), std::string("A\0y", 3), std::string("a\0", 2),
      "\xC3\xA4", "\xC3\x84", ""};
  for (const std::string& v : values)
    db_.run("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES(?,'','','','','')", {v}).value();
  auto whole = sales::CustomerIndex::load(db_);
  ASSERT_TRUE(whole.has_value());
  for (bool loaded_whole : {true, false}) {
    sales::CustomerIndex per_key;
    sales::CustomerIndex& index = loaded_whole ? *whole : per_key;
    for (const std::string& v : values) {
      json expected =
          rows("SELECT id FROM companies WHERE name=CAST(X'" + to_hex(v) + "' AS TEXT) COLLATE NOCASE ORDER BY id");
      json found = json::array();
      auto ids = index.find(db_, sales::UniqueColumn::company_name, v, 0, 100);
      ASSERT_TRUE(ids.has_value());
      std::sort(ids->begin(), ids->end());
      for (auto id : *ids) found.push_back(json::array({id}));
      EXPECT_EQ(found, expected) << to_hex(v) << (loaded_whole ? " loaded whole" : " read per key");
    }
  }
}

// A key column that another program filled with a BLOB holds no text:
// SQLite finds it equal to no text under NOCASE, while the phone digits read
// its bytes as text. The index answers so however it was filled.
TEST_F(Customers, IndexTakesBlobsAsSqliteDoes) {
  db_.run(
         "INSERT INTO contacts(name,email,phone,owner,notes,tags) "
         "VALUES('B',CAST('blob@x.io' AS BLOB),CAST('555 9' AS BLOB),'S','','')")
      .value();
  db_.run("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES(CAST('BlobCo' AS BLOB),'','','S','','')")
      .value();
  auto whole = sales::CustomerIndex::load(db_);
  ASSERT_TRUE(whole.has_value());
  const std::vector<std::int64_t> none;
  for (bool loaded_whole : {true, false}) {
    SCOPED_TRACE(loaded_whole ? "loaded whole" : "read per key");
    sales::CustomerIndex per_key;
    sales::CustomerIndex& index = loaded_whole ? *whole : per_key;
    EXPECT_EQ(index.find(db_, sales::UniqueColumn::contact_email, "BLOB@x.io", 0, 2).value(), none);
    EXPECT_EQ(index.find(db_, sales::UniqueColumn::contact_phone, "555 9", 0, 2).value(), none);
    EXPECT_EQ(index.find(db_, sales::UniqueColumn::company_name, "blobco", 0, 2).value(), none);
    EXPECT_TRUE(index.phone_digits_taken(db_, "5559", 0).value());
  }
}

// The duplicate rules and the recognition of customers give the same answer
// whether the lookups read only the records they ask about (a form save) or
// every record up front (an import): letter case, blanks, phone punctuation,
// values that are not texts, non-ASCII letters and NUL bytes.
class DuplicateRules : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    ok("contact", person("Ann", "Ann@Example.COM", "+1 (555) 010-0100"));    // 1
    ok("contact", person("Bo", "b\xC3\xB6@ex\xC3\xA4mple.de", "555 0200"));  // 2
    ok("contact", person("Di", "di@x.io", "n/a"));                           // 3
    ok("contact", person("Nu", std::string("nul\0a@x.io", 10), ""));         // 4
    for (const char* twin : {"twin@x.io", "TWIN@X.IO"})                      // 5, 6
      db_.run("INSERT INTO contacts(name,email,phone,owner,notes,tags) VALUES('Twin',?,'','S','','')", {twin}).value();
    ok("company", {{"name", "Acme GmbH"}, {"owner", "Sam"}});        // 1
    ok("company", {{"name", "\xC3\x84rger AG"}, {"owner", "Sam"}});  // 2
  }

  static json person(const std::string& name, const json& email, const json& phone, json extra = json::object()) {
    json input = {{"name", name}, {"owner", "Sam"}, {"email", email}, {"phone", phone}};
    input.update(extra);
    return input;
  }

  // What one save does, rolled back afterwards: the failure text, or where
  // the saved record points.
  std::string outcome(const std::string& kind, const json& input, bool index_loaded_whole) {
    db_.exec("BEGIN IMMEDIATE").value();
    std::optional<sales::CustomerIndex> whole;
    if (index_loaded_whole) whole = sales::CustomerIndex::load(db_).value();
    sales::CustomerIndex* index = whole ? &*whole : nullptr;
    auto id = kind == "lead" ? sales::save_lead(db_, input, index) : sales::save_customer(db_, input, kind, index);
    std::string text = id.has_value() ? "" : id.error().text;
    if (id && kind == "lead")
      text = rows("SELECT 'contact '||contact||', company '||coalesce(company,'none') FROM leads WHERE id=" +
                  std::to_string(*id))[0][0];
    else if (id && kind == "contact")
      text = rows("SELECT 'company '||coalesce(company,'none') FROM contacts WHERE id=" + std::to_string(*id))[0][0];
    else if (id)
      text = "saved";
    db_.rollback_if_open();
    return text;
  }
};

TEST_F(DuplicateRules, SameAnswerForEveryLookupPath) {
  const std::string different =
      "Email and phone point to different customers, or this phone is already used. "
      "Choose an existing customer or correct the details.";
  const std::string none = "company none";
  auto lead = [](const std::string& name, const json& email, const json& phone, json extra = json::object()) {
    json input = person(name, email, phone, std::move(extra));
    input["status"] = "New";
    return input;
  };
  struct Case {
    std::string kind;
    json input;
    std::string expected;
  } cases[] = {
      {"contact", person("X", "ann@example.com", ""), kDuplicateEmail},
      {"contact", person("X", " ANN@EXAMPLE.COM\t", ""), kDuplicateEmail},
      {"contact", person("X", "ann @example.com", ""), none},
      {"contact", person("X", "B\xC3\xB6@EX\xC3\xA4MPLE.DE", ""), kDuplicateEmail},   // ASCII letters fold
      {"contact", person("X", "b\xC3\x96@ex\xC3\xA4mple.de", ""), none},              // the others do not
      {"contact", person("X", std::string("NUL\0b@x.io", 10), ""), kDuplicateEmail},  // compared up to the NUL
      {"contact", person("X", std::string("nul\0a@x.io!", 11), ""), none},
      {"contact", person("X", "", "15550100100"), kDuplicatePhone},
      {"contact", person("X", "", "+1 555 010 0100 ext."), kDuplicatePhone},
      {"contact", person("X", "", "(555) 02-00"), kDuplicatePhone},
      {"contact", person("X", "", "1555010010"), none},
      {"contact", person("X", "", "155501001000"), none},
      {"contact", person("X", "", "\xEF\xBC\x95\xEF\xBC\x95\xEF\xBC\x95 0200"), none},  // full-width digits
      {"contact", person("X", "", "N/A"), none},
      {"contact", person("X", nullptr, nullptr), none},
      {"contact", person("X", 5, 5550200), none},
      {"contact", person("Ann", "ann@example.com", "15550100100", {{"id", 1}}), none},
      {"contact", person("Bo", "", "1-555-010-0100", {{"id", 2}}), kDuplicatePhone},
      {"contact", person("Bo", "Twin@x.io", "", {{"id", 5}}), kDuplicateEmail},
      {"contact", person("X", "x@x.io", "", {{"company_name", " ACME GMBH"}}), "company 1"},
      {"contact", person("X", "x@x.io", "", {{"company_name", "\xC3\xA4rger AG"}}), "company 3"},
      {"company", {{"name", "acme gmbh"}, {"owner", "Sam"}}, kDuplicateCompany},
      {"company", {{"name", "Acme  GmbH"}, {"owner", "Sam"}}, "saved"},
      {"company", {{"name", "\xC3\x84RGER ag"}, {"owner", "Sam"}}, kDuplicateCompany},
      {"company", {{"name", "\xC3\xA4rger AG"}, {"owner", "Sam"}}, "saved"},
      {"company", {{"name", "ACME GMBH"}, {"owner", "Sam"}, {"id", 1}}, "saved"},
      {"company", {{"name", "Acme GmbH"}, {"owner", "Sam"}, {"id", 2}}, kDuplicateCompany},
      {"lead", lead("ann", "ANN@example.com", ""), "contact 1, company none"},
      {"lead", lead("ann", "", "+1 (555) 010-0100"), "contact 1, company none"},
      {"lead", lead("Di", "", "n/a"), "contact 3, company none"},
      // Recognised by the phone under NOCASE, then held to the stored text byte for byte.
      {"lead", lead("Di", "", "N/A"),
       "The details differ from existing customer Di. Choose that customer or update their contact record first."},
      {"lead", lead("Bo", "", "555-0200"), kDuplicatePhone},
      {"lead", lead("Bo", "", "555 0200", {{"company_name", "acme gmbh"}}),
       "Linking an existing customer to this company changes their customer record. Confirm the link in New Lead "
       "first."},
      {"lead", lead("X", "ann@example.com", "555 0200"), different},
      {"lead", lead("X", "Twin@X.io", ""),
       "More than one contacts record matches Twin@X.io. Select the correct existing record."},
      {"lead", lead("X", "new@x.io", "", {{"company_name", "acme gmbh"}}), "contact 7, company 1"},
      {"lead", lead("X", "new@x.io", "", {{"company_name", "\xC3\xA4rger AG"}}), "contact 7, company 3"},
      {"lead", lead("X", nullptr, nullptr), "contact 7, company none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.kind, c.input, false), c.expected) << c.kind << " " << c.input.dump();
    EXPECT_EQ(outcome(c.kind, c.input, true), c.expected) << c.kind << " " << c.input.dump() << " loaded whole";
  }
}

// The duplicate rules answer from the rows the file holds when the save
// runs. Each case changes the customers in some way after earlier commands
// saved and looked them up, then saves through a new command connection, as
// the program does: the save must see the change.
class DuplicatesBetweenCommands : public ::testing::Test {
 public:
  db::Db command() { return db::open_workspace(dir_->path(), "ws-keys").value(); }
  // Another program's connection.
  db::Db stranger() {
    return db::Db::open(db::workspace_file(dir_->path(), "ws-keys").string(), db::kReadWrite).value();
  }
  std::filesystem::path live() const { return db::workspace_file(dir_->path(), "ws-keys"); }
  // Another file of this workspace that went through as many commits as the
  // live one (its making and a save per e-mail), so that its header's change
  // counter and its size equal the live file's; only its rows differ.
  static std::filesystem::path other_workspace(const TempDir& other, std::initializer_list<const char*> emails) {
    for (const char* email : emails) {
      db::Db db = db::open_workspace(other.path(), "ws-keys").value();
      EXPECT_TRUE(sales::apply_sales_action(db, "contact", contact(email)).has_value());
    }
    return db::workspace_file(other.path(), "ws-keys");
  }
  // The file's change counter (header bytes 24 to 27) and its size.
  static std::pair<std::string, std::uintmax_t> header_and_size(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string header(100, '\0');
    in.read(header.data(), 100);
    return {header.substr(24, 4), std::filesystem::file_size(file)};
  }
  // Copies `from` over the live file as `cp -p` would, keeping the live
  // file's modification time (a copy that `rsync -a` or a copy taken from a
  // synchronised folder also leaves): first removed when `remove_first`,
  // which on ext4 may give the same inode back.
  void copy_over_keeping_time(const std::filesystem::path& from, bool remove_first) {
    EXPECT_EQ(header_and_size(from), header_and_size(live()));  // the same counter and size
    auto written = std::filesystem::last_write_time(live());
    if (remove_first) std::filesystem::remove(live());
    std::filesystem::copy_file(from, live(), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::last_write_time(live(), written);
  }
  static std::string outcome(const Result<std::int64_t>& id) { return id ? "saved" : id.error().text; }
  std::string save(const std::string& kind, const json& input) {
    db::Db db = command();
    return outcome(sales::apply_sales_action(db, kind, input));
  }
  static json contact(const std::string& email, const std::string& phone = "") {
    return {{"name", "X"}, {"owner", "Sam"}, {"email", email}, {"phone", phone}};
  }
  std::optional<TempDir> dir_;
};

TEST_F(DuplicatesBetweenCommands, SaveSeesEveryEarlierChange) {
  struct Case {
    const char* what;
    std::function<void(DuplicatesBetweenCommands&)> change;
    std::string kind;
    json input;
    std::string expected;
  } cases[] = {
      {"this program's earlier save", [](auto& t) { EXPECT_EQ(t.save("contact", contact("new@x.io")), "saved"); },
       "contact", contact("NEW@x.io"), kDuplicateEmail},
      {"this program's earlier e-mail change",
       [](auto& t) {
         EXPECT_EQ(t.save("contact", {{"id", 1}, {"name", "Ann"}, {"owner", "Sam"}, {"email", "moved@x.io"}}), "saved");
       },
       "contact", contact("moved@x.io"), kDuplicateEmail},
      {"another program's insert",
       [](auto& t) {
         t.stranger()
             .run("INSERT INTO contacts(name,email,phone,owner,notes,tags) VALUES('Y','y@x.io','555 77','S','','')")
             .value();
       },
       "contact", contact("", "(555) 77"), kDuplicatePhone},
      {"another program's e-mail change",
       [](auto& t) { t.stranger().run("UPDATE contacts SET email='moved@x.io' WHERE id=1").value(); }, "contact",
       contact("moved@x.io"), kDuplicateEmail},
      {"another program's company",
       [](auto& t) {
         t.stranger()
             .run("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES('Zeta','','','S','','')")
             .value();
       },
       "company",
       {{"name", "ZETA"}, {"owner", "Sam"}},
       kDuplicateCompany},
      {"a restore of a copy with other customers",
       [](auto& t) {
         TempDir other;
         db::Db copy = db::open_workspace(other.path(), "ws-keys").value();
         copy.run("INSERT INTO contacts(name,email,phone,owner,notes,tags) VALUES('Y','restored@x.io','','S','','')")
             .value();
         db::Db live = t.command();
         ASSERT_TRUE(db::copy_database(copy, live, {-1, 0}).has_value());
       },
       "contact", contact("restored@x.io"), kDuplicateEmail},
      {"a change rolled back after the lookups read it",
       [](auto& t) {
         // Another program's write first, then this program's change, read
         // by the lookups of a save inside the transaction it rolls back.
         t.stranger().run("UPDATE contacts SET notes='n' WHERE id=2").value();
         db::Db db = t.command();
         db.exec("BEGIN IMMEDIATE").value();
         db.run("UPDATE contacts SET email='other@x.io' WHERE id=1").value();
         EXPECT_TRUE(sales::save_customer(db, contact("z@x.io"), "contact").has_value());
         db.rollback_if_open();
       },
       "contact", contact("ann@x.io"), kDuplicateEmail},
      {"another connection of this program, open at the same time",
       [](auto& t) {
         db::Db first = t.command();
         db::Db second = t.command();
         EXPECT_TRUE(sales::save_customer(second, contact("a2@x.io"), "contact").has_value());
         EXPECT_TRUE(sales::save_customer(first, contact("both@x.io"), "contact").has_value());
         EXPECT_EQ(t.outcome(sales::save_customer(second, contact("both@x.io"), "contact")), kDuplicateEmail);
       },
       "contact", contact("both@x.io"), kDuplicateEmail},
      {"another program's insert while a command's connection is open",
       [](auto& t) {
         db::Db db = t.command();
         t.stranger()
             .run("INSERT INTO contacts(name,email,phone,owner,notes,tags) VALUES('Y','late@x.io','','S','','')")
             .value();
         EXPECT_EQ(t.outcome(sales::apply_sales_action(db, "contact", contact("LATE@x.io"))), kDuplicateEmail);
       },
       "contact", contact("late@x.io"), kDuplicateEmail},
      {"another program's insert into the write-ahead log it keeps open",
       [](auto& t) {
         // Its commits reach neither the file's header nor its time until
         // the log is copied back at its close.
         db::Db other = t.stranger();
         other.exec("PRAGMA journal_mode=WAL").value();
         EXPECT_EQ(t.save("contact", contact("wal@x.io")), "saved");
         other.run("INSERT INTO contacts(name,email,phone,owner,notes,tags) VALUES('Y','logged@x.io','','S','','')")
             .value();
         EXPECT_EQ(t.save("contact", contact("logged@x.io")), kDuplicateEmail);
       },
       "contact", contact("logged@x.io"), kDuplicateEmail},
      {"another workspace file with as many commits copied over this one",
       [](auto& t) {
         // Both files went through the same statements, so that their headers
         // agree; only the rows differ.
         TempDir other;
         for (const char* email : {"copied@x.io", "copied2@x.io"}) {
           db::Db db = db::open_workspace(other.path(), "ws-keys").value();
           EXPECT_TRUE(sales::apply_sales_action(db, "contact", contact(email)).has_value());
         }
         std::filesystem::path live = db::workspace_file(t.dir_->path(), "ws-keys");
         auto written = std::filesystem::last_write_time(live);
         std::filesystem::copy_file(db::workspace_file(other.path(), "ws-keys"), live,
                                    std::filesystem::copy_options::overwrite_existing);
         // Copied later than the last save (the file clock may be too coarse
         // to tell the steps above apart).
         std::filesystem::last_write_time(live, written + std::chrono::seconds(1));
       },
       "contact", contact("copied@x.io"), kDuplicateEmail},
      {"another workspace file of the same change counter, size and time copied over this one",
       [](auto& t) {
         TempDir other;
         t.copy_over_keeping_time(other_workspace(other, {"kept@x.io", "kept2@x.io"}), false);
       },
       "contact", contact("kept@x.io"), kDuplicateEmail},
      {"the same file removed, then the other copied in its place with its time",
       [](auto& t) {
         TempDir other;
         t.copy_over_keeping_time(other_workspace(other, {"renewed@x.io", "renewed2@x.io"}), true);
       },
       "contact", contact("RENEWED@x.io"), kDuplicateEmail},
      {"the same copy written between a command's commit and its close",
       [](auto& t) {
         TempDir other;
         std::filesystem::path from = other_workspace(other, {"between@x.io", "between2@x.io", "between3@x.io"});
         db::Db db = t.command();
         EXPECT_EQ(t.outcome(sales::apply_sales_action(db, "contact", contact("second@x.io"))), "saved");
         t.copy_over_keeping_time(from, false);
       },
       "contact", contact("between@x.io"), kDuplicateEmail},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.emplace();
    EXPECT_EQ(save("contact", {{"name", "Ann"}, {"owner", "Sam"}, {"email", "ann@x.io"}, {"phone", "555 01"}}),
              "saved");
    EXPECT_EQ(save("contact", contact("first@x.io")), "saved");  // the lookups have read the customers
    c.change(*this);
    EXPECT_EQ(save(c.kind, c.input), c.expected);
    // Keys that a change moved away no longer refuse a save.
    if (std::string_view(c.what).find("e-mail change") != std::string_view::npos) {
      EXPECT_EQ(save("contact", contact("ann@x.io")), "saved");
    }
  }
}

// A command answers once its connection is closed. Another program that
// locks the file right after a save's commit holds its lock all through that
// close, which asks for no lock of its own and so waits for nothing.
TEST_F(DuplicatesBetweenCommands, LockTakenAfterTheCommitDoesNotHoldUpTheClose) {
  dir_.emplace();
  ASSERT_EQ(save("contact", contact("first@x.io")), "saved");  // the workspace made
  db::Db db = command();
  ASSERT_EQ(outcome(sales::apply_sales_action(db, "contact", contact("a@x.io"))), "saved");
  // Every time the command's connection finds the file locked is counted,
  // and it gives up at once instead of waiting.
  int waits = 0;
  sqlite3_busy_handler(
      db::handle(db), [](void* count, int) { return ++*static_cast<int*>(count), 0; }, &waits);
  db::Db other = stranger();
  ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE").has_value());
  db.close();
  EXPECT_EQ(waits, 0);
  EXPECT_TRUE(other.in_transaction());  // the other program still holds its lock
  ASSERT_TRUE(other.exec("COMMIT").has_value());
  EXPECT_EQ(save("contact", contact("A@x.io")), kDuplicateEmail);  // the save stood
}

}  // namespace
}  // namespace velmar::testing
