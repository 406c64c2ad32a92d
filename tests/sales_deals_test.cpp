// Deals (stage rules) and lead conversion.
#include "sales_fixture.h"

namespace velmar::testing {
namespace {

using Deals = SalesTest;

// Builds the common deal input; update() lets keys in extra replace the defaults, so a case can
// blank or swap one field. The padded name lets tests check that "Big deal" is stored trimmed.
json deal_fields(json extra = json::object()) {
  json input = {{"name", " Big deal "}, {"value", 150000},          {"currency", "EUR"},
                {"probability", 20},    {"expected", "2024-09-30"}, {"next_action", "Call"}};
  input.update(extra);
  return input;
}

// Each test starts from one lead converted into one deal, with their ids kept in lead_ and deal_
// so that save() edits that deal.
class DealStages : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    // The lead carries an e-mail, and the deal later reads back contact 1, the contact made with
    // this lead.
    lead_ = ok("lead", {{"name", "Ann"}, {"owner", "Sam"}, {"status", "New"}, {"email", "ann@x.io"}});
    // Conversion returns the new deal's id. The first deal log message shows that a converted deal
    // starts at Qualified.
    deal_ = ok("convert", deal_fields({{"lead", lead_}}));
  }
  // Builds input for the "deal" action on deal_, with owner Kim instead of the lead's Sam. Extra
  // is merged last, so a case can override even id or owner, as the Refusals cases do with "1" and
  // 99.
  json save(json extra) {
    json input = deal_fields({{"id", deal_}, {"owner", "Kim"}});
    input.update(extra);
    return input;
  }
  // These stay 0 until SetUp. If an action fails there, ok() stores -1.
  std::int64_t lead_ = 0, deal_ = 0;
};

// Moves the one deal through Won, Won again, Lost and Negotiation, checking probability, reason
// and the closed date at each step.
TEST_F(DealStages, StageRulesForReasonProbabilityAndClosedDate) {
  // The closed column is compared against this value each time a deal reaches a closed stage.
  const std::string today = zone_date();
  // Won forces probability to 100 and stores an empty reason, although the input gives 40 and
  // "ignored".
  ok("deal", save({{"stage", "Won"}, {"probability", 40}, {"reason", "ignored"}}));
  EXPECT_EQ(rows("SELECT stage,probability,reason,closed FROM deals"),
            json::array({json::array({"Won", 100, "", today})}));
  // Back-dates the stamp directly, so the next save shows whether closed is rewritten.
  db_.run("UPDATE deals SET closed='2020-01-01'").value();
  ok("deal", save({{"stage", "Won"}}));  // same stage keeps the stamp
  EXPECT_EQ(rows("SELECT closed FROM deals"), json::parse(R"([["2020-01-01"]])"));
  // Won to Lost is a change of stage, so closed is stamped again with today. Probability is forced
  // to 0, and the reason is stored trimmed as "Budget".
  ok("deal", save({{"stage", "Lost"}, {"probability", 90}, {"reason", " Budget "}}));
  EXPECT_EQ(rows("SELECT stage,probability,reason,closed FROM deals"),
            json::array({json::array({"Lost", 0, "Budget", today})}));
  // Returning to an open stage clears closed to "" and drops the reason, but keeps the given 60.
  // Name, value and the other fields come from deal_fields, the owner from save(), and lead and
  // contact from the conversion.
  ok("deal", save({{"stage", "Negotiation"}, {"probability", 60}, {"reason", "x"}}));
  EXPECT_EQ(rows("SELECT stage,probability,reason,closed,name,value,currency,expected,next_action,owner,lead,contact "
                 "FROM deals"),
            json::array({json::array(
                {"Negotiation", 60, "", "", "Big deal", 150000, "EUR", "2024-09-30", "Call", "Kim", lead_, 1})}));
  // Keeps only the deal entity's messages, which are in column 2 of each [entity, record, message]
  // row.
  json log = events();
  std::vector<std::string> deal_messages;
  for (const json& e : log)
    if (e[0] == "deal") deal_messages.push_back(e[2]);
  // One message per save: the creation, the same-stage save at 38 as "Deal details saved", and
  // each stage change as "old → new reason". An empty reason leaves a trailing space.
  EXPECT_EQ(deal_messages, (std::vector<std::string>{"Deal created \xC2\xB7 Qualified", "Qualified \xE2\x86\x92 Won ",
                                                     "Deal details saved", "Won \xE2\x86\x92 Lost Budget",
                                                     "Lost \xE2\x86\x92 Negotiation "}));
}

