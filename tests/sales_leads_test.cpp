// Leads: customer recognition, linking, read-only converted leads, follow-ups.
#include "sales_fixture.h"

namespace velmar::testing {
namespace {

using Leads = SalesTest;

// Builds the minimal valid lead input. Keys in extra replace or add to name, owner and status.
json lead(json extra = json::object()) {
  json input = {{"name", "Ann Lee"}, {"owner", "Sam"}, {"status", "New"}};
  input.update(extra);
  return input;
}

TEST_F(Leads, NewLeadCreatesCompanyAndContactThenLogsInOrder) {
  // The company name is padded to check trimming. The follow_up date adds a Call activity to the
  // lead.
  std::int64_t id = ok("lead", lead({{"company_name", " Acme "},
                                     {"email", "ann@acme.io"},
                                     {"phone", "555 0100"},
                                     {"source", "Web"},
                                     {"notes", "met at fair"},
                                     {"follow_up", "2024-05-02"}}));
  // The created='…' term reads 1 when the lead was stamped with today's date. Company and contact
  // 1 are the ones this lead created.
  EXPECT_EQ(rows("SELECT id,name,company_name,email,phone,source,status,owner,notes,company,contact,"
                 "created='" +
                 zone_date() + "' FROM leads"),
            json::array({json::array(
                {id, "Ann Lee", "Acme", "ann@acme.io", "555 0100", "Web", "New", "Sam", "met at fair", 1, 1, 1})}));
  EXPECT_EQ(rows("SELECT name,email,phone,owner,notes,company FROM contacts"),
            json::parse(R"([["Ann Lee","ann@acme.io","555 0100","Sam","met at fair",1]])"));
  EXPECT_EQ(rows("SELECT name,owner FROM companies"), json::parse(R"([["Acme","Sam"]])"));
  // The follow-up is titled "Follow up with " plus the lead's name, takes the lead's owner, and
  // starts with completed null.
  EXPECT_EQ(rows("SELECT lead,kind,name,due,owner,completed FROM activities"),
            json::parse(R"([[1,"Call","Follow up with Ann Lee","2024-05-02","Sam",null]])"));
  // The company and contact are saved before the lead, and the follow-up is logged under the lead
  // after it.
  EXPECT_EQ(events(), json::parse(R"([["company",1,"Customer details saved"],
                                      ["contact",1,"Customer details saved"],
                                      ["lead",1,"Lead saved \u00b7 New"],
                                      ["lead",1,"Call \u00b7 Follow up with Ann Lee \u00b7 2024-05-02"]])"));
}

TEST_F(Leads, RecognisesExistingCustomers) {
  std::int64_t acme = ok("company", {{"name", "Acme"}, {"owner", "Sam"}});
  std::int64_t jane =
      ok("contact",
         {{"name", "Jane Doe"}, {"owner", "Sam"}, {"email", "jane@x.io"}, {"phone", "555 0100"}, {"company", acme}});
  // Company name in other letter case links to the stored spelling.
  ok("lead", lead({{"name", "jane doe"}, {"email", "JANE@x.io"}, {"company_name", "acme"}}));
  // With an empty e-mail the phone match is used.
  ok("lead", lead({{"name", "Jane Doe"}, {"phone", "555 0100"}}));
  // Both leads link to Acme and Jane. The first stores the company's own spelling instead of
  // "acme". The second gets Acme through the recognised contact, without naming a company.
  EXPECT_EQ(rows("SELECT company_name,company,contact FROM leads ORDER BY id"),
            json::array({json::array({"Acme", acme, jane}), json::array({"Acme", acme, jane})}));
  // Neither lead created a contact, so Jane is still the only one.
  EXPECT_EQ(rows("SELECT count(*) FROM contacts"), json::parse("[[1]]"));
}

// Each case must fail with exactly this text, with no company, contact or lead left behind.
TEST_F(Leads, RefusalsLeaveNothingBehind) {
  std::int64_t a = ok("company", {{"name", "A"}, {"owner", "Sam"}});
  std::int64_t b = ok("company", {{"name", "B"}, {"owner", "Sam"}});
  std::int64_t four = ok("contact", {{"name", "Four"}, {"owner", "Sam"}, {"email", "four@x.io"}, {"company", b}});
  ok("contact", {{"name", "Nine"}, {"owner", "Sam"}, {"phone", "999"}});
  std::int64_t solo =
      ok("contact", {{"name", "Solo"}, {"owner", "Sam"}, {"email", "solo@x.io"}, {"phone", "555 0100"}});
  const std::string wrong_company = "The selected customer belongs to another company.";
  const std::string different =
      "Email and phone point to different customers, or this phone is already used. "
      "Choose an existing customer or correct the details.";
  struct Case {
    json input;
    std::string expected;
  } cases[] = {
      {lead({{"name", " "}}), "Enter a valid name."},
      {lead({{"owner", nullptr}}), "Enter a valid owner."},
      {lead({{"status", ""}}), "Enter a valid status."},
      {lead({{"contact", four}, {"company", a}}), wrong_company},
      {lead({{"contact", 77}}), "Query returned no rows"},
      {lead({{"company", 77}}), "Query returned no rows"},
      {lead({{"email", "four@x.io"}, {"phone", "999"}}), different},
      {lead({{"email", "nobody@x.io"}, {"phone", "999"}}), different},
      {lead({{"name", "Jane"}, {"email", "four@x.io"}}),
       "The contact details match Four, but the lead name is Jane. Choose the correct existing customer or "
       "correct the details."},
      {lead({{"name", "Four"}, {"email", "four@x.io"}, {"phone", "123"}}),
       "The details differ from existing customer Four. Choose that customer or update their contact record "
       "first."},
      {lead({{"name", "Solo"}, {"phone", "555 0100"}, {"email", "SOLO@x.io"}, {"company_name", "A"}}),
       "Linking an existing customer to this company changes their customer record. Confirm the link in New Lead "
       "first."},
      {lead({{"contact", solo}, {"company", a}, {"link_existing_contact", "true"}}),
       "Linking an existing customer to this company changes their customer record. Confirm the link in New Lead "
       "first."},
      {lead({{"name", "Four"}, {"email", "four@x.io"}, {"company", a}}),
       "A matching customer belongs to another company. Select a customer explicitly."},
      // Exact phone text: 555-0100 is not recognised, and the new contact then collides by digits.
      {lead({{"name", "Other"}, {"phone", "555-0100"}}),
       "A contact with this phone number already exists. Open the existing contact instead."},
      // Status outside the four: SQLite's CHECK, after the company and contact were created.
      {lead({{"status", "Won"}, {"company_name", "New Co"}, {"email", "new@x.io"}}),
       "CHECK constraint failed: status IN ('New','Contacted','Qualified','Disqualified')"},
      {lead({{"follow_up", "2024-13-01"}, {"company_name", "New Co"}}), "input is out of range"},
      {lead({{"name", std::string(1986, 'n')}, {"follow_up", "2024-05-01"}}), "Enter a valid name."},
      // The company the lead names is created under the company rules, name length included.
      {lead({{"company_name", std::string(2001, 'c')}}), "Enter a valid name."},
  };
  // The long-name case relies on the activity title: "Follow up with " is 15 bytes, and 15 + 1986
  // = 2001 is one over the bound, although the name alone fits. Cases that create a company or
  // contact before failing must still leave the workspace unchanged.
  for (const Case& c : cases) EXPECT_EQ(refused("lead", c.input), c.expected) << c.input.dump();
  // The same contact chosen without a company gives the lead its company.
  ok("lead", lead({{"name", "Four"}, {"contact", four}}));
  // The only lead row is this one, because every refused case was rolled back. Its company and
  // company_name come from Four's company B.
  EXPECT_EQ(rows("SELECT company_name,company FROM leads"), json::array({json::array({"B", b})}));
}

// A contact without a company can be attached to the lead's company only when
// link_existing_contact is the JSON boolean true. The string "true" was refused above.
TEST_F(Leads, LinkingAnIndividualNeedsConfirmation) {
  std::int64_t acme = ok("company", {{"name", "Acme"}, {"owner", "Sam"}});
  std::int64_t solo = ok("contact", {{"name", "Solo"}, {"owner", "Sam"}});
  std::int64_t id = ok("lead", lead({{"contact", solo}, {"company", acme}, {"link_existing_contact", true}}));
  // Solo's own record now carries Acme.
  EXPECT_EQ(rows("SELECT company FROM contacts"), json::array({json::array({acme})}));
  EXPECT_EQ(events().back(), json::array({"lead", id, "Lead saved \xC2\xB7 New"}));
  // Just before the lead's entry, the contact's link is logged under the contact's id.
  EXPECT_EQ(events()[events().size() - 2], json::array({"contact", solo, "Linked to company from lead"}));
}

// Saving an existing lead keeps or clears its links, and once the lead is converted it refuses
// further edits.
TEST_F(Leads, UpdatesKeepOrClearLinksAndConvertedLeadsAreReadOnly) {
  std::int64_t id = ok("lead", lead({{"email", "ann@x.io"}, {"company_name", "Acme"}}));
  // Back-dating created shows that later saves leave it alone.
  db_.run("UPDATE leads SET created='2000-01-01'").value();
  // The update names no company or contact, yet the stored links, company_name and created all
  // survive.
  ok("lead", lead({{"id", id}, {"email", "ann@x.io"}, {"status", "Contacted"}}));
  EXPECT_EQ(rows("SELECT status,company,contact,company_name,created FROM leads"),
            json::parse(R"([["Contacted",1,1,"Acme","2000-01-01"]])"));
  // Null links clear them; the contact is recognised again by e-mail and brings its company.
  ok("lead", lead({{"id", id}, {"email", "ann@x.io"}, {"company", nullptr}, {"contact", nullptr}}));
  // The links were cleared, but e-mail recognition finds contact 1 again, which brings company 1
  // and its name back.
  EXPECT_EQ(rows("SELECT company,contact,company_name FROM leads"), json::parse(R"([[1,1,"Acme"]])"));
  // An unknown id is inserted with exactly that id.
  EXPECT_EQ(ok("lead", lead({{"id", 40}, {"name", "Bo"}})), 40);
  // This is a minimal conversion: no expected date or next action, and value 0.
  ok("convert", {{"lead", id}, {"name", "Deal"}, {"value", 0}, {"currency", "USD"}, {"probability", 10}});
  // After conversion, any edit to the lead is refused.
  EXPECT_EQ(refused("lead", lead({{"id", id}, {"company_name", "Other"}})), "Converted leads are read-only.");
  // An invalid status is reported before the read-only rule, so input checks run first.
  EXPECT_EQ(refused("lead", lead({{"id", id}, {"status", nullptr}})), "Enter a valid status.");
}

}  // namespace
}  // namespace velmar::testing
