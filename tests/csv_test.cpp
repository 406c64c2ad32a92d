// CSV export text, the safe file replacement, and the import of records.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "sales/csv_export.h"
#include "sales/csv_import.h"
#include "sales_fixture.h"

namespace velmar::testing {
namespace {

// Each case pairs a raw value with the exact cell csv_cell must return. Every cell is wrapped in
// double quotes and inner quotes are doubled. A value gets an apostrophe inside the quotes when
// its first non-blank character is =, +, -, @ or an apostrophe. So "  -5" becomes "'  -5", while
// "a=b" is untouched because the = is not leading. Blank-only and empty values get no prefix, and
// line breaks and commas are kept as they are inside the quotes.
TEST(CsvExport, Cells) {
  struct Case {
    std::string value, cell;
  } cases[] = {
      {"Acme", R"("Acme")"},
      {"", R"("")"},
      {"   ", R"("   ")"},
      {"=1+1", R"("'=1+1")"},
      {"=SUM(A1)", R"c("'=SUM(A1)")c"},
      {"  -5", R"("'  -5")"},
      {"\xC2\xA0\t+94 77 123", "\"'\xC2\xA0\t+94 77 123\""},
      {"@home", R"("'@home")"},
      {"'quoted", R"("''quoted")"},
      {"a=b", R"("a=b")"},
      {"say \"hi\"", R"("say ""hi""")"},
      {"two\r\nlines\nhere, ok", "\"two\r\nlines\nhere, ok\""},
      {"\xE2\x80\x8B=x", "\"\xE2\x80\x8B=x\""},  // zero-width space is not blank
  };
  // The raw value is streamed after a mismatch so the failing case can be picked out of the list.
  for (const Case& c : cases) EXPECT_EQ(sales::csv_cell(c.value), c.cell) << c.value;
}

// csv_kind accepts only the exact singular lower-case names. Plural, capitalised, empty and
// trailing-space forms all get the same message. An accepted kind carries its plural table name,
// which also names the export file.
TEST(CsvExport, KindsNamesAndExtensions) {
  for (const char* bad : {"leads", "Lead", "", "contacts "})
    EXPECT_EQ(sales::csv_kind(bad).error().text, "Choose a supported CSV record type.");
  EXPECT_EQ((*sales::csv_kind("company"))->table, "companies");
  const std::string name = sales::csv_default_file_name(**sales::csv_kind("contact"));
  // The expected date is built with zone_date in the same %Y%m%d format, so the check holds on any
  // day.
  EXPECT_EQ(name, "VelmarCRM-contacts-" + zone_date(0, "%Y%m%d") + ".csv");
  // A lower-case .csv suffix on a non-empty stem passes, and a stem that itself contains dots is
  // fine.
  for (const char* ok : {"/tmp/report.csv", "/tmp/a.b.csv", "/tmp/x.csv"})
    EXPECT_TRUE(sales::check_csv_extension(ok).has_value()) << ok;
  // The same single message covers every refusal here: an upper-case suffix, a different or
  // missing suffix, a bare .csv with no stem, .csv followed by another suffix, and a trailing
  // slash.
  for (const char* bad :
       {"/tmp/report.CSV", "/tmp/report.txt", "/tmp/report", "/tmp/.csv", "/tmp/report.csv.bak", "/tmp/report.csv/"})
    EXPECT_EQ(sales::check_csv_extension(bad).error().text, "Choose a .csv file.") << bad;
}

// csv_file_text renders the array stored under the kind's table key. It writes a header of the
// exported columns, then one CRLF-terminated row for each record in array order, with every cell
// passed through csv_cell. Ids are never exported.
TEST(CsvExport, GoldenFiles) {
  // Two companies share id 3 with different names, so the contact lookup shows which one wins.
  // Contact 7 points at a company id that does not exist and lacks most fields. Company 2 has a
  // numeric email and a null phone.
  json snapshot = json::parse(R"({
    "companies": [
      {"id": 3, "name": "Acme", "email": "", "phone": "", "owner": "Sam", "notes": "", "tags": ""},
      {"id": 2, "name": "=cmd", "email": 7, "phone": null, "owner": "Sam", "notes": "a \"b\"", "tags": "x,y"},
      {"id": 3, "name": "Shadowed", "email": "", "phone": "", "owner": "", "notes": "", "tags": ""}
    ],
    "contacts": [
      {"id": 9, "company": 3, "name": "Ann", "email": "ann@x.io", "phone": "+1 555", "address": "1 Road",
       "job_title": "CEO", "preferred_contact": "Email", "owner": "Sam", "notes": "", "tags": ""},
      {"id": 8, "company": null, "name": "Bo", "email": "", "phone": "", "address": "", "job_title": "",
       "preferred_contact": "", "owner": "Sam", "notes": "l1\r\nl2", "tags": ""},
      {"id": 7, "company": 44, "name": "Cy", "owner": "Sam"}
    ],
    "leads": [
      {"id": 1, "name": "Dee", "company_name": "Acme", "email": "d@x.io", "phone": "-", "source": "Web",
       "status": "New", "owner": "Sam", "notes": "line\nbreak", "company": 3, "contact": 9, "created": "2024-01-01"}
    ]
  })");
  // Every company is exported, including the second record with id 3. The number 7 and the null
  // phone come out as empty cells. The formula-like name gets its apostrophe, and the quotes in
  // the notes are doubled.
  EXPECT_EQ(sales::csv_file_text(**sales::csv_kind("company"), snapshot).value(),
            "name,email,phone,owner,notes,tags\r\n"
            "\"Acme\",\"\",\"\",\"Sam\",\"\",\"\"\r\n"
            "\"'=cmd\",\"\",\"\",\"Sam\",\"a \"\"b\"\"\",\"x,y\"\r\n"
            "\"Shadowed\",\"\",\"\",\"\",\"\",\"\"\r\n");
  // company_name is looked up by id and takes the first company with that id, so contact 9 gets
  // the first id-3 name rather than the later one. A null or unknown company id gives an empty
  // cell, and so does any missing field. The phone starting with + is prefixed.
  EXPECT_EQ(sales::csv_file_text(**sales::csv_kind("contact"), snapshot).value(),
            "name,email,phone,address,job_title,preferred_contact,owner,notes,tags,company_name\r\n"
            "\"Ann\",\"ann@x.io\",\"'+1 555\",\"1 Road\",\"CEO\",\"Email\",\"Sam\",\"\",\"\",\"Acme\"\r\n"
            "\"Bo\",\"\",\"\",\"\",\"\",\"\",\"Sam\",\"l1\r\nl2\",\"\",\"\"\r\n"
            "\"Cy\",\"\",\"\",\"\",\"\",\"\",\"Sam\",\"\",\"\",\"\"\r\n");
  // A lead exports its own company_name text. Its company, contact and created fields are left
  // out, and a phone that is a lone dash still gets the prefix.
  EXPECT_EQ(sales::csv_file_text(**sales::csv_kind("lead"), snapshot).value(),
            "name,company_name,email,phone,source,status,owner,notes\r\n"
            "\"Dee\",\"Acme\",\"d@x.io\",\"'-\",\"Web\",\"New\",\"Sam\",\"line\nbreak\"\r\n");
  // An empty array gives the header row alone.
  EXPECT_EQ(sales::csv_file_text(**sales::csv_kind("company"), json{{"companies", json::array()}}).value(),
            "name,email,phone,owner,notes,tags\r\n");
  // A table key that holds something other than an array fails, and so does a missing key, both
  // with one message instead of an empty file.
  EXPECT_EQ(sales::csv_file_text(**sales::csv_kind("lead"), json{{"leads", "x"}}).error().text, "Records unavailable.");
  EXPECT_EQ(sales::csv_file_text(**sales::csv_kind("lead"), json::object()).error().text, "Records unavailable.");
}

// replace_file writes the whole new text and keeps the permission bits the target already had.
// When the write fails, it leaves the old content in place and no second file in the directory.
// Its errors carry the OS message with the error number.
TEST(CsvExport, ReplaceFileKeepsTheTargetWhenTheWriteFails) {
  TempDir dir;
  auto target = dir.path() / "out.csv";
  ASSERT_TRUE(sales::replace_file(target, "first").has_value());
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(sales::replace_file(target, "second version").has_value());
  EXPECT_EQ(read_file(target), "second version");
  struct stat info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The rewrite kept the 0640 set on the existing file instead of applying new default bits.
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // A file-size limit makes the write fail part way, even for root.
  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // With SIGXFSZ ignored, writing past the limit becomes a failed write instead of a signal that
  // ends the test process.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Four bytes is less than the 27-byte new text, so the write stops part way through.
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = sales::replace_file(target, "a much longer third version");
  // The limit and the handler are put back before any ASSERT can return early and leave them set
  // for later tests.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "File too large (os error 27)");
  EXPECT_EQ(read_file(target), "second version");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left

  // A missing parent folder makes the call fail with the OS error, and nothing is written.
  auto missing = sales::replace_file(dir.path() / "no-such-folder" / "x.csv", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

// Permissions do not bind the superuser: as root the export is tried by a
// child process that has become `nobody`.
TEST(CsvExport, ReplaceFileRefusesATargetThatMayNotBeWritten) {
  TempDir dir;
  auto target = dir.path() / "locked.csv";
  ASSERT_TRUE(sales::replace_file(target, "kept").has_value());
  ::chmod(target.c_str(), 0444);
  // The child can only hand back a string, so it reports either "replaced" or the error text.
  std::string answer = run_unprivileged(
      [&target] {
        auto result = sales::replace_file(target, "new text");
        return result ? std::string("replaced") : result.error().text;
      },
      {dir.path(), target});
  // The 0444 target is refused with the permission error, its content is unchanged, and no
  // temporary file remains in the directory.
  EXPECT_EQ(answer, "Permission denied (os error 13)");
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

using CsvImport = SalesTest;

// Builds the smallest contact these tests need: a name, a fixed owner, an email, and an optional
// phone that defaults to empty.
json contact(const std::string& name, const std::string& email, const std::string& phone = "") {
  return {{"name", name}, {"owner", "Sam"}, {"email", email}, {"phone", phone}};
}

// record is taken by value and merged with extra through json::update, so keys in extra overwrite
// and the caller's object is unchanged.
json with(json record, const json& extra) {
  record.update(extra);
  return record;
}

// Turns an import into one comparable string: "imported N" with the count on success, or else the
// error text.
std::string import_error(db::Db& db, std::string_view kind, const json& records) {
  auto result = sales::import_csv_records(db, kind, records);
  return result ? "imported " + std::to_string(*result) : result.error().text;
}

// Each refused import must leave no open transaction and the whole database exactly as it was, so
// rows that came before the bad one are not kept either.
TEST_F(CsvImport, RefusalsKeepNothing) {
  ok("contact", contact("Old", "old@x.io", "+1 (555) 0100"));
  json too_many = json::array();
  // 10,001 empty objects is one past the limit, so the count check must fire before any row is
  // validated.
  for (int i = 0; i < 10001; ++i) too_many.push_back(json::object());
  const std::string before = everything();
  struct Case {
    std::string kind;
    json records;
    std::string expected;
  } cases[] = {
      {"contacts", json::array(), "Choose a supported CSV record type."},
      {"Lead", json::array(), "Choose a supported CSV record type."},
      {"contact", too_many, "Import at most 10,000 rows at a time."},
      {"contact", json::array({contact("A", "a@x.io"), with(contact("B", "b@x.io"), {{"id", 5}})}),
       "CSV import cannot update existing records."},
      {"company", json::array({{{"name", "Acme"}, {"owner", "Sam"}, {"id", 5.0}}}),
       "CSV import cannot update existing records."},
      {"contact", json::array({contact("A", "a@x.io"), contact("B", "b@x.io"), contact("C", "A@X.IO")}),
       "A contact with this email address already exists. Open the existing contact instead."},
      {"contact", json::array({contact("A", "a@x.io", "15550100")}),
       "A contact with this phone number already exists. Open the existing contact instead."},
      {"contact", json::array({contact("A", "a@x.io", "777"), contact("B", "b@x.io", "7-7-7")}),
       "A contact with this phone number already exists. Open the existing contact instead."},
      {"company", json::array({{{"name", "Beta"}, {"owner", "Sam"}}, {{"name", "BETA"}, {"owner", "Sam"}}}),
       "A company with this name already exists. Open the existing company instead."},
      // The matching contact has no company, and an import never confirms the link.
      {"lead",
       json::array({{{"name", "old"},
                     {"owner", "Sam"},
                     {"status", "New"},
                     {"email", "old@x.io"},
                     {"company_name", "Acme"},
                     {"link_existing_contact", true}}}),
       "Linking an existing customer to this company changes their customer record. Confirm the link in New Lead "
       "first."},
      {"lead", json::array({{{"name", "A"}, {"owner", "Sam"}}}), "Enter a valid status."},
  };
  for (const Case& c : cases) {
    // The dump is cut to 200 characters so the 10,001-row case does not flood the log.
    EXPECT_EQ(import_error(db_, c.kind, c.records), c.expected) << c.kind << " " << c.records.dump().substr(0, 200);
    EXPECT_FALSE(db_.in_transaction());
    EXPECT_EQ(everything(), before);
  }
  // The same 10,001 check passes at 10,000 and proceeds to the records.
  too_many.erase(too_many.begin());
  // The error now comes from row validation, because an empty object has no name.
  EXPECT_EQ(import_error(db_, "contact", too_many), "Enter a valid name.");
}

// Imported rows go through the same save rules as the forms. A lead whose email matches a contact
// is linked to that contact, and a lead without a match gets a new contact. A company name creates
// a company once, and later rows reuse it whatever the case. A string id such as "5" does not
// block the import.
TEST_F(CsvImport, SavesThroughTheFormRules) {
  std::int64_t old = ok("contact", contact("Old Timer", "old@x.io", "555 0100"));
  json leads = json::array({
      // Recognised by e-mail: linked to the existing contact, no second contact.
      {{"name", "old timer"}, {"owner", "Sam"}, {"status", "New"}, {"email", "OLD@x.io"}, {"follow_up", "2024-01-01"}},
      {{"name", "New Person"},
       {"owner", "Sam"},
       {"status", "Contacted"},
       {"email", "new@x.io"},
       {"company_name", "Acme"},
       {"id", "5"}},
      {{"name", "Third"}, {"owner", "Sam"}, {"status", "New"}, {"company_name", "acme"}},
  });
  EXPECT_EQ(import_error(db_, "lead", leads), "imported 3");
  // Lead 1 reused contact 1 through its upper-case email and stored no company. Leads 2 and 3 got
  // the new contacts 2 and 3. Lead 3 typed the company in lower case but stores the existing
  // company's spelling.
  EXPECT_EQ(rows("SELECT name,contact,company,company_name FROM leads ORDER BY id"),
            json::array({json::array({"old timer", old, nullptr, ""}), json::array({"New Person", 2, 1, "Acme"}),
                         json::array({"Third", 3, 1, "Acme"})}));
  EXPECT_EQ(rows("SELECT count(*) FROM activities"), json::parse("[[0]]"));  // follow_up is ignored
  // Only one company exists, although the name was written in two cases.
  EXPECT_EQ(rows("SELECT count(*) FROM companies"), json::parse("[[1]]"));
  json log = events();
  // The first event is the seeded contact's and is skipped. Within each row a company is saved
  // before its contact, and a contact before its lead. The linked contact of row 1 gets no save
  // event, and row 3 creates no company.
  EXPECT_EQ(json(std::vector<json>(log.begin() + 1, log.end())), json::parse(R"([["lead",1,"Lead saved \u00b7 New"],
                            ["company",1,"Customer details saved"],["contact",2,"Customer details saved"],
                            ["lead",2,"Lead saved \u00b7 Contacted"],
                            ["contact",3,"Customer details saved"],["lead",3,"Lead saved \u00b7 New"]])"));
  // A company created by one record of an import is found by the next one.
  EXPECT_EQ(import_error(db_, "contact",
                         json::array({with(contact("X", "x@x.io", "1"), {{"company_name", "Zed"}}),
                                      with(contact("Y", "y@x.io", "2"), {{"company_name", "ZED"}})})),
            "imported 2");
  // Both contacts after id 3 point at a single company named with the first row's spelling, so a
  // company made earlier in the same batch is found by a later row.
  EXPECT_EQ(rows("SELECT c.name FROM contacts JOIN companies c ON c.id=contacts.company WHERE contacts.id>3"),
            json::parse(R"([["Zed"],["Zed"]])"));
  // An empty batch succeeds with a count of zero.
  EXPECT_EQ(import_error(db_, "company", json::array()), "imported 0");
}

}  // namespace
}  // namespace velmar::testing