// Every case must fail with exactly this text, and refused() also checks that the workspace is
// unchanged.
TEST_F(DealStages, Refusals) {
  struct Case {
    json input;
    std::string expected;
  } cases[] = {
      {save({{"id", "1"}, {"stage", "Proposal"}}), "Invalid id."},
      {save({{"id", 99}, {"stage", "Proposal"}}), "Query returned no rows"},
      {save({{"stage", ""}}), "Enter a valid stage."},
      {save({{"stage", "Lost"}}), "Enter a valid reason."},
      {save({{"stage", "Proposal"}, {"expected", "2024-9-30"}}), "Enter a valid date."},
      {save({{"stage", "Proposal"}, {"probability", 101}}), "Invalid probability."},
      {save({{"stage", "Proposal"}, {"name", nullptr}}), "Enter a valid name."},
      {save({{"stage", "Proposal"}, {"value", 1000000000000}}), "Invalid value."},
      {save({{"stage", "Proposal"}, {"currency", "eur"}}), "Enter a three-letter currency code."},
      {save({{"stage", "Proposal"}, {"owner", ""}}), "Enter a valid owner."},
      {save({{"stage", "won"}}),
       "CHECK constraint failed: stage IN ('Discovery','Qualified','Proposal','Negotiation','Won','Lost')"},
  };
  // The string id "1" is refused, because only JSON integers count as ids. The unknown id 99
  // surfaces the database's "Query returned no rows". Lost without a reason is refused, because
  // save() supplies no reason key. Lower-case "won" gets past the reader, and the table's CHECK
  // message is returned as is.
  for (const Case& c : cases) EXPECT_EQ(refused("deal", c.input), c.expected) << c.input.dump();
  // This is the upper edge of value: 999999999999 is accepted where 1000000000000 was refused. An
  // empty expected date is accepted and stored as "", while "2024-9-30" is refused.
  ok("deal", save({{"stage", "Proposal"}, {"value", 999999999999}, {"expected", ""}}));
  EXPECT_EQ(rows("SELECT value,expected FROM deals"), json::parse(R"([[999999999999,""]])"));
}

// Conversion must build both a company and a contact from the lead's own texts and log each step.
TEST_F(Deals, ConversionWithNewCompanyAndContactLogsInOrder) {
  // The lead's contact is dropped so that the conversion makes one from the lead.
  std::int64_t lead =
      ok("lead", {{"name", "Ann"}, {"owner", "Sam"}, {"status", "Contacted"}, {"email", "ann@x.io"}, {"notes", "n"}});
  // The lead now names Acme but links to no company, so conversion has to create company 1 under
  // that name.
  db_.run("UPDATE leads SET contact=NULL,company_name='Acme'").value();
  db_.run("DELETE FROM contacts").value();
  // Clearing the log leaves only the conversion's rows for the exact comparison at 96.
  db_.run("DELETE FROM events").value();
  std::int64_t deal = ok("convert", deal_fields({{"lead", lead}, {"id", lead}}));
  // No owner is given, so the deal takes Sam from the lead. The stage is Qualified, and reason and
  // closed are empty.
  EXPECT_EQ(rows("SELECT lead,contact,name,stage,value,currency,probability,expected,next_action,owner,reason,closed "
                 "FROM deals"),
            json::array({json::array(
                {lead, 1, "Big deal", "Qualified", 150000, "EUR", 20, "2024-09-30", "Call", "Sam", "", ""})}));
  // The lead becomes Qualified, gains links to the new contact and company, and keeps its
  // company_name text.
  EXPECT_EQ(rows("SELECT status,contact,company,company_name FROM leads"),
            json::parse(R"([["Qualified",1,1,"Acme"]])"));
  // The new contact copies the lead's name, e-mail, owner and notes, and is linked to company 1.
  EXPECT_EQ(rows("SELECT name,email,owner,notes,company FROM contacts"),
            json::parse(R"([["Ann","ann@x.io","Sam","n",1]])"));
  // The company and contact are logged first, then the lead and the deal, and last a note on the
  // contact naming the deal.
  EXPECT_EQ(events(), json::array({json::array({"company", 1, "Customer details saved"}),
                                   json::array({"contact", 1, "Customer details saved"}),
                                   json::array({"lead", lead, "Qualified and converted to deal"}),
                                   json::array({"deal", deal, "Deal created \xC2\xB7 Qualified"}),
                                   json::array({"contact", 1, "Lead converted \xC2\xB7 Big deal"})}));
  // A second conversion answers the same deal and writes nothing, whatever else it holds.
  std::string before = everything();
  // Only the lead key is given, with no deal fields, yet the call returns the existing deal
  // instead of being refused.
  EXPECT_EQ(ok("convert", {{"lead", lead}}), deal);
  EXPECT_EQ(everything(), before);
}

// Checks which contact and company a conversion may use, and that a refused one writes nothing.
TEST_F(Deals, ConversionContactChoices) {
  std::int64_t c3 = ok("company", {{"name", "Three"}, {"owner", "Sam"}});
  std::int64_t c5 = ok("company", {{"name", "Five"}, {"owner", "Sam"}});
  std::int64_t of3 = ok("contact", {{"name", "Tom"}, {"owner", "Sam"}, {"company", c3}});
  // The lead has an e-mail and is linked to company Five, so it gets contact 2 alongside of3,
  // which is contact 1.
  std::int64_t lead =
      ok("lead", {{"name", "Ann"}, {"owner", "Sam"}, {"status", "New"}, {"email", "ann@x.io"}, {"company", c5}});
  // Both cases put Tom, who belongs to company Three, against company Five. In one the company is
  // given explicitly; in the other it comes from the lead.
  const std::string other = "The selected contact belongs to another company.";
  struct Case {
    json input;
    std::string expected;
  } cases[] = {
      {deal_fields({{"lead", 0}}), "Invalid lead."},
      {deal_fields({{"lead", 99}}), "Query returned no rows"},
      {deal_fields({{"lead", lead}, {"contact", of3}, {"company", c5}}), other},
      {deal_fields({{"lead", lead}, {"contact", of3}, {"company", nullptr}}), other},  // the lead stores company 5
      {deal_fields({{"lead", lead}, {"contact", 99}}), "Query returned no rows"},
      {deal_fields({{"lead", lead}, {"individual", true}}),
       "A contact with this email address already exists. Open the existing contact instead."},
      {deal_fields({{"lead", lead}, {"name", ""}}), "Enter a valid name."},
      {deal_fields({{"lead", lead}, {"expected", "2024-02-30"}}), "input is out of range"},
      {deal_fields({{"lead", lead}, {"value", -1}}), "Invalid value."},
      {deal_fields({{"lead", lead}, {"currency", "US"}}), "Enter a three-letter currency code."},
      {deal_fields({{"lead", lead}, {"probability", 1.5}}), "Invalid probability."},
  };
  // Lead 0 fails the id bound. Individual conversion would create a second contact with the lead's
  // e-mail, which contact 2 already has. 2024-02-30 is well formed but out of range. Probability
  // 1.5 is refused as a non-integer.
  for (const Case& c : cases) EXPECT_EQ(refused("convert", c.input), c.expected) << c.input.dump();

  // Null contact and company: the lead's stored contact is used, nothing is created.
  std::int64_t contacts = rows("SELECT count(*) FROM contacts")[0][0];
  ok("convert", deal_fields({{"lead", lead}, {"contact", nullptr}, {"company", nullptr}}));
  EXPECT_EQ(rows("SELECT count(*) FROM contacts")[0][0], contacts);
  // The lead keeps contact 2, the contact made with it, and company c5.
  EXPECT_EQ(rows("SELECT status,contact,company FROM leads"), json::array({json::array({"Qualified", 2, c5})}));
}

// The customer made from a lead takes the lead's texts as the customer rules
// take a page's: trimmed, the name within its bounds.
TEST_F(Deals, ConversionChecksTheLeadsTextsAsCustomerTexts) {
  // The lead has no e-mail, and unlinking and deleting its contact forces conversion to create one
  // from the lead's texts.
  std::int64_t lead = ok("lead", {{"name", "Ann"}, {"owner", "Sam"}, {"status", "New"}});
  // At 2001 bytes the name is one byte over the 2000-byte bound that require_text applies.
  db_.run("UPDATE leads SET contact=NULL,name=?", {std::string(2001, 'n')}).value();
  db_.run("DELETE FROM contacts").value();
  EXPECT_EQ(refused("convert", deal_fields({{"lead", lead}})), "Enter a valid name.");
  // Every text is padded, to show that each is trimmed on the created contact and company.
  db_.run(
         "UPDATE leads SET name=' Ann ',email=' ann@x.io ',phone=' 555 ',notes=' n ',owner=' Sam ',"
         "company_name=' Acme '")
      .value();
  ok("convert", deal_fields({{"lead", lead}}));
  EXPECT_EQ(rows("SELECT name,email,phone,owner,notes FROM contacts"),
            json::parse(R"([["Ann","ann@x.io","555","Sam","n"]])"));
  EXPECT_EQ(rows("SELECT name,owner FROM companies"), json::parse(R"([["Acme","Sam"]])"));
}

// Individual conversion gives the lead a new contact without a company and unlinks the lead's
// company. The name text Acme stays.
TEST_F(Deals, IndividualConversionDropsTheLeadsCompany) {
  std::int64_t acme = ok("company", {{"name", "Acme"}, {"owner", "Sam"}});
  std::int64_t lead = ok("lead", {{"name", "Ann"}, {"owner", "Sam"}, {"status", "New"}, {"company", acme}});
  ok("convert", deal_fields({{"lead", lead}, {"individual", true}}));
  // The lead was created with no e-mail, so its first contact (1, under Acme) is not reused, and
  // contact 2 is new.
  EXPECT_EQ(rows("SELECT contact,company,company_name FROM leads"), json::parse(R"([[2,null,"Acme"]])"));
  EXPECT_EQ(rows("SELECT id,company FROM contacts ORDER BY id"), json::parse("[[1,1],[2,null]]"));
}

}  // namespace
}  // namespace velmar::testing
